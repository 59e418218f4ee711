// GUIDs and their registry text form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#pragma once

#include <QString>
#include <QUuid>
#include <optional>

using GUID = QUuid;
using CLSID = GUID;
using IID = GUID;

namespace guidtext {
consteval unsigned Digit(char c)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<unsigned>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<unsigned>(c - 'a' + 10);
    throw "a GUID has hexadecimal digits only";
}
consteval unsigned Number(const char *text, int first, int count)
{
    unsigned value = 0;
    for (int i = first; i < first + count; ++i)
        value = value * 16 + Digit(text[i]);
    return value;
}
} // namespace guidtext

// A GUID in its registry form, read while compiling (a malformed text does not compile), so
// that published ids are written as they are published.
consteval GUID GUIDFromText(const char (&text)[39])
{
    using guidtext::Number;
    if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
        text[37] != '}')
        throw "a GUID is written {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    const auto byte = [&](int first) consteval
    {
        return static_cast<uchar>(Number(text, first, 2));
    };
    return GUID(Number(text, 1, 8), static_cast<ushort>(Number(text, 10, 4)),
                static_cast<ushort>(Number(text, 15, 4)), byte(20), byte(22), byte(25), byte(27),
                byte(29), byte(31), byte(33), byte(35));
}

// Upper-case registry form with braces.
QString GUIDToString(const GUID &guid);
// Accepts only the registry form (braces required, case ignored); nothing for any other text.
std::optional<GUID> StringToGUID(const QString &text);
// A new random GUID.
GUID CreateGUID();
