// The connection editor shown after a failed connection.
#include "editor/DialogTestSupport.h"
#include "editor/ProgressTestSupport.h"
#include "editor/xfrmEditDataBaseConnectionString.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

TEST(EditDBConnectionStringForm, ShowsItsTextsAtItsFixedSize)
{
    QWidget owner;
    // The owner sits near the screen corner, so centring on the owner would be told apart from
    // centring on the screen.
    owner.setGeometry(10, 10, 200, 100);
    TEditDBConnectionStringForm form(&owner);
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Datenbankverbindung"));
    EXPECT_EQ(form.size(), QSize(501, 207));
    // Equal minimum and maximum sizes mean the dialog cannot be resized.
    EXPECT_EQ(form.minimumSize(), form.maximumSize()) << "dialog border, not resizable";
    const auto *panel = form.findChild<QGroupBox *>(QStringLiteral("pnlConnection"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->title(), QStringLiteral("Verbindungseigenschaften ändern..."));
    // Labels without text are skipped, and sorting makes the comparison independent of creation
    // order.
    QStringList captions;
    for (const QLabel *label : form.findChildren<QLabel *>())
        if (!label->text().isEmpty())
            captions << label->text();
    captions.sort();
    EXPECT_EQ(captions, QStringList({"Benutzername:", "Passwort:", "Verbindungszeichenfolge:"}));
    const auto *picture = form.findChild<QLabel *>(QStringLiteral("imgConnection"));
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->size(), QSize(24, 24));
    EXPECT_FALSE(picture->pixmap().isNull());
    EXPECT_EQ(form.edtPassword()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.btnConnect()->text(), QStringLiteral("&Verbinden"));
    EXPECT_TRUE(form.btnConnect()->isDefault());
    EXPECT_EQ(form.btnCancel()->text(), QStringLiteral("&Abbrechen"));

    form.edtConnectionString()->setText(QStringLiteral("Provider=PostgreSQL;Data Source="
                                                       "db.example:5432;Initial Catalog=anlage"));
    form.edtUserID()->setText(QStringLiteral("writer"));
    form.edtPassword()->setText(QStringLiteral("geheim"));
    form.show();
    const QRect screen = form.screen()->availableGeometry();
    // A Manhattan distance of up to 2 pixels allows for rounding of the frame centre.
    EXPECT_LE((form.frameGeometry().center() - screen.center()).manhattanLength(), 2)
        << "centred on the screen, not on the owner";
    // The string edit being wider than the user edit shows it spans the row rather than sharing it
    // with a caption column.
    EXPECT_TRUE(form.edtConnectionString()->width() > form.edtUserID()->width())
        << "the connection string uses the full width";
    SaveScreenshot(&form, QStringLiteral("EditDBConnectionStringForm.png"));
}

// On Connect, user and password are cut out of the typed string. The edits take precedence, and
// the string's own values are used only where an edit is empty. On Cancel, all three references
// keep the values they came in with.
TEST(EditDBConnectionStringForm, EditConnectionStringReturnsWhatTheUserConfirmed)
{
    struct TCase
    {
        const char *TypedString;
        const char *TypedUser;
        const char *TypedPassword;
        bool Connect;
        const char *String; // after the call
        const char *User;
        const char *Password;
    };
    // First case traced: the string holds User ID=anna;Password=geheim and both edits are empty.
    // The result is "Provider=SQLite;Data Source=a.db" with anna and geheim. In the fourth case an
    // empty string stays empty, and only the user is returned.
    const TCase cases[] = {
        // User and password typed into the string, edits left empty: taken out of the string.
        {"Provider=SQLite;User ID=anna;Password=geheim;Data Source=a.db", "", "", true,
         "Provider=SQLite;Data Source=a.db", "anna", "geheim"},
        // The edits win; the string loses both parts all the same.
        {"Provider=SQLite;User ID=anna;Password=geheim;Data Source=a.db", "bert", "neu", true,
         "Provider=SQLite;Data Source=a.db", "bert", "neu"},
        {"Provider=SQLite;Data Source=b.db", "", "", true, "Provider=SQLite;Data Source=b.db", "",
         ""},
        {"", "carl", "", true, "", "carl", ""},
        // Cancelled: everything stays as it was given.
        {"Provider=SQLite;User ID=x;Data Source=b.db", "y", "z", false,
         "Provider=SQLite;Data Source=old.db", "old", "alt"},
    };
    for (const TCase &c : cases) {
        TEditDBConnectionStringForm form;
        QString connectionString = QStringLiteral("Provider=SQLite;Data Source=old.db");
        QString user = QStringLiteral("old");
        QString password = QStringLiteral("alt");
        QStringList shown;
        // The handler acts as the user inside the modal dialog that EditConnectionString opens. It
        // records the initial contents, types the case's values and presses one button.
        OnNextModal<TEditDBConnectionStringForm>([&](TEditDBConnectionStringForm &seen) {
            shown << seen.edtConnectionString()->text() << seen.edtUserID()->text()
                  << seen.edtPassword()->text();
            seen.edtConnectionString()->setText(QString::fromUtf8(c.TypedString));
            seen.edtUserID()->setText(QString::fromUtf8(c.TypedUser));
            seen.edtPassword()->setText(QString::fromUtf8(c.TypedPassword));
            (c.Connect ? seen.btnConnect() : seen.btnCancel())->click();
        });
        EXPECT_EQ(EditConnectionString(form, connectionString, user, password), c.Connect)
            << c.TypedString;
        // The dialog always opens with the incoming values, whatever the case types afterwards.
        EXPECT_EQ(shown, QStringList({"Provider=SQLite;Data Source=old.db", "old", "alt"}));
        EXPECT_EQ(connectionString, QString::fromUtf8(c.String)) << c.TypedString;
        EXPECT_EQ(user, QString::fromUtf8(c.User)) << c.TypedString;
        EXPECT_EQ(password, QString::fromUtf8(c.Password)) << c.TypedString;
    }
}

// The string edit is disabled, the owner becomes the parent, and the wait cursor gives way to an
// arrow while input is awaited. A cleared password edit returns an empty password.
TEST(EditDBConnectionStringForm, CredentialsOnlyKeepsTheConnectionStringReadOnly)
{
    QWidget owner;
    QString user = QStringLiteral("old");
    QString password = QStringLiteral("alt");
    bool disabled = false;
    QWidget *parent = nullptr;
    Qt::CursorShape cursor = Qt::WaitCursor;
    // As while a document loads at start-up.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    OnNextModal<TEditDBConnectionStringForm>([&](TEditDBConnectionStringForm &seen) {
        cursor = QApplication::overrideCursor()->shape();
        disabled = !seen.edtConnectionString()->isEnabled();
        parent = seen.parentWidget();
        seen.edtUserID()->setText(QStringLiteral("neu"));
        seen.edtPassword()->clear();
        SaveScreenshot(&seen, QStringLiteral("EditDBConnectionStringFormCredentials.png"));
        seen.btnConnect()->click();
    });
    EXPECT_TRUE(EditConnectionCredentials(
        &owner, QStringLiteral("Provider=SQLite;Data Source=a.db"), user, password));
    EXPECT_EQ(cursor, Qt::ArrowCursor) << "no hourglass over a window that waits for input";
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    // The wait cursor is back after the dialog closes, so the arrow was only pushed for the
    // dialog's lifetime.
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QApplication::restoreOverrideCursor();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(disabled);
    EXPECT_EQ(parent, &owner);
    EXPECT_EQ(user, QStringLiteral("neu"));
    EXPECT_EQ(password, QString()) << "an emptied password edit gives an empty password";
}
