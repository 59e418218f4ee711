// The message of the exception a piece of code raises, for comparing German texts exactly.
#pragma once

#include "platform/system/Exception.h"

#include <QString>
#include <gtest/gtest.h>

// Runs code that must throw E and returns the message it carried; fails the test when nothing
// of that kind was thrown.
template <class E = Exception, class F> QString MessageOf(F &&code)
{
    try {
        code();
    } catch (const E &error) {
        return error.Message();
    }
    ADD_FAILURE() << "nothing was thrown";
    return QStringLiteral("<no exception>");
}
