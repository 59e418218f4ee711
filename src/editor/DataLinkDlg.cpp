/*
 * A modal dialog that edits a connection string: a kind selector above one stacked page per kind,
 * free parameters, credentials, a connection test and a read-only, masked preview.
 * SetConnectionString parses with TDataLink::Parse and fills the widgets while m_Filling is set,
 * and DataLink reads them back. Every edit goes through FieldsChanged, which refreshes the preview
 * and clears an earlier test result. A missing SQLite file is offered for creation after a file is
 * chosen, before a test and on OK. PromptDataLink wraps all this and returns the new string, or
 * nothing when cancelled.
 */
#include "editor/DataLinkDlg.h"

#include "database/xDBCom.h"
#include "editor/DialogParts.h"
#include "editor/MessageBoxes.h"
#include "platform/ado/Ado.h"
#include "platform/ado/OdbcDirectory.h"
#include "platform/system/ExceptionText.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QTextDocument>
#include <QVBoxLayout>
#include <tuple>
#include <utility>

namespace {

// The number of TDataLinkKind values; radio button i, stacked page i and kind i share one index.
constexpr int KindCount = 4;

// Shows the wait cursor for its lifetime; the destructor restores it even when the connection
// attempt throws.
class TWaitCursor
{
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor &) = delete;
    TWaitCursor &operator=(const TWaitCursor &) = delete;
};

QString ChooseSQLiteFileWithDialog(QWidget *parent, const QString &current)
{
    // The chooser opens in the folder of the current file, or in its default folder when there is
    // no current file.
    QFileDialog dialog(parent, QObject::tr("SQLite-Datenbankdatei wählen"),
                       current.isEmpty() ? QString() : QFileInfo(current).absolutePath(),
                       QObject::tr("SQLite-Datenbanken (*.db *.db3 *.sqlite *.sqlite3);;"
                                   "Alle Dateien (*)"));
    // A save-style chooser also takes the name of a file that does not exist yet.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // Picking an existing database must not raise an overwrite question; nothing is written here.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setLabelText(QFileDialog::Accept, QObject::tr("&Auswählen"));
    dialog.setLabelText(QFileDialog::Reject, QObject::tr("Abbrechen"));
    if (!current.isEmpty())
        dialog.selectFile(current);
    // Cancelling returns an empty string, which ChooseSQLiteFile ignores.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void FillCombo(QComboBox *combo, const std::vector<TOdbcEntry> &entries)
{
    // The description is stored as item data so that DescriptionOf can read it back.
    for (const TOdbcEntry &entry : entries)
        combo->addItem(entry.Name, entry.Description);
}

// The description of the combo's entry that matches its text.
QString DescriptionOf(const QComboBox *combo)
{
    // findText uses exact matching, so a typed name that matches no entry gives an empty
    // description.
    const int index = combo->findText(combo->currentText());
    return index < 0 ? QString() : combo->itemData(index).toString();
}

} // namespace

TDataLinkDlg::TDataLinkDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("DataLinkDlg"));
    setWindowTitle(tr("Datenbankverbindung einrichten"));
    setModal(true);
    // The default chooser; ChooseSQLiteFile calls whatever ChooseFile holds at that moment.
    ChooseFile = ChooseSQLiteFileWithDialog;
    Build();
    FillOdbcLists();
    // An empty string parses to the SQLite kind with empty fields, so the dialog starts on the
    // first page with its preview filled.
    SetConnectionString(QString());
}

void TDataLinkDlg::Build()
{
    auto *kindBox = new QGroupBox(tr("Art der Datenbank"), this);
    auto *kindGrid = new QGridLayout(kindBox);
    auto *kinds = new QButtonGroup(this);
    // The order must follow TDataLinkKind, because DataLink casts the button id to the kind.
    const std::pair<const char *, QString> kindTexts[KindCount] = {
        {"radSQLiteFile", tr("&SQLite-Datenbankdatei")},
        {"radPostgreSQL", tr("&PostgreSQL-Server")},
        {"radOdbcDataSource", tr("ODBC-&Datenquelle (DSN)")},
        {"radOdbcDriver", tr("ODBC-T&reiber mit eigenen Parametern")}};
    for (int i = 0; i < KindCount; ++i) {
        auto *button = new QRadioButton(kindTexts[i].second, kindBox);
        button->setObjectName(QString::fromLatin1(kindTexts[i].first));
        kinds->addButton(button, i);
        // Two columns: row i/2, column i%2, so the third kind lands in row 1, column 0.
        kindGrid->addWidget(button, i / 2, i % 2);
        m_KindButtons[i] = button;
    }
    // idToggled also fires for the button being turned off; only the button turned on triggers the
    // update.
    connect(kinds, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            KindChanged();
    });

    // One page per kind, in the order of the kinds.
    m_Pages = new QStackedWidget(this);
    m_Pages->setObjectName(QStringLiteral("pnlPages"));

    auto *sqlitePage = new QWidget(m_Pages);
    m_edtFile = new QLineEdit(sqlitePage);
    m_edtFile->setObjectName(QStringLiteral("edtFile"));
    auto *choose = new QPushButton(QStringLiteral("..."), sqlitePage);
    choose->setObjectName(QStringLiteral("btnChooseFile"));
    choose->setToolTip(tr("Datei auswählen"));
    // The button is just wide enough for its dots plus 24 pixels of margin.
    choose->setFixedWidth(choose->fontMetrics().horizontalAdvance(QStringLiteral("...")) + 24);
    connect(choose, &QPushButton::clicked, this, &TDataLinkDlg::ChooseSQLiteFile);
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(m_edtFile, 1);
    fileRow->addWidget(choose);
    auto *sqliteForm = new QFormLayout(sqlitePage);
    auto *fileLabel = new QLabel(tr("Dat&ei:"), sqlitePage);
    fileLabel->setBuddy(m_edtFile);
    sqliteForm->addRow(fileLabel, fileRow);
    auto *sqliteHint = new QLabel(
        tr("Eine Datei, die es noch nicht gibt, kann als leere Datenbank angelegt werden."),
        sqlitePage);
    sqliteHint->setWordWrap(true);
    sqliteForm->addRow(sqliteHint);
    m_Pages->addWidget(sqlitePage);

    auto *serverPage = new QWidget(m_Pages);
    m_edtHost = new QLineEdit(serverPage);
    m_edtHost->setObjectName(QStringLiteral("edtHost"));
    m_edtHost->setPlaceholderText(QStringLiteral("localhost"));
    m_edtPort = new QLineEdit(serverPage);
    m_edtPort->setObjectName(QStringLiteral("edtPort"));
    m_edtPort->setPlaceholderText(QStringLiteral("5432"));
    // Only 1 to 65535 can be typed; an empty port is still possible, and the port is then left out
    // of the string.
    m_edtPort->setValidator(new QIntValidator(1, 65535, m_edtPort));
    m_edtPort->setMaximumWidth(m_edtPort->fontMetrics().horizontalAdvance(u'0') * 8 + 16);
    m_edtDatabase = new QLineEdit(serverPage);
    m_edtDatabase->setObjectName(QStringLiteral("edtDatabase"));
    auto *serverForm = new QFormLayout(serverPage);
    serverForm->addRow(tr("Ser&ver:"), m_edtHost);
    serverForm->addRow(tr("P&ort:"), m_edtPort);
    serverForm->addRow(tr("Daten&bank:"), m_edtDatabase);
    m_Pages->addWidget(serverPage);

    // A data source or a driver: a list of what is installed that also takes a typed name, and
    // a line about the entry chosen.
    const auto addListPage = [this](const char *comboName, const QString &caption,
                                    const char *infoName) {
        auto *page = new QWidget(m_Pages);
        auto *combo = new QComboBox(page);
        combo->setObjectName(QString::fromLatin1(comboName));
        combo->setEditable(true);
        // A typed name stays in the edit line and is not added to the list of installed entries.
        combo->setInsertPolicy(QComboBox::NoInsert);
        auto *info = new QLabel(page);
        info->setObjectName(QString::fromLatin1(infoName));
        info->setWordWrap(true);
        auto *form = new QFormLayout(page);
        form->addRow(caption, combo);
        form->addRow(info);
        m_Pages->addWidget(page);
        return std::pair(combo, info);
    };
    QLabel *dsnInfo = nullptr;
    QLabel *driverInfo = nullptr;
    // The data source page is added before the driver page, matching the order of
    // dk_OdbcDataSource and dk_OdbcDriver.
    std::tie(m_cmbDataSource, dsnInfo) =
        addListPage("cmbDataSource", tr("Daten&quelle:"), "lblDataSourceInfo");
    std::tie(m_cmbDriver, driverInfo) = addListPage("cmbDriver", tr("Tre&iber:"), "lblDriverInfo");

    m_chkViaOdbc = new QCheckBox(tr("&Über den ODBC-Treiber verbinden"), this);
    m_chkViaOdbc->setObjectName(QStringLiteral("chkViaOdbc"));
    auto *connectionBox = new QGroupBox(tr("Verbindung"), this);
    auto *connectionLayout = new QVBoxLayout(connectionBox);
    connectionLayout->addWidget(m_Pages);
    connectionLayout->addWidget(m_chkViaOdbc);

    m_edtParameters = new QPlainTextEdit(this);
    m_edtParameters->setObjectName(QStringLiteral("edtParameters"));
    m_edtParameters->setTabChangesFocus(true);
    m_edtParameters->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Four text lines plus the document margins, the frame and room for the horizontal scroll bar
    // that NoWrap can bring.
    m_edtParameters->setFixedHeight(m_edtParameters->fontMetrics().lineSpacing() * 4 +
                                    int(2 * m_edtParameters->document()->documentMargin()) +
                                    2 * m_edtParameters->frameWidth() +
                                    m_edtParameters->horizontalScrollBar()->sizeHint().height());
    auto *parametersLabel =
        new QLabel(tr("&Weitere Parameter (je Zeile einer, Schlüssel=Wert):"), this);
    parametersLabel->setBuddy(m_edtParameters);

    auto *loginBox = new QGroupBox(tr("Anmeldung"), this);
    m_edtUserID = new QLineEdit(loginBox);
    m_edtUserID->setObjectName(QStringLiteral("edtUserID"));
    m_edtPassword = new QLineEdit(loginBox);
    m_edtPassword->setObjectName(QStringLiteral("edtPassword"));
    m_edtPassword->setEchoMode(QLineEdit::Password);
    auto *loginForm = new QFormLayout(loginBox);
    loginForm->addRow(tr("Benutzer&name:"), m_edtUserID);
    loginForm->addRow(tr("P&asswort:"), m_edtPassword);

    m_btnTest = new QPushButton(tr("Verbindung &testen"), this);
    m_btnTest->setObjectName(QStringLiteral("btnTest"));
    // Not auto-default, so focusing the button does not make Enter start a test.
    m_btnTest->setAutoDefault(false);
    connect(m_btnTest, &QPushButton::clicked, this, [this] { TestConnection(); });
    m_lblTestIcon = new QLabel(this);
    m_lblTestIcon->setObjectName(QStringLiteral("lblTestIcon"));
    m_lblTestIcon->setFixedSize(16, 16);
    m_lblTestResult = new QLabel(this);
    m_lblTestResult->setObjectName(QStringLiteral("lblTestResult"));
    m_lblTestResult->setWordWrap(true);
    m_lblTestResult->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *testRow = new QHBoxLayout;
    testRow->addWidget(m_btnTest, 0, Qt::AlignTop);
    testRow->addWidget(m_lblTestIcon, 0, Qt::AlignTop);
    testRow->addWidget(m_lblTestResult, 1);

    m_edtPreview = new QLineEdit(this);
    m_edtPreview->setObjectName(QStringLiteral("edtPreview"));
    m_edtPreview->setReadOnly(true);
    auto *previewLabel = new QLabel(tr("Verbindungszeichenfolge:"), this);

    const TDialogButtons buttons =
        CreateDialogButtons(this, tr("OK"), QStringLiteral("btnOK"), tr("Abbrechen"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(kindBox);
    layout->addWidget(connectionBox);
    layout->addWidget(parametersLabel);
    layout->addWidget(m_edtParameters);
    layout->addWidget(loginBox);
    layout->addLayout(testRow);
    layout->addWidget(previewLabel);
    layout->addWidget(m_edtPreview);
    layout->addStretch(1);
    layout->addLayout(buttons.Row);
    // The width starts at 560; the height is what the layout asks for.
    resize(560, sizeHint().height());

    const auto changed = [this] { FieldsChanged(); };
    for (QLineEdit *edit :
         {m_edtFile, m_edtHost, m_edtPort, m_edtDatabase, m_edtUserID, m_edtPassword})
        connect(edit, &QLineEdit::textChanged, this, changed);
    connect(m_cmbDataSource, &QComboBox::currentTextChanged, this, [this, dsnInfo] {
        const QString name = m_cmbDataSource->currentText().trimmed();
        // The name is trimmed before the lookup. An installed entry shows its driver; an unknown
        // typed name, an empty list or an empty field each get their own line.
        if (m_cmbDataSource->findText(name) >= 0)
            dsnInfo->setText(tr("Treiber: %1").arg(DescriptionOf(m_cmbDataSource)));
        else if (!name.isEmpty())
            dsnInfo->setText(tr("Diese Datenquelle ist auf diesem Rechner nicht eingerichtet."));
        else if (m_cmbDataSource->count() == 0)
            dsnInfo->setText(tr("Es sind keine ODBC-Datenquellen eingerichtet."));
        else
            dsnInfo->clear();
        FieldsChanged();
    });
    connect(m_cmbDriver, &QComboBox::currentTextChanged, this, [this, driverInfo] {
        const QString description = DescriptionOf(m_cmbDriver);
        driverInfo->setText(
            (description.isEmpty() ? QString() : description + QStringLiteral("\n")) +
            tr("Die Angaben des Treibers gehören unter „Weitere Parameter“, "
               "z. B. Database=... oder Server=..."));
        FieldsChanged();
    });
    connect(m_chkViaOdbc, &QCheckBox::toggled, this, changed);
    connect(m_edtParameters, &QPlainTextEdit::textChanged, this, changed);
}

void TDataLinkDlg::FillOdbcLists()
{
    // Without a driver manager the lists stay empty; names can still be typed.
    try {
        // Each list has its own try, so a failing data source query still leaves the driver list.
        FillCombo(m_cmbDataSource, OdbcDataSources());
    } catch (...) {
    }
    try {
        FillCombo(m_cmbDriver, OdbcDrivers());
    } catch (...) {
    }
}

void TDataLinkDlg::SetConnectionString(const QString &connectionString)
{
    const TDataLink link = TDataLink::Parse(connectionString);
    // While the flag is set, FieldsChanged ignores the signals these assignments send. The single
    // KindChanged at the end then builds the preview once from the complete state.
    m_Filling = true;
    m_KindButtons[int(link.Kind)]->setChecked(true);
    m_edtFile->setText(link.File);
    m_edtHost->setText(link.Host);
    m_edtPort->setText(link.Port);
    m_edtDatabase->setText(link.Database);
    m_cmbDataSource->setCurrentText(link.DataSourceName);
    m_cmbDriver->setCurrentText(link.Driver);
    m_chkViaOdbc->setChecked(link.ViaOdbc);
    m_edtParameters->setPlainText(link.Parameters.join(u'\n'));
    m_edtUserID->setText(link.UserID);
    m_edtPassword->setText(link.Password);
    // A new string forgets an earlier refusal, so the creation question is asked again.
    m_DeclinedFile.clear();
    m_Filling = false;
    KindChanged();
}

TDataLink TDataLinkDlg::DataLink() const
{
    TDataLink link;
    // The button group allows at most one checked button; with none checked the kind stays SQLite.
    for (int i = 0; i < KindCount; ++i)
        if (m_KindButtons[i]->isChecked())
            link.Kind = TDataLinkKind(i);
    link.File = m_edtFile->text().trimmed();
    link.Host = m_edtHost->text().trimmed();
    link.Port = m_edtPort->text().trimmed();
    link.Database = m_edtDatabase->text().trimmed();
    link.DataSourceName = m_cmbDataSource->currentText().trimmed();
    link.Driver = m_cmbDriver->currentText().trimmed();
    link.ViaOdbc = m_chkViaOdbc->isChecked();
    // Parameter lines are trimmed and blank lines dropped, while user and password are kept
    // exactly as typed.
    for (const QString &line : m_edtParameters->toPlainText().split(u'\n', Qt::SkipEmptyParts))
        if (!line.trimmed().isEmpty())
            link.Parameters << line.trimmed();
    link.UserID = m_edtUserID->text();
    link.Password = m_edtPassword->text();
    return link;
}

void TDataLinkDlg::KindChanged()
{
    const TDataLinkKind kind = DataLink().Kind;
    m_Pages->setCurrentIndex(int(kind));
    // The ODBC switch is shown only for the two kinds that ConnectionString writes it for.
    m_chkViaOdbc->setVisible(kind == TDataLinkKind::dk_SQLiteFile ||
                             kind == TDataLinkKind::dk_PostgreSQL);
    FieldsChanged();
}

void TDataLinkDlg::FieldsChanged()
{
    if (m_Filling)
        return;
    // The preview is passed through MaskConnectionString before it is shown.
    m_edtPreview->setText(MaskConnectionString(ConnectionString()));
    m_edtPreview->setToolTip(m_edtPreview->text());
    // The cursor goes to the start so the beginning of a long string stays in view.
    m_edtPreview->setCursorPosition(0);
    // A result of other settings would mislead.
    m_lblTestIcon->clear();
    m_lblTestResult->clear();
}

void TDataLinkDlg::ChooseSQLiteFile()
{
    // Without a chooser, nothing happens.
    const QString path = ChooseFile ? ChooseFile(this, m_edtFile->text()) : QString();
    if (path.isEmpty())
        return;
    m_edtFile->setText(QDir::toNativeSeparators(path));
    // The new name is offered for creation right after choosing.
    OfferToCreateFile();
}

bool TDataLinkDlg::OfferToCreateFile()
{
    // Returns false only when creation was tried and failed; true tells the caller to go on.
    TDataLink file = DataLink();
    if (file.Kind != TDataLinkKind::dk_SQLiteFile || file.File.isEmpty())
        return true;
    // The path is resolved with SQLiteDatabaseFile from the built string and an empty base folder;
    // an empty result skips the offer.
    const QString path = SQLiteDatabaseFile(file.ConnectionString(), QString());
    // An existing file, or a path already refused in this dialog, goes on without a question.
    if (path.isEmpty() || QFileInfo::exists(path) || path == m_DeclinedFile)
        return true;
    if (ShowMessageBox(this, TMessageBoxKind::mb_Question,
                       tr("Die Datei \"%1\" existiert nicht.\n\nSoll eine leere "
                          "SQLite-Datenbank unter diesem Namen angelegt werden?")
                           .arg(QDir::toNativeSeparators(path)),
                       QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) {
        // Refusing is not a failure: the caller goes on, and the question is not repeated for this
        // path.
        m_DeclinedFile = path;
        return true;
    }
    try {
        // The file is created through an open with CreateMissingFile set, using the resolved path
        // and no credentials, and is closed again at once.
        file.File = path;
        file.UserID.clear();
        file.Password.clear();
        TADOConnection connection;
        connection.CreateMissingFile = true;
        connection.Open(file.ConnectionString(), QString(), QString());
        connection.Close();
        return true;
    } catch (...) {
        // The failure is shown in the test result area of the dialog.
        ShowTestResult(false, tr("Die Datei \"%1\" konnte nicht angelegt werden.\n\nMeldung: %2")
                                  .arg(QDir::toNativeSeparators(path), CurrentExceptionText()));
        return false;
    }
}

bool TDataLinkDlg::TestConnection()
{
    // A failed creation ends the test; a refused one still runs the test.
    if (!OfferToCreateFile())
        return false;
    try {
        const TWaitCursor wait;
        // As the callers do it: user and password leave the string and travel apart.
        TDataBaseController controller;
        controller.SetConnectionString(ConnectionString());
        controller.Open();
        // Only opening is tested; nothing is read.
        controller.Close();
    } catch (...) {
        ShowTestResult(false, tr("Die Verbindung konnte nicht hergestellt werden.\n\nMeldung: %1")
                                  .arg(CurrentExceptionText()));
        return false;
    }
    ShowTestResult(true, tr("Die Verbindung zur Datenbank wurde erfolgreich hergestellt."));
    return true;
}

void TDataLinkDlg::ShowTestResult(bool success, const QString &text)
{
    const QIcon icon = style()->standardIcon(success ? QStyle::SP_DialogApplyButton
                                                     : QStyle::SP_MessageBoxCritical);
    m_lblTestIcon->setPixmap(icon.pixmap(16, 16));
    m_lblTestResult->setText(text);
    QPalette palette = m_lblTestResult->palette();
    palette.setColor(QPalette::WindowText,
                     success ? QColor(0x1e, 0x7b, 0x34) : QColor(0xb0, 0x20, 0x20));
    m_lblTestResult->setPalette(palette);
    // A wrapped label's height depends on its width, which the minimum size does not follow:
    // grow the dialog so that the other rows keep their height.
    layout()->activate();
    // Example: when a long error message wraps to four lines, the dialog grows by their height.
    const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                     : layout()->totalMinimumSize().height();
    // The dialog only grows here and never shrinks.
    if (height() < needed)
        resize(width(), needed);
}

void TDataLinkDlg::accept()
{
    const TDataLink link = DataLink();
    // Callers cut "User ID" and "Password" out at the next ";", so a value cannot hold one.
    if (link.UserID.contains(u';') || link.Password.contains(u';')) {
        ShowMessageBox(this, TMessageBoxKind::mb_Error,
                       tr("Benutzername und Passwort dürfen kein Semikolon (;) enthalten."));
        return;
    }
    // The creation offer also runs on OK; a failed creation keeps the dialog open.
    if (!OfferToCreateFile())
        return;
    QDialog::accept();
}

std::optional<QString> PromptDataLink(QObject *owner, const QString &initialConnectionString)
{
    // An owner that is not a widget gives a dialog without a parent.
    TDataLinkDlg dialog(qobject_cast<QWidget *>(owner));
    dialog.SetConnectionString(initialConnectionString);
    const TModalCursor cursor;
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The returned string is built from the fields, not taken from the masked preview.
    return dialog.ConnectionString();
}
