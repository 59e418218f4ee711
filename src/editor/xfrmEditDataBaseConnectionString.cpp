/*
 * Builds the modal connection editor and runs it. The constructor lays out a group box and fixes
 * the window's size. The box holds a drawn picture, the connection string edit, and the user and
 * password edits side by side, over a button row. Each time the window is shown, showEvent scrolls
 * the string to its start and centres the window on a screen. EditConnectionString fills the three
 * edits and runs the dialog under a TModalCursor. On acceptance it splits any "User ID" and
 * "Password" out of the typed string, and the separate edits win when they are not empty.
 * EditConnectionCredentials runs the same path with the string edit disabled and the stripped
 * string thrown away.
 */
#include "editor/xfrmEditDataBaseConnectionString.h"

#include "database/xDBCom.h"
#include "editor/DialogParts.h"
#include "editor/MessageBoxes.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// A database drum with a plug: the window's picture, drawn so it needs no image file.
QPixmap ConnectionPicture(qreal ratio)
{
    // Allocated in device pixels and tagged with the ratio, so it draws at 24 logical pixels but
    // stays sharp on scaled screens; for example, ratio 2 gives a 48×48 pixmap.
    QPixmap pixmap(QSize(24, 24) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor body(0x3a, 0x6e, 0xa5);
    const QColor top(0x8c, 0xb8, 0xe6);
    painter.setPen(QPen(body.darker(140), 1));
    painter.setBrush(body);
    // The drum body is an outlined rectangle plus the bottom ellipse, both in the body colour.
    painter.drawRect(QRectF(2.5, 5, 15, 13));
    painter.drawEllipse(QRectF(2.5, 14, 15, 6));
    painter.setPen(Qt::NoPen);
    // The body is filled again without a pen, one pixel inside, to hide the upper half of the
    // bottom ellipse's outline that lies within the body.
    painter.drawRect(QRectF(3, 5, 14, 12));
    painter.setPen(QPen(body.darker(140), 1));
    painter.setBrush(top);
    // The lid comes last so that it overlaps the body's top edge.
    painter.drawEllipse(QRectF(2.5, 2, 15, 6));
    // the plug
    painter.setPen(QPen(QColor(0x30, 0x30, 0x30), 1.5));
    painter.drawLine(QPointF(17, 16), QPointF(20, 16));
    painter.setBrush(QColor(0xe0, 0xa0, 0x20));
    // The plug's head sits at the end of the short cable line, past the drum's right side.
    painter.drawRoundedRect(QRectF(19.5, 12.5, 4, 7), 1, 1);
    return pixmap;
}

// A caption tied to buddy, so that a shortcut in its text moves the focus to that edit.
QLabel *Caption(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

// Takes key out of text (when it is there) and gives its value.
QString TakeParameter(const QString &key, QString &text)
{
    // An empty text or an absent key yields an empty value and leaves text untouched; the value is
    // read before the key is deleted, because deleting first would lose it.
    if (text.isEmpty() || !ContainsConnectionParameter(key, text))
        return QString();
    const QString value = ExtractConnectionParameter(key, text);
    DeleteConnectionParameter(key, text);
    return value;
}

} // namespace

TEditDBConnectionStringForm::TEditDBConnectionStringForm(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName(QStringLiteral("EditDBConnectionStringForm"));
    setWindowTitle(tr("Datenbankverbindung"));
    setModal(true);

    auto *panel = new QGroupBox(tr("Verbindungseigenschaften ändern..."), this);
    panel->setObjectName(QStringLiteral("pnlConnection"));
    auto *picture = new QLabel(panel);
    picture->setObjectName(QStringLiteral("imgConnection"));
    picture->setPixmap(ConnectionPicture(devicePixelRatioF()));
    picture->setFixedSize(24, 24);

    m_edtConnectionString = new QLineEdit(panel);
    m_edtConnectionString->setObjectName(QStringLiteral("edtConnectionString"));
    m_edtUserID = new QLineEdit(panel);
    m_edtUserID->setObjectName(QStringLiteral("edtUserID"));
    m_edtPassword = new QLineEdit(panel);
    m_edtPassword->setObjectName(QStringLiteral("edtPassword"));
    m_edtPassword->setEchoMode(QLineEdit::Password);
    m_edtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));

    auto *grid = new QGridLayout(panel);
    grid->setHorizontalSpacing(12);
    // The picture spans all four rows of column 0, pinned to the top. The string caption and edit
    // span both text columns, and user and password sit side by side below them.
    grid->addWidget(picture, 0, 0, 4, 1, Qt::AlignTop);
    grid->addWidget(Caption(tr("Verbindungszeichenfolge:"), m_edtConnectionString, panel), 0, 1, 1,
                    2);
    grid->addWidget(m_edtConnectionString, 1, 1, 1, 2);
    grid->addWidget(Caption(tr("Benutzername:"), m_edtUserID, panel), 2, 1);
    grid->addWidget(Caption(tr("Passwort:"), m_edtPassword, panel), 2, 2);
    grid->addWidget(m_edtUserID, 3, 1);
    grid->addWidget(m_edtPassword, 3, 2);
    // Both text columns share extra width equally, and the empty row 4 takes the extra height, so
    // the fields stay packed at the top.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(4, 1);

    const TDialogButtons buttons =
        CreateDialogButtons(this, tr("&Verbinden"), QStringLiteral("btnConnect"), tr("&Abbrechen"));
    m_btnConnect = buttons.Accept;
    m_btnCancel = buttons.Reject;
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(panel, 1);
    layout->addLayout(buttons.Row);

    // The nominal size, larger only when the font needs it; never resizable.
    layout->activate();
    // activate() runs first so that sizeHint reflects the laid-out widgets; for example, a hint of
    // 480×230 becomes 501×230.
    setFixedSize(layout->sizeHint().expandedTo(QSize(501, 207)));
}

void TEditDBConnectionStringForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The start of a long connection string names the provider: show that part.
    m_edtConnectionString->setCursorPosition(0);
    // Centres on the parent's screen when there is a parent, else on the dialog's own screen,
    // falling back to the primary one; with no screen at all the position stays as it was.
    const QScreen *screen = parentWidget() ? parentWidget()->screen() : this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        // frameGeometry includes the title bar, so the whole window, not only its client area,
        // ends up centred.
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

bool EditConnectionString(TEditDBConnectionStringForm &form, QString &connectionString,
                          QString &userID, QString &password)
{
    form.edtConnectionString()->setText(connectionString);
    form.edtUserID()->setText(userID);
    form.edtPassword()->setText(password);
    {
        // Held only while exec runs: the inner block ends it before the results are read.
        const TModalCursor cursor;
        // A rejection returns before any of the three outputs is touched.
        if (form.exec() != QDialog::Accepted)
            return false;
    }
    // Both keys are taken from a copy of the edit's text, and connectionString gets whatever
    // DeleteConnectionParameter leaves.
    QString text = form.edtConnectionString()->text();
    const QString userInString = TakeParameter(QStringLiteral("User ID"), text);
    const QString passwordInString = TakeParameter(QStringLiteral("Password"), text);
    connectionString = text;
    const QString user = form.edtUserID()->text();
    const QString pwd = form.edtPassword()->text();
    // A non-empty edit beats the value found in the string; when both are empty, the output is
    // empty.
    userID = user.isEmpty() ? userInString : user;
    password = pwd.isEmpty() ? passwordInString : pwd;
    return true;
}

bool EditConnectionCredentials(QWidget *parent, const QString &connectionString, QString &userID,
                               QString &password)
{
    // The form lives on the stack for this one run.
    TEditDBConnectionStringForm form(parent);
    form.edtConnectionString()->setEnabled(false);
    // The stripped string goes into a local copy, so the caller's connection string is never
    // written.
    QString unchanged = connectionString;
    return EditConnectionString(form, unchanged, userID, password);
}
