/*
 * Provides the frameless, tooltip-coloured balloon base: a rounded body with a pointer on top, a
 * picture, a bold header and a content layout that subclasses fill. ShowCreatedBubble places the
 * balloon so the pointer tip lands on a given point, shows it and starts a one-second timer. The
 * balloon closes when the countdown runs out, on a click, or when it loses activation, and it
 * frees itself on close if asked. The window mask and the painting both come from BalloonPath, so
 * the drawn shape and the window's shape match.
 */
#include "editor/xfrmCommonBubble.h"

#include "editor/EditorArtwork.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

TCommonBubbleWin::TCommonBubbleWin(QWidget *owner)
    : QWidget(owner, Qt::Tool | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("CommonBubbleWin"));
    setWindowTitle(tr("Hinweis"));
    QPalette colours = palette();
    // The window takes tooltip colours so the labels read like a tooltip.
    colours.setColor(QPalette::Window, colours.color(QPalette::ToolTipBase));
    colours.setColor(QPalette::WindowText, colours.color(QPalette::ToolTipText));
    setPalette(colours);

    m_imgBubble = new QLabel(this);
    m_imgBubble->setObjectName(QStringLiteral("imgBubble"));
    m_imgBubble->setPixmap(BubblePicture(32));
    m_imgBubble->setFixedSize(32, 32);
    m_lblHeader = new QLabel(this);
    m_lblHeader->setObjectName(QStringLiteral("lblHeader"));
    m_lblHeader->setWordWrap(true);
    QFont bold = m_lblHeader->font();
    bold.setBold(true);
    m_lblHeader->setFont(bold);

    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(m_imgBubble, 0, Qt::AlignTop);
    top->addWidget(m_lblHeader, 1);
    m_ContentLayout = new QVBoxLayout;
    m_ContentLayout->setSpacing(6);
    auto *layout = new QVBoxLayout(this);
    // Inside the rounded body, below the pointer.
    layout->setContentsMargins(CornerEllipse / 2 + 2, PointerHeight + 8, CornerEllipse / 2 + 2,
                               CornerEllipse / 2);
    layout->setSpacing(8);
    layout->addLayout(top);
    layout->addLayout(m_ContentLayout, 1);

    // One tick per second; each tick counts m_RemainingSeconds down by one.
    m_Timer.setInterval(1000);
    connect(&m_Timer, &QTimer::timeout, this, &TCommonBubbleWin::TimerTick);
    resize(278, 209);
}

QPoint TCommonBubbleWin::BubblePosition(const QPoint &point, int width)
{
    // This is point.x() minus PointerTip().x(). The tip, at local x = width - CornerEllipse -
    // TipInset on the top edge, therefore lands exactly on point.
    return QPoint(point.x() + CornerEllipse - width + TipInset, point.y());
}

QPoint TCommonBubbleWin::PointerTip() const
{
    return QPoint(width() - CornerEllipse - TipInset, 0);
}

QPainterPath TCommonBubbleWin::BalloonPath() const
{
    QPainterPath body;
    // The body starts below the pointer, so the pointer occupies the band from y 0 to
    // PointerHeight.
    body.addRoundedRect(QRectF(0, PointerHeight, width(), height() - PointerHeight),
                        CornerEllipse / 2.0, CornerEllipse / 2.0);
    // The pointer leans to the right: its right side stands straight above the tip's x.
    const QPointF tip = PointerTip();
    // Two pixels wide at the tip, so that the tip's own pixel belongs to the shape.
    QPainterPath pointer;
    pointer.moveTo(tip.x() - 1, 0);
    pointer.lineTo(tip.x() + 1, 0);
    // Running one pixel past PointerHeight into the body leaves no seam where the pointer and body
    // are united.
    pointer.lineTo(tip.x() + 1, PointerHeight + 1);
    pointer.lineTo(tip.x() - PointerIndent, PointerHeight + 1);
    pointer.closeSubpath();
    return body.united(pointer);
}

QLabel *TCommonBubbleWin::AddText(const QString &name, const QString &text)
{
    auto *label = new QLabel(text, this);
    label->setObjectName(name);
    label->setWordWrap(true);
    return label;
}

void TCommonBubbleWin::FitToContents(const QSize &clientArea)
{
    // The width is fixed as given. The height is the larger of the given height and what the
    // layout needs at that width, so wrapped labels are never cut.
    const int height = qMax(clientArea.height(), layout()->totalHeightForWidth(clientArea.width()));
    setFixedSize(clientArea.width(), height);
}

void TCommonBubbleWin::TimerTick()
{
    // The count is decreased before the test, so 3 seconds close on the third tick, and 0 or less
    // closes on the first.
    --m_RemainingSeconds;
    if (m_RemainingSeconds <= 0)
        close();
}

// The picture and the labels leave their clicks to the balloon.
void TCommonBubbleWin::mousePressEvent(QMouseEvent *)
{
    close();
}

void TCommonBubbleWin::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Only a visible balloon that has lost activation closes, so clicking into another window
    // dismisses it.
    if (event->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow())
        close();
}

void TCommonBubbleWin::closeEvent(QCloseEvent *event)
{
    m_Timer.stop();
    event->accept();
    // deleteLater is used because the close can come from inside this widget's own event handlers
    // or its timer slot.
    if (m_FreeOnClose)
        deleteLater();
}

void TCommonBubbleWin::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The mask is rebuilt on every resize because the path depends on the current width and
    // height.
    setMask(QRegion(BalloonPath().toFillPolygon().toPolygon()));
}

void TCommonBubbleWin::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette().color(QPalette::ToolTipBase));
    const QPainterPath path = BalloonPath();
    painter.drawPath(path);
    // Half of the line lies outside the mask: a border one pixel wide remains.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::black, 2));
    painter.drawPath(path);
}

void ShowCreatedBubble(TCommonBubbleWin &bubble, const QPoint &point, bool freeOnClose, int seconds)
{
    // The position uses the current width, so the balloon must already have its final size, for
    // example from FitToContents.
    bubble.SetFreeOnClose(freeOnClose);
    bubble.SetRemainingSeconds(seconds);
    bubble.move(TCommonBubbleWin::BubblePosition(point, bubble.width()));
    bubble.show();
    bubble.raise();
    // Activation is needed because changeEvent closes the balloon when it loses activation, which
    // only happens after it has been active.
    bubble.activateWindow();
    bubble.Timer().start();
}

QWidget *BubbleOwner()
{
    // This is null when no modal window is open, and then the balloon gets no owner.
    return QApplication::activeModalWidget();
}
