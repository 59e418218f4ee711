// Holds the lock of an object whose lock functions are called Lock and Unlock, from
// construction to the end of the scope (std::lock_guard for classes that spell them so).
#pragma once

template <class T> class TLockScope
{
public:
    explicit TLockScope(T &object) : m_Object(object) { m_Object.Lock(); }
    ~TLockScope() { m_Object.Unlock(); }
    TLockScope(const TLockScope &) = delete;
    TLockScope &operator=(const TLockScope &) = delete;

private:
    T &m_Object;
};
