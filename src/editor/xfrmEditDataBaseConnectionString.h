// The connection editor: a small modal window in which the user corrects the connection string of
// a database and the user name and password that go with it, after opening it failed.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

class TEditDBConnectionStringForm : public QDialog
{
    Q_OBJECT

public:
    explicit TEditDBConnectionStringForm(QWidget *parent = nullptr);

    QLineEdit *edtConnectionString() const { return m_edtConnectionString; }
    QLineEdit *edtUserID() const { return m_edtUserID; }
    QLineEdit *edtPassword() const { return m_edtPassword; }
    QPushButton *btnConnect() const { return m_btnConnect; }
    QPushButton *btnCancel() const { return m_btnCancel; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_edtConnectionString = nullptr;
    QLineEdit *m_edtUserID = nullptr;
    QLineEdit *m_edtPassword = nullptr;
    QPushButton *m_btnConnect = nullptr;
    QPushButton *m_btnCancel = nullptr;
};

// Shows the form modally with the three values. After "&Verbinden" the values become what the
// user entered, with a "User ID" and a "Password" typed into the connection string taken out of
// it (they fill the user name and password when those edits were left empty), and it returns
// true; otherwise the values stay as they were and it returns false.
bool EditConnectionString(TEditDBConnectionStringForm &form, QString &connectionString,
                          QString &userID, QString &password);

// The connection editor with its connection string read-only, so that only user name and
// password can be corrected (after a failed connection to a configuration database or to the
// target database of the configuration dialog).
bool EditConnectionCredentials(QWidget *parent, const QString &connectionString, QString &userID,
                               QString &password);
