// Driving modal dialogs and message boxes in tests without a person and without hanging.
#pragma once

#include "editor/MessageBoxes.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

// Runs action on the modal window of type T that the next exec() shows, from inside its event
// loop. The action must close the window; if it does not, or the window is of another type,
// the window is rejected so that the test goes on.
template <class T> void OnNextModal(std::function<void(T &)> action)
{
    QTimer::singleShot(0, qApp, [action = std::move(action)] {
        QWidget *modal = QApplication::activeModalWidget();
        T *window = qobject_cast<T *>(modal);
        if (!window) {
            ADD_FAILURE() << "no modal " << T::staticMetaObject.className() << " is shown";
        } else {
            action(*window);
        }
        if (modal && modal->isVisible()) {
            if (window)
                ADD_FAILURE() << "the action left the window open";
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
        }
    });
}

// Answers every message box of the scope with the queued answers (Cancel when none is left)
// and keeps what was asked.
class TMessageBoxAnswers
{
public:
    struct TAsked
    {
        TMessageBoxKind Kind;
        QString Text;
        QMessageBox::StandardButtons Buttons;
    };

    explicit TMessageBoxAnswers(std::deque<QMessageBox::StandardButton> answers = {})
        : m_Answers(std::move(answers))
    {
        m_Previous =
            SetMessageBoxHandler([this](QWidget *, TMessageBoxKind kind, const QString &text,
                                        QMessageBox::StandardButtons buttons) {
                Asked.push_back({kind, text, buttons});
                if (m_Answers.empty())
                    return QMessageBox::Cancel;
                const QMessageBox::StandardButton answer = m_Answers.front();
                m_Answers.pop_front();
                return answer;
            });
    }
    ~TMessageBoxAnswers() { SetMessageBoxHandler(std::move(m_Previous)); }
    TMessageBoxAnswers(const TMessageBoxAnswers &) = delete;
    TMessageBoxAnswers &operator=(const TMessageBoxAnswers &) = delete;

    void Queue(QMessageBox::StandardButton answer) { m_Answers.push_back(answer); }

    std::vector<TAsked> Asked;

private:
    std::deque<QMessageBox::StandardButton> m_Answers;
    TMessageBoxHandler m_Previous;
};
