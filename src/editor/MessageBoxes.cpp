/*
 * Routes every message box through one function. A handler installed with SetMessageBoxHandler
 * answers in its place; otherwise a modal QMessageBox with the application title and translatable
 * captions is shown. TModalCursor swaps any active override cursor for the arrow while the box is
 * open.
 */
#include "editor/MessageBoxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <utility>

namespace {

TMessageBoxHandler &Handler()
{
    // Created on first use and empty by default, so real boxes are shown until a handler is
    // installed.
    static TMessageBoxHandler handler;
    return handler;
}

QMessageBox::Icon IconOf(TMessageBoxKind kind)
{
    switch (kind) {
    case TMessageBoxKind::mb_Information: return QMessageBox::Information;
    case TMessageBoxKind::mb_Warning: return QMessageBox::Warning;
    case TMessageBoxKind::mb_Error: return QMessageBox::Critical;
    case TMessageBoxKind::mb_Question: return QMessageBox::Question;
    }
    // Reached only by a value outside the four enumerators.
    return QMessageBox::NoIcon;
}

QString Tr(const char *text)
{
    return QCoreApplication::translate("TMessageBox", text);
}

} // namespace

QMessageBox::StandardButton ShowMessageBox(QWidget *parent, TMessageBoxKind kind,
                                           const QString &text,
                                           QMessageBox::StandardButtons buttons)
{
    if (Handler())
        return Handler()(parent, kind, text, buttons);
    // Declared before the box, so the box is destroyed first and the previous cursor then comes
    // back.
    const TModalCursor cursor;
    QMessageBox box(IconOf(kind), QStringLiteral("Tidewell"), text, buttons, parent);
    // Qt's own captions are English unless a translation is loaded.
    const std::pair<QMessageBox::StandardButton, QString> captions[] = {
        {QMessageBox::Ok, Tr("OK")},
        {QMessageBox::Cancel, Tr("Abbrechen")},
        {QMessageBox::Yes, Tr("&Ja")},
        {QMessageBox::No, Tr("&Nein")}};
    // box.button gives null for buttons not requested, so only the shown ones are renamed.
    for (const auto &[button, caption] : captions)
        if (QAbstractButton *shown = box.button(button))
            shown->setText(caption);
    return QMessageBox::StandardButton(box.exec());
}

TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler)
{
    // The previous handler is returned so a test can put it back afterwards.
    return std::exchange(Handler(), std::move(handler));
}

TModalCursor::TModalCursor() : m_Pushed(QApplication::overrideCursor() != nullptr)
{
    // Pushes the arrow only when an override is already active; the destructor pops exactly that
    // arrow again.
    if (m_Pushed)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
}

TModalCursor::~TModalCursor()
{
    if (m_Pushed)
        QApplication::restoreOverrideCursor();
}
