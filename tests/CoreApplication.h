// The one application object of a GoogleTest program whose tests need an event loop, made by
// the first test that asks for it.
#pragma once

#include <QCoreApplication>

namespace quorvel::test {

inline QCoreApplication &coreApplication()
{
    static int argc = 1;
    static char name[] = "quorvel-test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

} // namespace quorvel::test
