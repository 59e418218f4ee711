// The text of an exception, for the catch blocks that log or report it.
#pragma once

#include <QString>
#include <exception>

// "Nicht genügend Speicher verfügbar"
QString OutOfMemoryText();

// The message of error: an Exception's own message, OutOfMemoryText for std::bad_alloc, the
// what() text of any other standard exception.
QString ExceptionText(const std::exception &error);

// ExceptionText of the exception being handled, "Unbekannter Fehler" for one that is not a
// standard exception. Only inside a catch block.
QString CurrentExceptionText();
