// Answering the editor's message boxes in tests without a person.
#pragma once

#include "editor/MessageBoxes.h"
#include "support/ModalTestSupport.h"

#include <deque>
#include <functional>
#include <vector>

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
