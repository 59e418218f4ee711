// Driving a modal window in a widget test without a person and without hanging.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>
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
