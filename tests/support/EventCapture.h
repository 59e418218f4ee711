// Taking and searching what the tests' code logged through the event logger.
#pragma once

#include "eventlog/xEventLog.h"
#include "settings/xCommon.h"

#include <QString>
#include <QStringList>
#include <ostream>
#include <vector>

// Holds copies of a log entry's type, sender and message. The defaulted == lets tests compare
// whole vectors of events, and PrintTo lets gtest print them in failure output.
struct TLoggedEvent
{
    TEventType Type;
    QString Sender;
    QString Message;
    friend bool operator==(const TLoggedEvent &, const TLoggedEvent &) = default;
};

// gtest finds this through argument lookup. The event type is printed as its integer value.
inline void PrintTo(const TLoggedEvent &e, std::ostream *out)
{
    *out << "{" << int(e.Type) << ", " << e.Sender.toStdString() << ", " << e.Message.toStdString()
         << "}";
}

// Keeps the entries' order, so index positions match the order in which things were logged.
inline QStringList MessagesOf(const TEventLogEntryList &entries)
{
    QStringList messages;
    for (const auto &entry : entries)
        messages << entry->Message;
    return messages;
}

// What the global event logger has kept since the last call.
inline std::vector<TLoggedEvent> TakeLoggedEvents()
{
    std::vector<TLoggedEvent> events;
    for (const auto &entry : EventLogger().TakeEntries())
        events.push_back({entry->EventType, entry->SenderName, entry->Message});
    return events;
}

// Takes the entries just as TakeLoggedEvents does, emptying the logger. If both are called one
// after the other, the second sees nothing new.
inline QStringList TakeLoggedMessages()
{
    return MessagesOf(EventLogger().TakeEntries());
}

// Counts exact, case-sensitive matches only.
inline int CountOf(const QStringList &messages, const QString &text)
{
    return int(messages.count(text));
}

inline int CountStartingWith(const QStringList &messages, const QString &prefix)
{
    int count = 0;
    for (const QString &message : messages)
        count += message.startsWith(prefix) ? 1 : 0;
    return count;
}

// Returns the first match, or null if none. The pointer points into events, so it stays valid only
// while that vector lives unchanged.
inline const TLoggedEvent *FindEvent(const std::vector<TLoggedEvent> &events, const QString &text)
{
    for (const auto &event : events)
        if (event.Message == text)
            return &event;
    return nullptr;
}

// Records every event, debug traces included, for the lifetime of the object, and restores the
// logger's settings afterwards.
class TEventCapture
{
public:
    TEventCapture()
        : m_DebugEnabled(AppInfo().DebugEnabled), m_Level(EventLogger().LoggingLevel()),
          m_LimitRate(EventLogger().LimitMessageRate())
    {
        AppInfo().DebugEnabled = true;
        EventLogger().SetLoggingLevel(5);
        EventLogger().SetLimitMessageRate(false);
        // Discards anything logged before the capture began, so Take returns only events from its
        // lifetime.
        EventLogger().TakeEntries();
    }
    ~TEventCapture()
    {
        // Drops what the test did not take, so it cannot show up in a later capture, before the
        // saved settings go back.
        EventLogger().TakeEntries();
        EventLogger().SetLoggingLevel(m_Level);
        EventLogger().SetLimitMessageRate(m_LimitRate);
        AppInfo().DebugEnabled = m_DebugEnabled;
    }
    // A copy would restore the logger's settings a second time.
    TEventCapture(const TEventCapture &) = delete;
    TEventCapture &operator=(const TEventCapture &) = delete;

    std::vector<TLoggedEvent> Take() { return TakeLoggedEvents(); }
    QStringList TakeMessages() { return TakeLoggedMessages(); }

private:
    bool m_DebugEnabled;
    quint8 m_Level;
    bool m_LimitRate;
};
