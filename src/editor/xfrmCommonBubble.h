// Balloon hints: a small window shaped as a speech balloon whose pointer at the top right points
// at a place on the screen; it closes itself on a click, when it loses activation or after a
// number of seconds.
#pragma once

#include <QPainterPath>
#include <QPoint>
#include <QTimer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

class TCommonBubbleWin : public QWidget
{
    Q_OBJECT

public:
    static constexpr int CornerEllipse = 20;
    static constexpr int PointerIndent = 24;
    // How far the pointer's tip lies left of the corner ellipse at the right edge.
    static constexpr int TipInset = 14;
    static constexpr int PointerHeight = 18;

    explicit TCommonBubbleWin(QWidget *owner = nullptr);

    // The top left corner that puts the pointer's tip of a balloon width pixels wide at point.
    static QPoint BubblePosition(const QPoint &point, int width);
    // The tip of the pointer in the window's coordinates.
    QPoint PointerTip() const;
    // The outline of the balloon for the window's current size.
    QPainterPath BalloonPath() const;

    bool FreeOnClose() const { return m_FreeOnClose; }
    void SetFreeOnClose(bool freeOnClose) { m_FreeOnClose = freeOnClose; }
    int RemainingSeconds() const { return m_RemainingSeconds; }
    void SetRemainingSeconds(int seconds) { m_RemainingSeconds = seconds; }
    // The one-second timer, stopped until the balloon is shown.
    QTimer &Timer() { return m_Timer; }
    // What every tick of the timer does: counts a second down and closes at the end.
    void TimerTick();

protected:
    // Sizes the window to clientArea, taller where the texts need more room.
    void FitToContents(const QSize &clientArea);
    QLabel *lblHeader() const { return m_lblHeader; }
    // Where a derived balloon adds its texts, below the picture and the heading.
    QVBoxLayout *ContentLayout() const { return m_ContentLayout; }
    // A label of the balloon's text: word-wrapped, in the tooltip's text colour.
    QLabel *AddText(const QString &name, const QString &text);

    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QLabel *m_imgBubble = nullptr;
    QLabel *m_lblHeader = nullptr;
    QVBoxLayout *m_ContentLayout = nullptr;
    QTimer m_Timer;
    bool m_FreeOnClose = false;
    int m_RemainingSeconds = 0;
};

// Shows bubble, already created, with its pointer at point: frees itself on closing when
// freeOnClose is set and closes after seconds at the latest.
void ShowCreatedBubble(TCommonBubbleWin &bubble, const QPoint &point, bool freeOnClose,
                       int seconds);

// The owner of a new balloon: the active modal window, so that the balloon takes clicks while
// a modal dialog runs; null (the application) otherwise.
QWidget *BubbleOwner();

// Creates a balloon of class TBubble, shows it non-modally with its pointer at point (screen
// coordinates) and returns it.
template <typename TBubble> TBubble *ShowBubble(const QPoint &point, bool freeOnClose, int seconds)
{
    auto *bubble = new TBubble(BubbleOwner());
    ShowCreatedBubble(*bubble, point, freeOnClose, seconds);
    return bubble;
}
