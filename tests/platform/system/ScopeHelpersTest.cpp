// The texts of caught exceptions and the lock held for a scope.
#include "platform/system/Exception.h"
#include "platform/system/ExceptionText.h"
#include "platform/system/LockScope.h"

#include <functional>
#include <gtest/gtest.h>
#include <new>
#include <stdexcept>

namespace {

// CurrentExceptionText is called inside the catch, where the exception is still current; the
// fallback text marks a case that threw nothing.
QString TextOf(const std::function<void()> &raise)
{
    try {
        raise();
    } catch (...) {
        return CurrentExceptionText();
    }
    return QStringLiteral("nichts geworfen");
}

} // namespace

TEST(ExceptionText, EveryKindOfExceptionHasItsText)
{
    // The cases cover the library's Exception with non-ASCII text, std::bad_alloc, which gets the
    // out-of-memory text, a standard exception, which keeps its what() text, and a thrown int,
    // which gets the generic text.
    const std::pair<const char *, std::function<void()>> cases[] = {
        {"Datei ä fehlt", [] { throw Exception(QStringLiteral("Datei ä fehlt")); }},
        {"Nicht genügend Speicher verfügbar", [] { throw std::bad_alloc(); }},
        {"kaputt", [] { throw std::runtime_error("kaputt"); }},
        {"Unbekannter Fehler", [] { throw 42; }},
    };
    for (const auto &[expected, raise] : cases)
        EXPECT_EQ(TextOf(raise), QString::fromUtf8(expected));
    // The same texts for an exception already caught as a standard one.
    EXPECT_EQ(ExceptionText(EListError(3)), EListError(3).Message());
    EXPECT_EQ(ExceptionText(std::bad_alloc()), OutOfMemoryText());
    EXPECT_EQ(ExceptionText(std::logic_error("falsch")), QStringLiteral("falsch"));
}

TEST(LockScope, UnlocksOnEveryWayOut)
{
    // Depth counts Lock calls minus Unlock calls, so 0 means balanced.
    struct TLockable
    {
        int Depth = 0;
        void Lock() { ++Depth; }
        void Unlock() { --Depth; }
    } lockable;
    {
        const TLockScope scope(lockable);
        EXPECT_EQ(lockable.Depth, 1);
    }
    EXPECT_EQ(lockable.Depth, 0);
    // Depth is already 0 inside the catch, because the scope's destructor ran while the exception
    // left the try block.
    try {
        const TLockScope scope(lockable);
        throw std::runtime_error("weg");
    } catch (const std::runtime_error &) {
        EXPECT_EQ(lockable.Depth, 0);
    }
}
