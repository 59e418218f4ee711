#include "editor/MessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <utility>
#include <vector>

namespace {

TMessageBoxHandler &CurrentHandler()
{
    static TMessageBoxHandler handler;
    return handler;
}

QString Tr(const char *text)
{
    return QCoreApplication::translate("MessageBoxes", text);
}

} // namespace

QString MessageBoxCaption(TMessageKind kind)
{
    switch (kind) {
    case TMessageKind::Error: return Tr("Fehler");
    case TMessageKind::Warning: return Tr("Warnung");
    case TMessageKind::Information: return Tr("Information");
    case TMessageKind::Confirmation: return Tr("Bestätigen");
    }
    return QString();
}

TMessageButton ExecMessageBox(const TMessageBoxRequest &request)
{
    static const struct
    {
        TMessageKind Kind;
        QMessageBox::Icon Icon;
    } icons[] = {{TMessageKind::Error, QMessageBox::Critical},
                 {TMessageKind::Warning, QMessageBox::Warning},
                 {TMessageKind::Information, QMessageBox::Information},
                 {TMessageKind::Confirmation, QMessageBox::Question}};
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    for (const auto &entry : icons)
        if (entry.Kind == request.Kind)
            icon = entry.Icon;
    QMessageBox box(icon, MessageBoxCaption(request.Kind), request.Text, QMessageBox::NoButton,
                    request.Parent);
    // In the order the boxes of the platform show them, with German texts.
    static const struct
    {
        TMessageButton Button;
        const char *Text;
        QMessageBox::ButtonRole Role;
    } buttons[] = {{TMessageButton::Yes, "&Ja", QMessageBox::YesRole},
                   {TMessageButton::No, "&Nein", QMessageBox::NoRole},
                   {TMessageButton::OK, "OK", QMessageBox::AcceptRole},
                   {TMessageButton::Cancel, "Abbrechen", QMessageBox::RejectRole}};
    std::vector<std::pair<QPushButton *, TMessageButton>> added;
    for (const auto &button : buttons)
        if (request.Buttons.testFlag(button.Button))
            added.emplace_back(box.addButton(Tr(button.Text), button.Role), button.Button);
    if (added.empty())
        added.emplace_back(box.addButton(Tr("OK"), QMessageBox::AcceptRole), TMessageButton::OK);
    box.setDefaultButton(added.front().first);
    for (const auto &[button, answer] : added)
        if (answer == TMessageButton::Cancel)
            box.setEscapeButton(button);
    box.exec();
    for (const auto &[button, answer] : added)
        if (box.clickedButton() == button)
            return answer;
    return TMessageButton::None;
}

TMessageButton ShowMessageBox(QWidget *parent, TMessageKind kind, const QString &text,
                              TMessageButtons buttons)
{
    const TMessageBoxRequest request{parent, kind, text, buttons};
    if (const TMessageBoxHandler &handler = CurrentHandler())
        return handler(request);
    return ExecMessageBox(request);
}

TMessageBoxHandlerScope::TMessageBoxHandlerScope(TMessageBoxHandler handler)
    : m_Previous(std::exchange(CurrentHandler(), std::move(handler)))
{
}

TMessageBoxHandlerScope::~TMessageBoxHandlerScope()
{
    CurrentHandler() = std::move(m_Previous);
}
