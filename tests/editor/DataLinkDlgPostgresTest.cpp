// "Verbindung testen" against the PostgreSQL server of the test fixture.
#include "editor/DataLinkDlg.h"
#include "editor/DialogTestSupport.h"
#include "editor/ProgressTestSupport.h"
#include "support/TestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

// Runs TestConnection against one PostgreSQL server twice, once directly and once with the ODBC
// choice checked. Each round tries the right password and then a wrong one.
TEST(DataLinkDlgPostgres, TestingAServerUsesUserAndPasswordOnBothPaths)
{
    const std::optional<TPostgresTestServer> server = PostgresTestServer();
    // Without a configured server the test fails here rather than being skipped.
    ASSERT_TRUE(server);
    TMessageBoxAnswers answers;
    TDataLinkDlg dialog;
    dialog.show();
    const auto edit = [&](const char *name) {
        return dialog.findChild<QLineEdit *>(QString::fromLatin1(name));
    };
    dialog.findChild<QRadioButton *>(QStringLiteral("radPostgreSQL"))->click();
    edit("edtHost")->setText(server->Host);
    edit("edtPort")->setText(QString::number(server->Port));
    edit("edtDatabase")->setText(server->Database);
    edit("edtUserID")->setText(server->User);
    edit("edtPassword")->setText(server->Password);
    EXPECT_EQ(TDataLink::Parse(dialog.ConnectionString()).Kind, TDataLinkKind::dk_PostgreSQL);

    for (const bool viaOdbc : {false, true}) {
        dialog.findChild<QCheckBox *>(QStringLiteral("chkViaOdbc"))->setChecked(viaOdbc);
        EXPECT_TRUE(dialog.TestConnection())
            << viaOdbc << dialog.lblTestResult()->text().toStdString();
        // Appending one letter makes the password wrong. The failure is reported in the result
        // label, not in a message box, as the empty answer list at the end shows.
        edit("edtPassword")->setText(server->Password + QStringLiteral("x"));
        EXPECT_FALSE(dialog.TestConnection()) << viaOdbc;
        EXPECT_TRUE(dialog.lblTestResult()->text().startsWith(
            QStringLiteral("Die Verbindung konnte nicht hergestellt werden.")));
        if (viaOdbc)
            SaveScreenshot(&dialog, QStringLiteral("DataLinkDlgPostgreSQLRefused.png"));
        // Restoring the password lets the ODBC round start from a working connection.
        edit("edtPassword")->setText(server->Password);
    }
    EXPECT_TRUE(answers.Asked.empty());
}
