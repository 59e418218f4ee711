// The data link dialog: its fields, trying a connection, creating a missing SQLite file and the
// prompt hook.
#include "editor/DataLinkDlg.h"
#include "database/xDBCom.h"
#include "editor/DialogTestSupport.h"
#include "editor/ProgressTestSupport.h"
#include "platform/ado/Ado.h"
#include "support/TestSupport.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStackedWidget>
#include <QTemporaryDir>

namespace {

// Finds a named child of the given type. A missing child is recorded as a test failure naming it,
// and the null pointer is still returned for the caller to assert on.
template <class T> T *Child(const QWidget &window, const char *name)
{
    T *child = window.findChild<T *>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// These are the result texts of the connection test. The success text is the whole label, while
// the failure text begins the label and is followed by the reason.
const char *const SuccessText = "Die Verbindung zur Datenbank wurde erfolgreich hergestellt.";
const char *const FailureText = "Die Verbindung konnte nicht hergestellt werden.";

// The Alt keys of the visible labels and buttons, one letter each, lower case.
QStringList VisibleMnemonics(const QWidget &window)
{
    QStringList keys;
    const auto add = [&keys](const QWidget *widget, const QString &text) {
        // Only the first '&' counts, so "&Datei" yields "d". An '&' in the last position yields
        // nothing.
        const qsizetype at = text.indexOf(u'&');
        // Hidden widgets are skipped, so labels on the pages of other kinds cannot clash with the
        // page that is shown.
        if (widget->isVisible() && at >= 0 && at + 1 < text.size())
            keys << text.mid(at + 1, 1).toLower();
    };
    for (const QLabel *label : window.findChildren<QLabel *>())
        add(label, label->text());
    for (const QAbstractButton *button : window.findChildren<QAbstractButton *>())
        add(button, button->text());
    return keys;
}

} // namespace

TEST(DataLinkDlg, ShowsEachKindOnItsOwnPageAndBuildsTheStringFromTheFields)
{
    // Provides a user data source named "Werk Nord" for the length of the test, so the data-source
    // case finds that name in its combo.
    const TUserOdbcDataSources sources("[Werk Nord]\nDriver=SQLite3\nDatabase=/tmp/nord.db\n");
    struct TCase
    {
        const char *Given;
        const char *Radio;
        const char *Field; // the edit or combo that holds the place
        const char *Place;
        bool OdbcChoice;
        const char *Screenshot;
    };
    // Each given string selects one kind. Its radio button must be checked, the field holding the
    // place must be on the visible page, and the string built back from the fields must equal the
    // given one character for character.
    const TCase cases[] = {
        {"Provider=SQLite;Data Source=/var/lib/tidewell/werk.db", "radSQLiteFile", "edtFile",
         "/var/lib/tidewell/werk.db", true, "DataLinkDlgSQLite.png"},
        {"Provider=PostgreSQL;User ID=writer;Password=geheim;Data Source=db.example:5433;"
         "Initial Catalog=anlage",
         "radPostgreSQL", "edtHost", "db.example", true, "DataLinkDlgPostgreSQL.png"},
        {"Provider=MSDASQL;Data Source=Werk Nord", "radOdbcDataSource", "cmbDataSource",
         "Werk Nord", false, "DataLinkDlgDataSource.png"},
        {"Driver={SQLite3};Database=/tmp/werk.db;Timeout=2000", "radOdbcDriver", "cmbDriver",
         "SQLite3", false, "DataLinkDlgDriver.png"},
    };
    for (const TCase &c : cases) {
        TDataLinkDlg dialog;
        dialog.SetConnectionString(QString::fromUtf8(c.Given));
        dialog.show();
        EXPECT_TRUE(Child<QRadioButton>(dialog, c.Radio)->isChecked()) << c.Given;
        QWidget *field = Child<QWidget>(dialog, c.Field);
        ASSERT_NE(field, nullptr);
        EXPECT_TRUE(field->isVisible()) << c.Field << " is on the page shown";
        const auto *edit = qobject_cast<QLineEdit *>(field);
        const auto *combo = qobject_cast<QComboBox *>(field);
        EXPECT_EQ(edit ? edit->text() : combo->currentText(), QString::fromUtf8(c.Place));
        // The ODBC checkbox is visible only for the SQLite file and PostgreSQL kinds, never on the
        // two ODBC pages.
        EXPECT_EQ(Child<QCheckBox>(dialog, "chkViaOdbc")->isVisible(), c.OdbcChoice) << c.Given;
        EXPECT_EQ(dialog.ConnectionString(), QString::fromUtf8(c.Given));
        if (combo) {
            EXPECT_GE(combo->findText(combo->currentText()), 0) << "one of the list";
        }
        // The preview shows the built string passed through MaskConnectionString.
        EXPECT_EQ(Child<QLineEdit>(dialog, "edtPreview")->text(),
                  MaskConnectionString(QString::fromUtf8(c.Given)))
            << "the preview never shows the password";
        const QStringList keys = VisibleMnemonics(dialog);
        // A repeated letter makes the set smaller than the list.
        EXPECT_EQ(QSet<QString>(keys.begin(), keys.end()).size(), keys.size())
            << "an Alt key reaches one field only: " << keys.join(u' ').toStdString();
        SaveScreenshot(&dialog, QString::fromLatin1(c.Screenshot));
    }

    // The fields make the string: switching the kind and typing.
    TDataLinkDlg dialog;
    dialog.show();
    EXPECT_TRUE(Child<QRadioButton>(dialog, "radSQLiteFile")->isChecked()) << "the default";
    // Switching the kind to PostgreSQL shows its page, and the fields typed below feed the string.
    Child<QRadioButton>(dialog, "radPostgreSQL")->click();
    Child<QLineEdit>(dialog, "edtHost")->setText(QStringLiteral("127.0.0.1"));
    Child<QLineEdit>(dialog, "edtPort")->setText(QStringLiteral("5433"));
    Child<QLineEdit>(dialog, "edtDatabase")->setText(QStringLiteral("werk"));
    Child<QCheckBox>(dialog, "chkViaOdbc")->setChecked(true);
    Child<QPlainTextEdit>(dialog, "edtParameters")
        ->setPlainText(QStringLiteral("sslmode=disable\n\n  Protocol=7.4-1 \n"));
    Child<QLineEdit>(dialog, "edtUserID")->setText(QStringLiteral("writer"));
    Child<QLineEdit>(dialog, "edtPassword")->setText(QStringLiteral("x;y"));
    EXPECT_EQ(dialog.ConnectionString(),
              QStringLiteral("Provider=PostgreSQL;User ID=writer;Password={x;y};Data "
                             "Source=127.0.0.1:5433;Initial Catalog=werk;Driver=ODBC;"
                             "sslmode=disable;Protocol=7.4-1"));
    EXPECT_EQ(Child<QLineEdit>(dialog, "edtPreview")->text(),
              MaskConnectionString(dialog.ConnectionString()));

    // A password the callers could not cut out again is refused.
    TMessageBoxAnswers answers;
    // accept checks the fields first. The ';' in the password raises one error box, so the dialog
    // neither closes nor records Accepted.
    dialog.accept();
    ASSERT_EQ(answers.Asked.size(), 1u);
    EXPECT_EQ(answers.Asked[0].Kind, TMessageBoxKind::mb_Error);
    EXPECT_EQ(answers.Asked[0].Text,
              QStringLiteral("Benutzername und Passwort dürfen kein Semikolon (;) enthalten."));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_NE(dialog.result(), QDialog::Accepted);
}

TEST(DataLinkDlg, TestingASQLiteFileOpensItAndOffersToCreateAMissingOne)
{
    // Sets up one database that exists and one path in an empty temporary folder that does not.
    const TempSQLiteDatabase database;
    const QString existing = database.Path();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("neu.db"));

    TDataLinkDlg dialog;
    dialog.show();
    auto *file = Child<QLineEdit>(dialog, "edtFile");
    auto *test = Child<QPushButton>(dialog, "btnTest");
    // The first question the dialog asks is answered No, and every box shown is recorded in Asked
    // instead of appearing.
    TMessageBoxAnswers answers({QMessageBox::No});

    file->setText(existing);
    test->click();
    EXPECT_EQ(dialog.lblTestResult()->text(), QString::fromUtf8(SuccessText));
    EXPECT_TRUE(answers.Asked.empty()) << "an existing file is not asked about";
    SaveScreenshot(&dialog, QStringLiteral("DataLinkDlgTestSucceeded.png"));
    file->setText(existing + QStringLiteral("x"));
    // Editing the file field clears the last result.
    EXPECT_EQ(dialog.lblTestResult()->text(), QString()) << "a changed field clears the result";

    // Declined: the file stays missing and the test says why; the question comes only once.
    file->setText(missing);
    EXPECT_FALSE(dialog.TestConnection());
    ASSERT_EQ(answers.Asked.size(), 1u);
    EXPECT_EQ(answers.Asked[0].Kind, TMessageBoxKind::mb_Question);
    EXPECT_EQ(answers.Asked[0].Text,
              QStringLiteral("Die Datei \"%1\" existiert nicht.\n\nSoll eine leere "
                             "SQLite-Datenbank unter diesem Namen angelegt werden?")
                  .arg(missing));
    EXPECT_EQ(answers.Asked[0].Buttons, QMessageBox::Yes | QMessageBox::No);
    const QString result = dialog.lblTestResult()->text();
    EXPECT_TRUE(result.startsWith(QString::fromUtf8(FailureText))) << result.toStdString();
    EXPECT_TRUE(result.contains(QStringLiteral("existiert nicht"))) << result.toStdString();
    EXPECT_FALSE(QFileInfo::exists(missing));
    SaveScreenshot(&dialog, QStringLiteral("DataLinkDlgTestFailed.png"));
    test->click();
    EXPECT_EQ(answers.Asked.size(), 1u);

    // Chosen in the file chooser and accepted: created, and the test then succeeds.
    const QString chosen = dir.filePath(QStringLiteral("gewählt.db"));
    // ChooseFile replaces the file chooser. It receives the current field text, and its return
    // value becomes the new path.
    dialog.ChooseFile = [&](QWidget *, const QString &current) {
        EXPECT_EQ(current, missing);
        return chosen;
    };
    // Choosing a path that does not exist asks again, this time about the new file, and Yes
    // creates an empty SQLite database there at once.
    answers.Queue(QMessageBox::Yes);
    Child<QPushButton>(dialog, "btnChooseFile")->click();
    EXPECT_EQ(file->text(), chosen);
    EXPECT_EQ(answers.Asked.size(), 2u);
    EXPECT_TRUE(QFileInfo::exists(chosen));
    EXPECT_TRUE(dialog.TestConnection());
    EXPECT_EQ(dialog.lblTestResult()->text(), QString::fromUtf8(SuccessText));
    // The created file now exists, so testing it asks nothing further.
    EXPECT_EQ(answers.Asked.size(), 2u);

    // Creating fails (no such folder): the dialog stays open and says so.
    file->setText(dir.filePath(QStringLiteral("fehlt/x.db")));
    answers.Queue(QMessageBox::Yes);
    // accept tries the connection, asks whether to create the file and fails to create it. The
    // dialog then stays open, with a message about the file in the result label.
    dialog.accept();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.lblTestResult()->text().startsWith(QStringLiteral("Die Datei \"")))
        << dialog.lblTestResult()->text().toStdString();
}

TEST(DataLinkDlg, OffersTheInstalledDataSourcesAndDriversAndConnectsThroughADriver)
{
    const TempSQLiteDatabase file;
    const QString database = file.Path();
    // The data source names the SQLite3 driver and a real database file.
    const TUserOdbcDataSources sources(
        "[Werk Nord]\nDriver=SQLite3\nDatabase=" + database.toLocal8Bit() + "\n");

    TDataLinkDlg dialog;
    dialog.show();
    auto *dataSources = Child<QComboBox>(dialog, "cmbDataSource");
    auto *drivers = Child<QComboBox>(dialog, "cmbDriver");

    // Both combos are filled from the ODBC configuration: the data source above, and the SQLite3
    // and PostgreSQL Unicode drivers.
    EXPECT_GE(dataSources->findText(QStringLiteral("Werk Nord")), 0);
    EXPECT_GE(drivers->findText(QStringLiteral("SQLite3")), 0);
    EXPECT_GE(drivers->findText(QStringLiteral("PostgreSQL Unicode")), 0);

    Child<QRadioButton>(dialog, "radOdbcDataSource")->click();
    dataSources->setCurrentIndex(dataSources->findText(QStringLiteral("Werk Nord")));
    // Picking a configured data source shows its driver and builds a string that names only the
    // data source.
    EXPECT_EQ(Child<QLabel>(dialog, "lblDataSourceInfo")->text(),
              QStringLiteral("Treiber: SQLite3"));
    EXPECT_EQ(dialog.ConnectionString(), QStringLiteral("Provider=MSDASQL;Data Source=Werk Nord"));
    // Not opened here: the SQLite ODBC driver leaks on every connection through a data source
    // (a plain C program shows it too), which fails the leak check of the sanitizer build. The
    // database layer's tests translate the string to "DSN=...".

    dataSources->setCurrentText(QStringLiteral("Nirgendwo"));
    EXPECT_EQ(Child<QLabel>(dialog, "lblDataSourceInfo")->text(),
              QStringLiteral("Diese Datenquelle ist auf diesem Rechner nicht eingerichtet."));
    EXPECT_FALSE(dialog.TestConnection());
    EXPECT_TRUE(dialog.lblTestResult()->text().startsWith(QString::fromUtf8(FailureText)));

    Child<QRadioButton>(dialog, "radOdbcDriver")->click();
    drivers->setCurrentIndex(drivers->findText(QStringLiteral("SQLite3")));
    Child<QPlainTextEdit>(dialog, "edtParameters")
        ->setPlainText(QStringLiteral("Database=") + database + QStringLiteral("\nNoCreat=1"));
    // The driver name is wrapped in braces, and each parameter line follows it as one
    // ';'-separated pair.
    EXPECT_EQ(dialog.ConnectionString(), QStringLiteral("Driver={SQLite3};Database=") + database +
                                             QStringLiteral(";NoCreat=1"));
    // Unlike the data-source path, the driver path is opened for real against the temporary file.
    EXPECT_TRUE(dialog.TestConnection()) << dialog.lblTestResult()->text().toStdString();
}

TEST(DataLinkDlg, PromptHookReturnsTheNewStringOrNothingWhenCancelled)
{
    QWidget owner;
    const QString initial = QStringLiteral("Provider=SQLite;User ID=anna;Data Source=alt.db");
    QStringList shown;
    QWidget *parent = nullptr;
    // OnNextModal runs the callback on the next TDataLinkDlg shown modally, so the test can read
    // and change the fields while PromptDataLink waits.
    OnNextModal<TDataLinkDlg>([&](TDataLinkDlg &dialog) {
        parent = dialog.parentWidget();
        shown << Child<QLineEdit>(dialog, "edtFile")->text()
              << Child<QLineEdit>(dialog, "edtUserID")->text();
        Child<QLineEdit>(dialog, "edtFile")->setText(QStringLiteral(":memory:"));
        Child<QPushButton>(dialog, "btnOK")->click();
    });
    // The dialog was filled from the initial string, with file and user shown. OK returns the
    // string rebuilt from the fields, keeping the user and changing only the data source, and the
    // dialog's parent is the given owner.
    EXPECT_EQ(PromptDataLink(&owner, initial),
              QStringLiteral("Provider=SQLite;User ID=anna;Data Source=:memory:"));
    EXPECT_EQ(shown, QStringList({"alt.db", "anna"}));
    EXPECT_EQ(parent, &owner);

    OnNextModal<TDataLinkDlg>([&](TDataLinkDlg &dialog) {
        Child<QLineEdit>(dialog, "edtFile")->setText(QStringLiteral("anders.db"));
        // Cancel discards the edit, so PromptDataLink returns no string at all rather than the
        // initial one.
        Child<QPushButton>(dialog, "btnCancel")->click();
    });
    EXPECT_EQ(PromptDataLink(&owner, initial), std::nullopt);
}
