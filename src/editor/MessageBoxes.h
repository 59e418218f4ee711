// The message boxes of the editor's windows, all shown through one replaceable handler: the
// program shows real boxes, a test installs a handler that answers them without a modal loop.
#pragma once

#include <QFlags>
#include <QString>
#include <functional>

class QWidget;

enum class TMessageKind { Error, Warning, Information, Confirmation };

enum class TMessageButton { None = 0, OK = 1, Yes = 2, No = 4, Cancel = 8 };
Q_DECLARE_FLAGS(TMessageButtons, TMessageButton)
Q_DECLARE_OPERATORS_FOR_FLAGS(TMessageButtons)

struct TMessageBoxRequest
{
    QWidget *Parent = nullptr;
    TMessageKind Kind = TMessageKind::Error;
    QString Text;
    TMessageButtons Buttons;
};

// Answers one request with the button pressed (None when the box was closed otherwise).
using TMessageBoxHandler = std::function<TMessageButton(const TMessageBoxRequest &request)>;

// Shows a box through the current handler and returns its answer.
TMessageButton ShowMessageBox(QWidget *parent, TMessageKind kind, const QString &text,
                              TMessageButtons buttons = TMessageButton::OK);

// The caption of a box of that kind ("Fehler", "Warnung", "Information", "Bestätigen").
QString MessageBoxCaption(TMessageKind kind);

// The real modal box, what ShowMessageBox uses while no handler is installed.
TMessageButton ExecMessageBox(const TMessageBoxRequest &request);

// Installs a handler for its lifetime and puts the previous one back afterwards.
class TMessageBoxHandlerScope
{
public:
    explicit TMessageBoxHandlerScope(TMessageBoxHandler handler);
    ~TMessageBoxHandlerScope();
    TMessageBoxHandlerScope(const TMessageBoxHandlerScope &) = delete;
    TMessageBoxHandlerScope &operator=(const TMessageBoxHandlerScope &) = delete;

private:
    TMessageBoxHandler m_Previous;
};
