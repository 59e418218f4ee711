// The data link dialog: lets the user build a connection string for what the database layer
// understands (an SQLite file, a PostgreSQL server, an ODBC data source, any ODBC driver with its
// own parameters), with user name and password, and try it out before taking it.
#pragma once

#include "editor/DataLink.h"

#include <QDialog>
#include <functional>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

class TDataLinkDlg : public QDialog
{
    Q_OBJECT

public:
    explicit TDataLinkDlg(QWidget *parent = nullptr);

    // Fills the fields from a connection string (an empty one: an SQLite file).
    void SetConnectionString(const QString &connectionString);
    // What the fields say, user name and password included.
    QString ConnectionString() const { return DataLink().ConnectionString(); }
    TDataLink DataLink() const;

    // Opens the connection as the callers will (user and password apart) and shows what
    // happened below the button; offers to create a missing SQLite file first. True when the
    // connection could be opened.
    bool TestConnection();

    // The file chooser behind "..." (a save-style chooser that also takes a new name); returns
    // the chosen path, empty when cancelled. Replaceable so tests need no modal chooser.
    std::function<QString(QWidget *parent, const QString &current)> ChooseFile;

    QLabel *lblTestResult() const { return m_lblTestResult; }

    // Refuses a user name or password with ";" and offers to create a missing SQLite file
    // before closing.
    void accept() override;

private:
    void Build();
    void FillOdbcLists();
    void KindChanged();
    void FieldsChanged();
    void ChooseSQLiteFile();
    void ShowTestResult(bool success, const QString &text);
    // When the SQLite file of the fields does not exist, asks whether to create it (once per
    // file) and does so. False when creating was wanted but failed.
    bool OfferToCreateFile();

    QAbstractButton *m_KindButtons[4] = {};
    QStackedWidget *m_Pages = nullptr;
    QLineEdit *m_edtFile = nullptr;
    QLineEdit *m_edtHost = nullptr;
    QLineEdit *m_edtPort = nullptr;
    QLineEdit *m_edtDatabase = nullptr;
    QComboBox *m_cmbDataSource = nullptr;
    QComboBox *m_cmbDriver = nullptr;
    QCheckBox *m_chkViaOdbc = nullptr;
    QPlainTextEdit *m_edtParameters = nullptr;
    QLineEdit *m_edtUserID = nullptr;
    QLineEdit *m_edtPassword = nullptr;
    QLineEdit *m_edtPreview = nullptr;
    QPushButton *m_btnTest = nullptr;
    QLabel *m_lblTestIcon = nullptr;
    QLabel *m_lblTestResult = nullptr;
    QString m_DeclinedFile; // the missing file the user did not want created
    bool m_Filling = false;
};

// The dialog modally, parented to owner when it is a widget: the new connection string, or
// nothing when the user cancelled. Installed as the core's prompt hook by the application.
std::optional<QString> PromptDataLink(QObject *owner, const QString &initialConnectionString);
