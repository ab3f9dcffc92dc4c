// Helpers shared by the Qt tests: the same engine set-up as the program, and a main().
#pragma once

#include "WaitFor.h"
#include "platform/EngineSetup.h"

#include <QApplication>
#include <QTest>

// Expands to the test program's main(): the engine environment is prepared before the QApplication
// exists, and the engine is initialised only after it. Qt::AA_Use96Dpi then pins font measurements
// to 96 DPI so they do not vary with the screen. QTEST_SET_MAIN_SOURCE_PATH lets QFINDTESTDATA
// look beside the test's source, and qExec's result, zero when every test passes, becomes the exit
// code.
#define QUORVEL_TEST_MAIN(TestClass)                                                               \
    int main(int argc, char **argv)                                                                \
    {                                                                                              \
        quorvel::prepareEngineEnvironment();                                                       \
        QApplication app(argc, argv);                                                              \
        quorvel::initialiseEngine();                                                               \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        TestClass tc;                                                                              \
        QTEST_SET_MAIN_SOURCE_PATH                                                                 \
        return QTest::qExec(&tc, argc, argv);                                                      \
    }
