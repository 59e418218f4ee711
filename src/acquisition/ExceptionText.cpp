/*
 * Turns the exception currently being handled into message text, so any catch block can log it the
 * same way; it must be called inside a handler, since the bare throw rethrows the active
 * exception.
 */
#include "acquisition/ExceptionText.h"

#include "opc/OPCError.h"
#include "platform/system/Exception.h"

#include <exception>
#include <new>

QString CurrentExceptionText()
{
    try {
        throw;
    } catch (const Exception &e) {
        return e.Message();
    } catch (const std::bad_alloc &) {
        return OutOfMemoryText();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler");
    }
}
