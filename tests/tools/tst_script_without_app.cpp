// Without an application object the script engine would abort the program; the tools report it.
#include "tools/ScriptFunctions.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

TEST(ScriptWithoutApplication, IsAnErrorNotAnAbort)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_THROW(quorvel::escapeInScript(QStringLiteral("a b")), quorvel::ScriptError);
}
