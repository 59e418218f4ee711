/*
 * Checks the modal progress window shown while OPC items are resolved: its texts, fixed size and
 * growth with the font, the phase marking, and the throttled node display.
 * TOPCResolveProgressWindow creates a TShowActivityDlg only for the duration of RunModal. RunModal
 * runs the work inside the modal loop and passes its exception on after the window is gone, and
 * between runs its progress calls reach nothing. The hourglass test checks that nested
 * TOPCHourglass guards are counted by depth and that the destructor undoes no more cursor
 * overrides than were pushed.
 */
#include "editor/ProgressTestSupport.h"
#include "editor/xActivityBar.h"
#include "editor/xfrmShowActivityDlg.h"
#include "platform/system/Exception.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QLayout>
#include <QPointer>
#include <gtest/gtest.h>

namespace {

// Indexed in step with phaseTexts in the first test, so Phases[i] must name the label whose text
// is phaseTexts[i].
const TOPCResolvePhase Phases[] = {TOPCResolvePhase::SearchByName, TOPCResolvePhase::ValidateItems,
                                   TOPCResolvePhase::SearchByID};

QString LabelText(const QWidget &window, const char *name)
{
    // Looks the label up by object name among all descendants of the window.
    const auto *label = window.findChild<QLabel *>(QString::fromLatin1(name));
    // When no label has that name, a marker text naming it is returned instead of dereferencing
    // null, so the failing EXPECT_EQ shows which name was looked up.
    return label ? label->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(name));
}

} // namespace

TEST(ShowActivityDlg, ShowsItsTextsWithAllPhasesGreyAndTheBarAtItsSize)
{
    const TAppFont font(6); // small enough for the texts to fit the nominal size
    TShowActivityDlg dialog;
    // Activating the layout applies its size constraints without showing the dialog, so size,
    // minimum and maximum are final for the checks below.
    dialog.layout()->activate();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Bitte warten..."));
    EXPECT_EQ(dialog.size(), QSize(375, 211));
    // Equal minimum and maximum sizes leave the user nothing to drag, which is how the fixed
    // border shows up here.
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "fixed border";
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(LabelText(dialog, "lblInfo"),
              QStringLiteral(
                  "Es wird versucht die OPC-Items im Namensraum des OPC-Quellservers zu finden."));
    const QString phaseTexts[] = {
        QStringLiteral("Elemente anhand ihrer Namen im Namensraum suchen"),
        QStringLiteral("Angegebene Element-IDs validieren"),
        QStringLiteral("Elemente anhand ihrer ID im Namensraum suchen ")};
    for (int i = 0; i < 3; ++i) {
        const QLabel *label = dialog.findChild<QLabel *>(OPCResolvePhaseLabel(Phases[i]));
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), phaseTexts[i]);
        // Every phase starts as Pending before any SetPhaseBold call.
        EXPECT_EQ(LineStyle(label, &dialog), TLineStyle::Pending);
    }
    EXPECT_EQ(LabelText(dialog, "lblSearchedItemCaption"), QStringLiteral("Gesuchtes Item:"));
    EXPECT_EQ(LabelText(dialog, "lblCurrentNodeCaption"), QStringLiteral("Aktueller Knoten:"));
    const auto *bar = dialog.findChild<TActivityBar *>(QStringLiteral("ActivityBar"));
    ASSERT_NE(bar, nullptr);
    // The bar is 30 pixels narrower than the dialog: 375 - 30 = 345, the same rule the large-font
    // test checks at any width.
    EXPECT_EQ(bar->size(), QSize(345, 17));
    EXPECT_EQ(bar->Steps(), 10);
    EXPECT_TRUE(bar->Direction());
}

TEST(ShowActivityDlg, GrowsForALargeFontInsteadOfCuttingTexts)
{
    // At 14 points the texts no longer fit 375 pixels, so the width must grow while the border
    // stays fixed.
    const TAppFont font(14);
    TShowActivityDlg dialog;
    dialog.layout()->activate();
    EXPECT_GT(dialog.width(), 375);
    EXPECT_GE(dialog.height(), 211);
    EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
    // Room is checked for bold text because a running phase is drawn bold and must not be cut then
    // either.
    for (const TOPCResolvePhase phase : Phases)
        ExpectRoomForBoldText(dialog.PhaseLabel(phase), &dialog);
    EXPECT_EQ(dialog.ActivityBar()->width(), dialog.width() - 30);
}

TEST(ShowActivityDlg, PhaseIsBoldWhileItRunsAndNormalAfterwards)
{
    TShowActivityDlg dialog;
    // Only the named phase changes; the phases before and after it keep Pending.
    dialog.SetPhaseBold(TOPCResolvePhase::ValidateItems, true);
    EXPECT_EQ(LineStyle(dialog.PhaseLabel(TOPCResolvePhase::SearchByName), &dialog),
              TLineStyle::Pending);
    EXPECT_EQ(LineStyle(dialog.PhaseLabel(TOPCResolvePhase::ValidateItems), &dialog),
              TLineStyle::Current);
    // Switching bold off marks the phase Done rather than returning it to Pending.
    dialog.SetPhaseBold(TOPCResolvePhase::ValidateItems, false);
    EXPECT_EQ(LineStyle(dialog.PhaseLabel(TOPCResolvePhase::ValidateItems), &dialog),
              TLineStyle::Done);
    EXPECT_EQ(LineStyle(dialog.PhaseLabel(TOPCResolvePhase::SearchByID), &dialog),
              TLineStyle::Pending);
}

TEST(ShowActivityDlg, RunsTheWorkModallyAndClosesWhenItReturns)
{
    QWidget mainWindow;
    TOPCResolveProgressWindow progress(&mainWindow);
    int runs = 0;
    QPointer<TShowActivityDlg> seen;
    // The work runs once, while the dialog is shown modally with the constructor's widget as its
    // parent.
    progress.RunModal([&] {
        ++runs;
        seen = progress.Dialog();
        ASSERT_NE(seen, nullptr);
        EXPECT_TRUE(seen->isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), seen.data());
        EXPECT_EQ(seen->parentWidget(), &mainWindow);

        // No cancel: neither Escape nor a close request ends the window while the work runs.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(seen, &escape);
        seen->close();
        EXPECT_TRUE(seen->isVisible());

        // The calls go through the base TOPCResolveProgress interface, as the resolving code makes
        // them, and reach the open dialog.
        TOPCResolveProgress &core = progress;
        core.SetPhaseBold(TOPCResolvePhase::SearchByName, true);
        core.SetSearchedItem(QStringLiteral("Anlage.Kessel1.Temperatur"));
        core.NodeVisited(QStringLiteral("Kessel1"));
        EXPECT_EQ(seen->lblSearchedItem()->text(), QStringLiteral("Anlage.Kessel1.Temperatur"));
        EXPECT_EQ(seen->lblCurrentNode()->text(), QStringLiteral("Kessel1"));
        SaveScreenshot(seen, QStringLiteral("ShowActivityDlg.png"));
    });
    EXPECT_EQ(runs, 1);
    // The QPointer clears itself when the dialog object is deleted, so null proves the window of
    // the run was freed, not just hidden.
    EXPECT_TRUE(seen.isNull()) << "the window of a run is freed after it";
    EXPECT_EQ(progress.Dialog(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Between runs the calls reach no window and do no harm.
    progress.NodeVisited(QStringLiteral("x"));
    progress.SetPhaseBold(TOPCResolvePhase::SearchByID, true);
}

TEST(ShowActivityDlg, ExceptionOfTheWorkClosesTheWindowAndReachesTheCaller)
{
    // A null parent is accepted; the dialog then has no owner window.
    TOPCResolveProgressWindow progress(nullptr);
    QPointer<TShowActivityDlg> seen;
    try {
        progress.RunModal([&] {
            seen = progress.Dialog();
            throw Exception(QStringLiteral("Server antwortet nicht"));
        });
        // Reached only if RunModal returned normally despite the throw inside the work.
        FAIL() << "the exception was swallowed";
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Server antwortet nicht"));
    }
    // The dialog is freed on the exception path as well.
    EXPECT_TRUE(seen.isNull());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The same on the window itself, which stays alive for a look afterwards.
    TShowActivityDlg dialog;
    dialog.OnExecute = [] { throw std::runtime_error("kaputt"); };
    // ShowModal passes on whatever OnExecute throws, after hiding the window.
    EXPECT_THROW(dialog.ShowModal(), std::runtime_error);
    EXPECT_FALSE(dialog.isVisible());
    // A second run of the same window starts afresh and has no stale exception.
    dialog.OnExecute = nullptr;
    // An empty OnExecute is allowed, and the exception kept from the first run is not thrown
    // again.
    EXPECT_NO_THROW(dialog.ShowModal());
}

TEST(ShowActivityDlg, WithoutOperationClosesRightAfterShowing)
{
    TShowActivityDlg dialog;
    // With no OnExecute the modal loop ends at once, so the call returns instead of blocking the
    // test.
    dialog.ShowModal();
    EXPECT_FALSE(dialog.isVisible());
}

TEST(ShowActivityDlg, NodeVisitedUpdatesTheDisplayAtMostEvery50ms)
{
    // A manual clock starting at 1000 ms lets each row set the time exactly.
    TManualClock clock(1000);
    TOPCResolveProgressWindow progress(nullptr);
    progress.SetClock(clock);
    // An update needs more than 50 ms since the last shown update, not since the last visit: D at
    // 1051 is 1 ms after C but 51 after A, so it shows and the bar steps to 2. F lies 0x20 = 32 ms
    // after E and G 0x40 = 64 ms after it, so only G shows, although the values pass 2^32.
    const struct
    {
        std::int64_t Now;
        const char *Node;
        const char *Shown;
        int Position;
    } rows[] = {
        {1000, "A", "A", 1},                             // the first visit always shows
        {1030, "B", "A", 1},        {1050, "C", "A", 1}, // 50 ms are not enough
        {1051, "D", "D", 2},        {0xFFFFFFF0, "E", "E", 3},
        {0x100000010, "F", "E", 3}, // 32 ms across 2^32, where a 32-bit tick count wraps
        {0x100000030, "G", "G", 4},
    };
    progress.RunModal([&] {
        TShowActivityDlg *dialog = progress.Dialog();
        for (const auto &row : rows) {
            // Advances by the difference so the clock reads exactly row.Now.
            clock.Advance(row.Now - clock.TickCount());
            progress.NodeVisited(QString::fromLatin1(row.Node));
            EXPECT_EQ(dialog->lblCurrentNode()->text(), QString::fromLatin1(row.Shown)) << row.Node;
            EXPECT_EQ(dialog->ActivityBar()->Position(), row.Position) << row.Node;
        }
    });
}

TEST(ShowActivityDlg, HourglassNestsAndIsRestoredOnEveryWayOut)
{
    {
        TOPCResolveProgressWindow progress(nullptr);
        try {
            // Each guard switches the hourglass on when built and off when destroyed;
            // HourglassDepth counts the live guards.
            const TOPCHourglass outer(progress);
            {
                const TOPCHourglass inner(progress);
                ASSERT_NE(QApplication::overrideCursor(), nullptr);
                EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
                EXPECT_EQ(progress.HourglassDepth(), 2);
            }
            EXPECT_NE(QApplication::overrideCursor(), nullptr);
            // The exception leaves through the outer guard, whose destructor must still take the
            // wait cursor away.
            throw Exception(QStringLiteral("x"));
        } catch (const Exception &) {
        }
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        // With depth zero, switching off pops nothing.
        progress.SetHourglass(false); // an unmatched off leaves other cursors alone
        QApplication::setOverrideCursor(Qt::CrossCursor);
        progress.SetHourglass(false);
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
        // One override is left pushed on purpose, so leaving the scope shows whether the
        // destructor pops exactly that one and keeps the cross cursor.
        progress.SetHourglass(true);
    }
    ASSERT_NE(QApplication::overrideCursor(), nullptr) << "the destructor restored one too many";
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::CrossCursor);
    // Removes the cross cursor so later tests start without an override.
    QApplication::restoreOverrideCursor();
}
