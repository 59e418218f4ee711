/*
 * Tests the modal "please wait" dialog that is shown while a database is checked for tables,
 * fields and key records. The dialog has four phase labels, whose styles are read back through
 * LineStyle, a searched-element label and an activity bar. A clock throttles the bar. SetPhase and
 * Progress move the phase, while Progress and ProgressTick move the bar.
 * TADOValidationProgressWindow hands out its dialog only inside RunModal, and the tests check that
 * the dialog is gone afterwards, also when the callback throws.
 */
#include "editor/ProgressTestSupport.h"
#include "editor/xActivityBar.h"
#include "editor/xfrmADOShowActivityDlg.h"
#include "platform/system/Exception.h"

#include <QApplication>
#include <QLayout>
#include <QPointer>
#include <gtest/gtest.h>
#include <vector>

namespace {

// Collects the style of each phase line in order, so a whole dialog state can be compared against
// one vector such as {D, D, C, P}.
std::vector<TLineStyle> Lines(const TADOShowActivityDlg &dialog)
{
    std::vector<TLineStyle> styles;
    for (int i = 0; i < TADOShowActivityDlg::PhaseCount; ++i)
        styles.push_back(LineStyle(dialog.PhaseLabel(i), &dialog));
    return styles;
}

// One-letter names keep the tables of expected styles readable: P is pending (grey), D is a
// finished phase and C is the bold current line.
constexpr TLineStyle P = TLineStyle::Pending;
constexpr TLineStyle D = TLineStyle::Done;
constexpr TLineStyle C = TLineStyle::Current;

} // namespace

TEST(ADOShowActivityDlg, ShowsItsTextsWithAllPhasesGreyAndTheBarAtItsSize)
{
    const TAppFont font(6); // small enough for the texts to fit the nominal size
    TADOShowActivityDlg dialog;
    // Activating the layout first makes the sizes checked below the ones the layout settles on.
    dialog.layout()->activate();
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Bitte warten..."));
    EXPECT_EQ(dialog.size(), QSize(418, 208));
    EXPECT_FALSE(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("lblInfo"))->text(),
              QStringLiteral(
                  "Es wird versucht Tabellen und Tabellenspalten in der Datenbank zu finden."));
    const QString phaseTexts[] = {
        QStringLiteral("Datenbankverbindung prüfen"),
        QStringLiteral("Existenz von Tabellen prüfen"),
        QStringLiteral("Existenz von Tabellenfeldern prüfen"),
        QStringLiteral("Existenz von Datensätze anhand von Schlüsselattribute prüfen")};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(dialog.PhaseLabel(i)->text(), phaseTexts[i]);
    // A fresh dialog has no current phase, so every line is pending and Phase reports -1.
    EXPECT_EQ(Lines(dialog), (std::vector{P, P, P, P}));
    EXPECT_EQ(dialog.Phase(), -1);
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("lblSearchedElementCaption"))->text(),
              QStringLiteral("Gesuchtes Element:"));
    // The bar fills the dialog width less 30: 418 - 30 = 388, the same rule the large-font test
    // checks on a grown dialog.
    EXPECT_EQ(dialog.ActivityBar()->size(), QSize(388, 17));
    EXPECT_EQ(dialog.ActivityBar()->Steps(), 10);
}

TEST(ADOShowActivityDlg, GrowsForALargeFontInsteadOfCuttingTexts)
{
    const TAppFont font(14);
    TADOShowActivityDlg dialog;
    dialog.layout()->activate();
    // At font size 14 the texts need more than the nominal 418 pixels, so the dialog widens
    // instead of eliding them. Each phase label must still fit its text in bold, the style of the
    // current line.
    EXPECT_GT(dialog.width(), 418);
    for (int i = 0; i < TADOShowActivityDlg::PhaseCount; ++i)
        ExpectRoomForBoldText(dialog.PhaseLabel(i), &dialog);
    EXPECT_EQ(dialog.ActivityBar()->width(), dialog.width() - 30);
}

TEST(ADOShowActivityDlg, PhaseStylesEarlierLinesDoneItselfBoldAndLaterOnesGrey)
{
    TADOShowActivityDlg dialog;
    const struct
    {
        int Phase;
        int Current;
        std::vector<TLineStyle> Expected;
    } rows[] = {
        {0, 0, {C, P, P, P}},  {2, 2, {D, D, C, P}},
        {4, 2, {D, D, C, P}},                        // not a phase: nothing changes
        {-1, 2, {D, D, C, P}}, {1, 1, {D, C, P, P}}, // going back restyles as well
        {3, 3, {D, D, D, C}},
    };
    // The rows run in order on one dialog, so each starts from the state the previous row left.
    // SetPhase(4) and SetPhase(-1) keep phase 2 and its styles, while SetPhase(1) after phase 2
    // turns the third line back to pending.
    for (const auto &row : rows) {
        dialog.SetPhase(row.Phase);
        EXPECT_EQ(dialog.Phase(), row.Current) << row.Phase;
        EXPECT_EQ(Lines(dialog), row.Expected) << row.Phase;
    }
}

TEST(ADOShowActivityDlg, ProgressShowsEveryTextButTicksTheBarAtMostEvery50ms)
{
    // The manual clock starts at 1000 ms and moves only when the test advances it, so the 50 ms
    // throttle can be checked to the millisecond.
    TManualClock clock(1000);
    TADOShowActivityDlg dialog;
    dialog.SetClock(clock);
    // Progress sets the phase and the searched text, and it also moves the bar, here to position 1
    // at time 1000.
    dialog.Progress(0, QStringLiteral("demo.sqlite"));
    EXPECT_EQ(dialog.Phase(), 0);
    EXPECT_EQ(dialog.lblSearchedElement()->text(), QStringLiteral("demo.sqlite"));
    EXPECT_EQ(dialog.ActivityBar()->Position(), 1);

    clock.Advance(50);
    // At 1050, exactly 50 ms after the last move, neither this Progress nor the tick below moves
    // the bar, although the phase and the text still change.
    dialog.Progress(1, QStringLiteral("\"Messwerte\""));
    EXPECT_EQ(dialog.Phase(), 1);
    EXPECT_EQ(dialog.lblSearchedElement()->text(), QStringLiteral("\"Messwerte\""));
    dialog.ProgressTick();
    EXPECT_EQ(dialog.ActivityBar()->Position(), 1) << "two ticks within 50 ms move the bar once";

    clock.Advance(1);
    // At 1051 more than 50 ms have passed, so this tick moves the bar to 2. Ticking leaves the
    // searched text alone.
    dialog.ProgressTick();
    EXPECT_EQ(dialog.ActivityBar()->Position(), 2);
    EXPECT_EQ(dialog.lblSearchedElement()->text(), QStringLiteral("\"Messwerte\""));
}

TEST(ADOShowActivityDlg, RunShowsTheCallersCaptionAndPassesExceptionsOn)
{
    QWidget mainWindow;
    TADOValidationProgressWindow progress(&mainWindow);
    const QString longText =
        QStringLiteral("\"Zeitstempel_der_letzten_Aenderung_des_Messwerts\" in Tabelle "
                       "\"Messwerte_Kesselhaus_Nord_Linie_2_Archiv_2026\"");
    QPointer<TADOShowActivityDlg> seen;
    // The callback runs while the dialog is the active modal widget, and the caption passed here
    // becomes its window title.
    progress.RunModal(QStringLiteral("Bitte warten..."), [&] {
        seen = progress.Dialog();
        ASSERT_NE(seen, nullptr);
        EXPECT_EQ(QApplication::activeModalWidget(), seen.data());
        EXPECT_EQ(seen->windowTitle(), QStringLiteral("Bitte warten..."));
        // Drives the window through its TADOValidationProgress base: SelectStep sets the phase to
        // the step's value along with the searched text, and StepActivity ticks the bar.
        TADOValidationProgress &core = progress;
        core.SelectStep(TADOValidationProgress::psConnection, QStringLiteral("demo.sqlite"));
        core.SelectStep(TADOValidationProgress::psTableFields, longText);
        core.StepActivity();
        EXPECT_EQ(seen->Phase(), TADOValidationProgress::psTableFields);
        EXPECT_EQ(seen->lblSearchedElement()->text(), longText);
        // The label keeps the whole text but draws it elided. What is shown ends in an ellipsis
        // (U+2026), and without it the shown text is a prefix of the full one.
        const QString shown = seen->lblSearchedElement()->DisplayedText();
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_TRUE(longText.startsWith(shown.chopped(1)));
        SaveScreenshot(seen, QStringLiteral("ADOShowActivityDlg.png"));
    });
    // Once RunModal returns, the dialog has been destroyed, so the QPointer has been cleared.
    EXPECT_TRUE(seen.isNull());

    // An exception thrown in the callback leaves RunModal as the same Exception type, and the
    // dialog is still destroyed with no modal widget left behind.
    EXPECT_THROW(progress.RunModal(QString(),
                                   [&] {
                                       seen = progress.Dialog();
                                       throw Exception(QStringLiteral("Keine Verbindung"));
                                   }),
                 Exception);
    EXPECT_TRUE(seen.isNull());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}
