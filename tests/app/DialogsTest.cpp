/*
 * Tests the desktop program's dialogs and start-up helpers. The dialogs covered are the
 * time-interval editor's key filtering, the about box in normal and splash mode, and the hooks
 * that show the data-link and connection-string editors. The start-up helpers covered are the
 * rules for loading the start-up document, the timing of start-up steps, and the hook that turns
 * escaping exceptions into logged errors. Modal windows are answered through OnNextModal handlers,
 * and dialogs are saved as screenshots for a look by eye.
 */
#include "app/Startup.h"
#include "app/TidewellApplication.h"
#include "app/xfrmAbout.h"
#include "app/xfrmEditTimeIntervalDlg.h"

#include "cache/xDataCache.h"
#include "database/xDBCom.h"
#include "document/xTDWDocument.h"
#include "editor/DataLinkDlg.h"
#include "editor/MessageBoxes.h"
#include "editor/xfrmEditDataBaseConnectionString.h"
#include "eventlog/xEventLog.h"
#include "platform/system/Clock.h"
#include "platform/system/Exception.h"
#include "settings/xCommon.h"
#include "support/EventCapture.h"
#include "support/ModalTestSupport.h"

#include "AppTestSupport.h"
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Sends the key press and release straight to the widget, without going through focus or the
// window system. The text argument is what the line edit would insert.
void Type(QWidget *target, int key, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

} // namespace

// The dialog accepts only digits and disables OK while the text is empty.
TEST(EditTimeIntervalDlg, AcceptsOnlyDigitsAndNeedsText)
{
    // The first argument becomes the header label and the second the starting value.
    TEditTimeIntervalDlg dialog(QStringLiteral("Max. Schreibintervall ändern..."), 15000);
    EXPECT_EQ(dialog.windowTitle(), "Zeitintervall editieren");
    auto *combo = dialog.findChild<QComboBox *>(QStringLiteral("cbxInterval"));
    auto *ok = dialog.findChild<QPushButton *>(QStringLiteral("btnOK"));
    ASSERT_TRUE(combo && ok);
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    EXPECT_EQ(items, QStringList({"500", "1000", "2000", "5000", "10000", "30000", "60000"}));
    EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("lblHeader"))->text(),
              "Max. Schreibintervall ändern...");
    EXPECT_EQ(dialog.Value(), 15000);
    EXPECT_TRUE(ok->isEnabled());
    dialog.show();

    QLineEdit *edit = combo->lineEdit();
    edit->setFocus();
    // Moves the cursor to the end without selecting, so the typed characters are appended rather
    // than replacing "15000".
    edit->end(false);
    Type(edit, Qt::Key_A, QStringLiteral("a"));
    Type(edit, Qt::Key_Minus, QStringLiteral("-"));
    Type(edit, Qt::Key_Space, QStringLiteral(" "));
    // The letter, the minus sign and the space are each refused and counted.
    EXPECT_EQ(dialog.RefusedKeys(), 3);
    EXPECT_EQ(combo->currentText(), "15000");
    Type(edit, Qt::Key_7, QStringLiteral("7"));
    // Appending 7 to 15000 gives 150007.
    EXPECT_EQ(dialog.Value(), 150007);

    // Six backspaces remove all six characters of "150007".
    for (int i = 0; i < 6; ++i)
        Type(edit, Qt::Key_Backspace, QStringLiteral("\b"));
    EXPECT_EQ(combo->currentText(), "");
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(dialog.Value(), std::nullopt);
    EXPECT_EQ(dialog.RefusedKeys(), 3) << "backspace is allowed";

    // Pasted text cannot bring in anything but digits, nor more than an int holds.
    edit->insert(QStringLiteral("12x"));
    // Text containing a non-digit is refused as a whole, not filtered down to "12".
    EXPECT_EQ(combo->currentText(), "");
    edit->insert(QStringLiteral("99999999999"));
    // A run of eleven digits is cut to at most MaxDigits, and the rest still parses as a value.
    EXPECT_LE(combo->currentText().size(), TEditTimeIntervalDlg::MaxDigits);
    EXPECT_TRUE(dialog.Value().has_value());

    // Sets a preset value so the screenshot shows a normal state.
    combo->setEditText(QStringLiteral("2000"));
    SaveScreenshot(dialog, QStringLiteral("EditTimeIntervalDlg.png"));
}

// In normal mode the about box shows its links and its close label; in splash mode it shows only
// the step text.
TEST(AboutDlg, SplashModeShowsTheStepInsteadOfTheLinks)
{
    TAboutDlg about;
    auto *info = about.findChild<QLabel *>(QStringLiteral("lblInfo"));
    auto *close = about.findChild<QLabel *>(QStringLiteral("lblClose"));
    auto *web = about.findChild<QLabel *>(QStringLiteral("lblWeb"));
    ASSERT_TRUE(info && close && web);
    EXPECT_TRUE(about.findChild<QLabel *>(QStringLiteral("lblProductVersion"))
                    ->text()
                    .contains(AppInfo().ProductVersion));
    EXPECT_TRUE(about.findChild<QLabel *>(QStringLiteral("lblFileVersion"))
                    ->text()
                    .contains(AppInfo().FileVersion));
    EXPECT_TRUE(close->text().contains("Schließen"));

    about.show();
    // The info label is hidden outside splash mode.
    EXPECT_FALSE(info->isVisible());
    EXPECT_TRUE(close->isVisible());
    EXPECT_TRUE(web->isVisible());
    SaveScreenshot(about, QStringLiteral("AboutDlg.png"));

    // The close link ends the modal box.
    emit close->linkActivated(QStringLiteral("close"));
    // Activating the close link accepts the dialog.
    EXPECT_EQ(about.result(), QDialog::Accepted);

    TAboutDlg splash;
    splash.SetSplashMode(true);
    splash.SetInfo(QStringLiteral("Konfiguration wird geladen..."));
    splash.show();
    // Splash mode drops the window frame.
    EXPECT_TRUE(splash.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(splash.lblInfo()->isVisible());
    EXPECT_FALSE(splash.findChild<QLabel *>(QStringLiteral("lblClose"))->isVisible());
    EXPECT_FALSE(splash.findChild<QLabel *>(QStringLiteral("lblWeb"))->isVisible());
    SaveScreenshot(splash, QStringLiteral("Splash.png"));
}

// Writes a minimal document file into a temporary directory and turns off the logger's rate limit,
// so that every start-up message reaches TakeLoggedMessages.
class StartupDocument : public ::testing::Test
{
protected:
    void SetUp() override
    {
        EventLogger().SetLoggingLevel(3);
        EventLogger().SetLimitMessageRate(false);
        // Drains entries left over from earlier tests.
        EventLogger().TakeEntries();
        Existing = Dir.filePath(QStringLiteral("da.tdw"));
        QFile file(Existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // An INI-style document with CRLF line ends and no transmitters, enough for
        // LoadStartupDocument to open it.
        file.write("[VersionInfo]\r\nFileVersion=13\r\n[RemoteOPCServer]\r\n"
                   "ID=Tidewell.OPCSimulation.1\r\nTransmitterCount=0\r\n[ADOConnection]\r\n"
                   "ConnectionString=Provider=SQLite;Data Source=x.sqlite\r\n"
                   "TransmitterCount=0\r\n");
    }

    // Turns the rate limit back on for the tests that follow.
    void TearDown() override { EventLogger().SetLimitMessageRate(true); }

    QTemporaryDir Dir;
    QString Existing;
    TDataCache Cache;
    TConfiguration Settings{HKEY_LOCAL_MACHINE, QStringLiteral("Software\\Test\\")};
};

// A file named on the command line is used even when the settings name another one. If that file
// does not exist, the result is nullptr and nothing is logged.
TEST_F(StartupDocument, CommandLineWinsAndAMissingFileIsQuiet)
{
    Settings.LoadDocumentAtStartup = true;
    Settings.DocumentToLoad = Existing;
    EXPECT_EQ(LoadStartupDocument(Dir.filePath(QStringLiteral("fehlt.tdw")), Settings, &Cache),
              nullptr);
    EXPECT_TRUE(TakeLoggedMessages().empty());

    auto document = LoadStartupDocument(Existing, Settings, &Cache);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->FileName(), Existing);
    EXPECT_TRUE(TakeLoggedMessages().empty());
}

// With no command-line file, the document from the settings is loaded only when
// LoadDocumentAtStartup is set. Loading it logs a progress message, and a missing file adds an
// error naming the file.
TEST_F(StartupDocument, LastDocumentOnlyWhenTheSettingsAskForIt)
{
    Settings.LoadDocumentAtStartup = false;
    Settings.DocumentToLoad = Existing;
    EXPECT_EQ(LoadStartupDocument(QString(), Settings, &Cache), nullptr);
    EXPECT_TRUE(TakeLoggedMessages().empty());

    Settings.LoadDocumentAtStartup = true;
    EXPECT_NE(LoadStartupDocument(QString(), Settings, &Cache), nullptr);
    EXPECT_EQ(TakeLoggedMessages(), QStringList{"Dokument wird geladen..."});

    Settings.DocumentToLoad = Dir.filePath(QStringLiteral("weg.tdw"));
    EXPECT_EQ(LoadStartupDocument(QString(), Settings, &Cache), nullptr);
    EXPECT_EQ(TakeLoggedMessages(),
              (QStringList{"Dokument wird geladen...",
                           "Fehler beim Laden des Dokuments \"weg.tdw\": Datei nicht "
                           "gefunden."}));
}

// A start-up step lasts at least its time since it began, however long the step's work took.
TEST(StartupStep, WaitsOnlyForWhatIsLeftOfTheStep)
{
    // The manual clock starts at 2^32, so every tick value in these rows lies beyond what 32 bits
    // hold.
    TManualClock clock(std::int64_t{1} << 32);
    const struct
    {
        std::int64_t Worked;
        std::int64_t Waited;
    } rows[] = {{0, 250}, {100, 150}, {250, 0}, {400, 0}};
    for (const auto &row : rows) {
        const std::int64_t start = clock.TickCount();
        clock.Advance(row.Worked);
        WaitForStep(clock, start);
        // The elapsed total is the work plus the wait, for example 100 + 150 = 250.
        EXPECT_EQ(clock.TickCount() - start, row.Worked + row.Waited) << row.Worked;
    }
}

// DeliverLoggingExceptions catches the exception, logs its message as an error with the receiver
// as sender, and returns false. A call that does not throw returns its result and logs nothing.
TEST(ExceptionHook, AnEscapingExceptionIsLoggedAsErrorNotPassedOn)
{
    EventLogger().TakeEntries();
    QObject receiver;
    bool handled = true;
    EXPECT_NO_THROW(handled = DeliverLoggingExceptions(
                        []() -> bool { throw Exception(QStringLiteral("Kaputt")); }, &receiver));
    EXPECT_FALSE(handled);
    const auto entries = EventLogger().TakeEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->EventType, etError);
    EXPECT_EQ(entries[0]->Message, "Kaputt");
    EXPECT_EQ(entries[0]->Sender, &receiver);

    EXPECT_TRUE(DeliverLoggingExceptions([] { return true; }, &receiver));
    EXPECT_TRUE(EventLogger().TakeEntries().empty());
}

// The program turns the core's connection hooks into its windows: a failed connection to a
// configuration database offers the connection editor, and building a connection string shows
// the data link dialog.
TEST(ConnectionDialogs, TheProgramInstallsTheDataLinkDialogAndTheConnectionEditor)
{
    InstallConnectionDialogs();
    // Any message box during this test fails it; the previous handler is kept so it can be
    // restored at the end.
    const TMessageBoxHandler previous = SetMessageBoxHandler(
        [](QWidget *, TMessageBoxKind, const QString &text, QMessageBox::StandardButtons) {
            ADD_FAILURE() << "unexpected message box: " << text.toStdString();
            return QMessageBox::No;
        });

    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("b.db"));
    // The data-link dialog accepts only an existing file, so an empty file is created to stand for
    // the database.
    ASSERT_TRUE(QFile(existing).open(QIODevice::WriteOnly)) << "an empty file is a database";
    OnNextModal<TDataLinkDlg>([&](TDataLinkDlg &dialog) {
        dialog.findChild<QLineEdit *>(QStringLiteral("edtFile"))->setText(existing);
        dialog.findChild<QPushButton *>(QStringLiteral("btnOK"))->click();
    });
    QWidget owner;
    // The returned string keeps the provider and replaces the data source with the chosen file.
    EXPECT_EQ(PromptConnectionString(&owner, QStringLiteral("Provider=SQLite;Data Source=a.db")),
              QStringLiteral("Provider=SQLite;Data Source=") + existing);

    TWinTSConfigDBInfo info = DefaultWinTSConfigDBInfo();
    info.ConnectionString = QStringLiteral("Provider=SQLite;Data Source=") +
                            dir.filePath(QStringLiteral("fehlt/config.sqlite"));
    info.UserName = QStringLiteral("anna");
    QStringList shown;
    bool readOnly = false;
    // Records the connection string and user shown in the editor and whether the string field is
    // disabled, then clicks Connect to try again.
    OnNextModal<TEditDBConnectionStringForm>([&](TEditDBConnectionStringForm &form) {
        shown << form.edtConnectionString()->text() << form.edtUserID()->text();
        readOnly = !form.edtConnectionString()->isEnabled();
        form.btnConnect()->click();
    });
    TDataCache cache;
    TTDWDocument document;
    try {
        // Loading must throw. The editor appears once before the failure, with the configured
        // values in read-only form.
        document.LoadFromWinTSConfigDB(info, &cache);
        ADD_FAILURE() << "a missing database file opened";
    } catch (const Exception &e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Fehler beim Verbinden der Datenbank.")))
            << e.Message().toStdString();
    }
    EXPECT_EQ(shown, QStringList({info.ConnectionString, QStringLiteral("anna")}));
    EXPECT_TRUE(readOnly);

    // Removes both hooks and restores the earlier message box handler, so later tests run without
    // these windows.
    SetPromptConnectionStringHook(nullptr);
    SetEditConnectionStringHook(nullptr);
    SetMessageBoxHandler(previous);
}
