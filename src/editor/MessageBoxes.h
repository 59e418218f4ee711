// The one way the editor's windows show a message box: through ShowMessageBox, so that a test
// installs a handler and answers instead of a person.
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

class QWidget;

enum class TMessageBoxKind { mb_Information, mb_Warning, mb_Error, mb_Question };

using TMessageBoxHandler = std::function<QMessageBox::StandardButton(
    QWidget *parent, TMessageBoxKind kind, const QString &text,
    QMessageBox::StandardButtons buttons)>;

// Shows text modally with the given buttons (German captions) and returns the one pressed;
// Escape or closing gives the cancel or no button. With a handler installed, the handler
// answers instead and nothing is shown.
QMessageBox::StandardButton ShowMessageBox(QWidget *parent, TMessageBoxKind kind,
                                           const QString &text,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// Installs handler (nullptr for the real boxes) and returns the one installed before.
TMessageBoxHandler SetMessageBoxHandler(TMessageBoxHandler handler);

// The arrow for a modal window shown while the caller has the hourglass on (a document loading
// at start-up); the hourglass comes back with the end of the scope. Does nothing without one.
class TModalCursor
{
public:
    TModalCursor();
    ~TModalCursor();
    TModalCursor(const TModalCursor &) = delete;
    TModalCursor &operator=(const TModalCursor &) = delete;

private:
    bool m_Pushed = false;
};
