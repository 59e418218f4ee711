// Helpers of the tests of the drop-down and balloon windows: mouse clicks sent to a widget and
// a window that takes the activation away.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

// A press and release of the left button at pos (widget coordinates); a double click sends the
// sequence a platform sends for one.
inline void SendClick(QWidget *widget, const QPoint &pos, bool doubleClick = false)
{
    const QPointF global = widget->mapToGlobal(QPointF(pos));
    const auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(pos), global, Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    };
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    if (doubleClick) {
        send(QEvent::MouseButtonDblClick, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, Qt::NoButton);
    }
}

// Another window of the application, activated: the one that had the focus loses it.
class TOtherWindow
{
public:
    TOtherWindow() { m_Window.resize(100, 100); }
    void Activate()
    {
        m_Window.show();
        m_Window.activateWindow();
        QApplication::processEvents();
        EXPECT_TRUE(m_Window.isActiveWindow());
    }

private:
    QWidget m_Window;
};

// Runs the posted deletions, so that a window that freed itself is gone.
inline void RunDeferredDeletes()
{
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
