/*
 * Tests the speech-balloon window TCommonBubbleWin through its subclass TSomeNodesUnreachableForm.
 * BubblePosition places a balloon so that its pointer tip lands on a given point. The window mask
 * cuts the rectangle into a rounded body with a pointer on top, and a one-second timer counts down
 * how long the balloon stays. A click on it, activation of another window or the countdown running
 * out closes it. With FreeOnClose it is then deleted through deferred deletion, so the tests run
 * deferred deletes before checking their QPointer.
 */
#include "editor/PopupTestSupport.h"
#include "editor/ProgressTestSupport.h"
#include "editor/xfrmBblSomeNodesUnreachable.h"

#include <QBitmap>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <functional>
#include <gtest/gtest.h>

namespace {

const QPoint Target(600, 400);

// Shows a balloon pointing at Target and processes events, so showing and activation have happened
// before the caller checks them. By default the balloon frees itself on closing and stays 25
// seconds.
TSomeNodesUnreachableForm *ShowUnreachable(bool freeOnClose = true, int seconds = 25)
{
    auto *bubble = ShowBubble<TSomeNodesUnreachableForm>(Target, freeOnClose, seconds);
    QApplication::processEvents();
    return bubble;
}

} // namespace

TEST(CommonBubble, PlacementPutsThePointersTipAtThePoint)
{
    const struct
    {
        QPoint Point;
        int Width;
        QPoint TopLeft;
    } rows[] = {
        {{600, 400}, 278, {356, 400}},
        {{0, 0}, 273, {-239, 0}},
        {{1000, 50}, 34, {1000, 50}},
        {{120, -10}, 300, {-146, -10}},
    };
    // From the rows, the left edge is the point's x minus (width - 34) and the top is the point's
    // y. For width 278 at x 600 that gives 600 - 244 = 356, and a 34-wide balloon starts exactly
    // at the point. Negative results are kept as they are, as the rows at x 0 and 120 show.
    for (const auto &row : rows)
        EXPECT_EQ(TCommonBubbleWin::BubblePosition(row.Point, row.Width), row.TopLeft)
            << row.Point.x() << "," << row.Point.y() << " width " << row.Width;

    QPointer<TSomeNodesUnreachableForm> bubble = ShowUnreachable();
    EXPECT_EQ(bubble->pos(), TCommonBubbleWin::BubblePosition(Target, bubble->width()));
    // PointerTip is in window coordinates, so adding the position gives the point the tip touches.
    EXPECT_EQ(bubble->pos() + bubble->PointerTip(), Target);
    delete bubble.data();
}

TEST(CommonBubble, UnreachableBalloonShowsItsTextsInsideTheBalloonShape)
{
    TCommonBubbleWin plain;
    // A bare balloon that was never shown has its default size and title and no running countdown.
    EXPECT_EQ(plain.size(), QSize(278, 209));
    EXPECT_EQ(plain.windowTitle(), QStringLiteral("Hinweis"));
    EXPECT_FALSE(plain.Timer().isActive());

    QPointer<TSomeNodesUnreachableForm> bubble = ShowUnreachable();
    EXPECT_EQ(bubble->width(), 273);
    // Only a lower bound is checked for the height, since the balloon may grow so that the wrapped
    // texts fit.
    EXPECT_GE(bubble->height(), 173);
    const struct
    {
        const char *Name;
        QString Text;
    } labels[] = {
        {"lblHeader", "Verbindungen aller Elemente nicht komplett wiederhergestellt..."},
        {"lblNotRestored", "Bitte beachten Sie, dass einige Verknüpfungen zwischen "
                           "Tabellenfeldern und OPC-Elementen nicht wieder hergestellt werden "
                           "konnten."},
        {"lblRemoveMarked", "Sollte das Problem weiterhin bestehen, entfernen Sie bitte alle mit "
                            "\"?\" gekennzeichneten Elemente."},
    };
    // The mask is in the balloon's own coordinates, like the child geometries it is compared with
    // below.
    const QRegion shape = bubble->mask();
    for (const auto &label : labels) {
        SCOPED_TRACE(label.Name);
        const auto *widget = bubble->findChild<QLabel *>(QString::fromLatin1(label.Name));
        ASSERT_NE(widget, nullptr);
        EXPECT_EQ(widget->text(), label.Text);
        // Not cut: the label has the height its wrapped text needs, inside the balloon.
        EXPECT_GE(widget->height(), widget->heightForWidth(widget->width()));
        EXPECT_TRUE(shape.contains(widget->geometry())) << widget->geometry().y();
    }
    for (const char *picture : {"imgBubble", "imgUnknownElement"}) {
        const auto *widget = bubble->findChild<QLabel *>(QString::fromLatin1(picture));
        ASSERT_NE(widget, nullptr) << picture;
        EXPECT_FALSE(widget->pixmap().isNull()) << picture;
        EXPECT_TRUE(shape.contains(widget->geometry())) << picture;
    }
    EXPECT_EQ(bubble->findChild<QLabel *>("imgBubble")->size(), QSize(32, 32));
    EXPECT_EQ(bubble->findChild<QLabel *>("imgUnknownElement")->size(), QSize(16, 16));

    // What the desktop shows: the window drawn through its shape.
    QPixmap shot(bubble->size());
    shot.fill(Qt::white);
    QPainter painter(&shot);
    // Clipping to the mask keeps the white fill wherever the balloon is cut away.
    painter.setClipRegion(shape);
    painter.drawPixmap(0, 0, bubble->grab());
    painter.end();
    // Two images are written: the plain grab, which still shows the cut-away areas, and the shaped
    // one, saved by hand into the screenshot folder.
    SaveScreenshot(bubble, QStringLiteral("SomeNodesUnreachableForm-unshaped.png"));
    const QString dir = QStringLiteral(TIDEWELL_SCREENSHOT_DIR);
    EXPECT_TRUE(shot.save(dir + QStringLiteral("/SomeNodesUnreachableForm.png")));
    delete bubble.data();
}

TEST(CommonBubble, ShapeIsASpeechBalloonWithItsPointerAtTheTopRight)
{
    QPointer<TSomeNodesUnreachableForm> bubble = ShowUnreachable();
    const QRegion shape = bubble->mask();
    const QRect all = bubble->rect();
    // The mask must be neither empty nor the full rectangle, yet it must still reach all four
    // edges of the window.
    ASSERT_FALSE(shape.isEmpty());
    EXPECT_NE(shape, QRegion(all));
    EXPECT_EQ(shape.boundingRect(), all);
    const QPoint tip = bubble->PointerTip();
    // PointerHeight is the band at the top taken by the pointer. So y = body / 2 lies halfway up
    // the pointer, and y = body is the top row of the rounded body.
    const int body = TCommonBubbleWin::PointerHeight;
    const struct
    {
        const char *Where;
        QPoint Point;
        bool Inside;
    } points[] = {
        {"centre", all.center(), true},
        {"the tip", tip, true},
        {"just below the tip", tip + QPoint(-1, 2), true},
        {"inside the pointer", QPoint(tip.x() - 4, body / 2), true},
        {"top left, beside the pointer", QPoint(0, 0), false},
        {"top right, beside the pointer", QPoint(all.right(), 0), false},
        {"left of the pointer", QPoint(tip.x() - TCommonBubbleWin::PointerIndent - 4, body / 2),
         false},
        {"rounded top left corner", QPoint(0, body), false},
        {"rounded bottom right corner", all.bottomRight(), false},
        {"left edge of the body", QPoint(0, all.center().y()), true},
    };
    // The probes check each side of the outline: points inside the body and the pointer, and
    // points outside beside the pointer and in the cut-off corners.
    for (const auto &point : points)
        EXPECT_EQ(shape.contains(point.Point), point.Inside) << point.Where;
    delete bubble.data();
}

TEST(CommonBubble, ClosesOnAClickOnLosingActivationOrAfterItsSeconds)
{
    const struct
    {
        const char *Name;
        std::function<void(TCommonBubbleWin &, TOtherWindow &)> Close;
    } rows[] = {
        {"click on the balloon",
         [](TCommonBubbleWin &b, TOtherWindow &) { SendClick(&b, b.rect().center()); }},
        {"click on the picture",
         [](TCommonBubbleWin &b, TOtherWindow &) {
             SendClick(b.findChild<QLabel *>("imgBubble"), QPoint(4, 4));
         }},
        {"click on a text",
         [](TCommonBubbleWin &b, TOtherWindow &) {
             SendClick(b.findChild<QLabel *>("lblRemoveMarked"), QPoint(4, 4));
         }},
        {"another window is activated",
         [](TCommonBubbleWin &, TOtherWindow &other) { other.Activate(); }},
        {"25 seconds pass",
         [](TCommonBubbleWin &b, TOtherWindow &) {
             // Twenty-four ticks leave one second and the balloon still visible. The 25th tick
             // ends the countdown and closes it.
             for (int second = 1; second < 25; ++second) {
                 b.TimerTick();
                 ASSERT_TRUE(b.isVisible()) << second;
             }
             EXPECT_EQ(b.RemainingSeconds(), 1);
             b.TimerTick();
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        TOtherWindow other;
        QPointer<TSomeNodesUnreachableForm> bubble = ShowUnreachable();
        ASSERT_TRUE(bubble->isVisible());
        EXPECT_TRUE(bubble->isActiveWindow());
        // Every shown balloon runs a 1000 ms timer and starts counting from the seconds it was
        // shown with.
        EXPECT_TRUE(bubble->Timer().isActive());
        EXPECT_EQ(bubble->Timer().interval(), 1000);
        EXPECT_EQ(bubble->RemainingSeconds(), 25);
        row.Close(*bubble, other);
        QApplication::processEvents();
        // Freeing on close goes through deferred deletion, which happens only here, so the
        // QPointer is null just after this call.
        RunDeferredDeletes();
        EXPECT_TRUE(bubble.isNull()) << "freed on closing";
    }

    // Without FreeOnClose it closes and stays for its owner to free.
    TOtherWindow other;
    // With FreeOnClose off and 3 seconds, losing activation still hides the balloon and stops its
    // timer, but the deferred deletes leave the object alive.
    QPointer<TSomeNodesUnreachableForm> kept = ShowUnreachable(false, 3);
    other.Activate();
    RunDeferredDeletes();
    ASSERT_FALSE(kept.isNull());
    EXPECT_FALSE(kept->isVisible());
    EXPECT_FALSE(kept->Timer().isActive());
    delete kept.data();
}
