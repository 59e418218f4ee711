/*
 * Turns caught exceptions into message text, checking the project's Exception first, then
 * std::bad_alloc, then what().
 */
#include "platform/system/ExceptionText.h"

#include "platform/system/Exception.h"

#include <new>

QString OutOfMemoryText()
{
    return QStringLiteral("Nicht genügend Speicher verfügbar");
}

QString ExceptionText(const std::exception &error)
{
    if (const auto *exception = dynamic_cast<const Exception *>(&error))
        return exception->Message();
    if (dynamic_cast<const std::bad_alloc *>(&error))
        return OutOfMemoryText();
    return QString::fromLocal8Bit(error.what());
}

QString CurrentExceptionText()
{
    try {
        // Rethrowing sorts the active exception into the handlers below; with none active, throw;
        // calls std::terminate.
        throw;
    } catch (const std::exception &e) {
        return ExceptionText(e);
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}
