/*
 * Parses the command line and takes one of three paths. Help, version or an error is printed and
 * the program exits; reports run in batch with no window; or the main window is built with its two
 * dialogs and the event loop runs. Command-line settings are applied over the saved ones before
 * the engine's environment is prepared. The environment is prepared before the application object
 * exists, and the engine is initialised after it.
 */
#include "app/Startup.h"

#include "app/BatchReports.h"
#include "app/ErrorBox.h"
#include "app/FrmHeaders.h"
#include "app/FrmPost.h"
#include "app/FrmQuorvel.h"
#include "app/QuorvelApplication.h"
#include "app/Translations.h"
#include "common/CommandLine.h"
#include "platform/EngineSetup.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

namespace quorvel {

namespace {

const char kProgramName[] = "quorvel";

// Writes in the local 8-bit encoding and flushes at once, so the text is out before the early
// returns below end the program.
void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int runQuorvel(int argc, char **argv, const std::function<void(TFormQuorvel &)> &beforeShow)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine commandLine = parseCommandLine(arguments);
    switch (commandLine.action) {
    case CommandLine::Action::Help:
        print(stdout, commandLine.text);
        return 0;
    case CommandLine::Action::Version:
        print(stdout, QStringLiteral("%1 %2\n").arg(QLatin1String(kProgramName),
                                                    QLatin1String(QUORVEL_VERSION)));
        return 0;
    case CommandLine::Action::Error:
        print(stderr, QStringLiteral("%1: %2\n%1 --help\n")
                          .arg(QLatin1String(kProgramName), commandLine.text));
        // A command-line error exits with 2, apart from the 0 of help and version.
        return 2;
    case CommandLine::Action::Window:
    case CommandLine::Action::Report:
        break;
    }
    // Before anything reads a setting: the engine's set-up reads some.
    applySettings(commandLine.settings, savedSettings());

    if (commandLine.action == CommandLine::Action::Report) {
        // Reports need no screen.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        prepareEngineEnvironment();
        QuorvelApplication app(argc, argv);
        QApplication::setApplicationName(QString::fromUtf16(kApplicationTitle));
        initialiseEngine();
        // Each line the batch reports is written to stderr with the program-name prefix; the
        // batch's result becomes the exit code.
        return runBatchReports(commandLine.report, [](const QString &line) {
            print(stderr, QLatin1String(kProgramName) + QStringLiteral(" report: ") + line + u'\n');
        });
    }

    prepareEngineEnvironment();
    QuorvelApplication app(argc, argv);
    installQtTranslations(app);
    // Lets the desktop match the window with its menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.quorvel.quorvel"));
    QApplication::setApplicationName(QString::fromUtf16(kApplicationTitle));
    initialiseEngine();

    TFormQuorvel mainWindow;
    // Both dialogs are parented to the main window and exist before beforeShow runs.
    TFormPost postDialog(&mainWindow);
    TFormHeaders headersDialog(&mainWindow);
    if (beforeShow)
        beforeShow(mainWindow);
    mainWindow.show();
    if (!commandLine.address.isEmpty()) {
        // As if typed into the address box and viewed, on the page the window starts with.
        QTimer::singleShot(0, &mainWindow, [&mainWindow, address = commandLine.address] {
            mainWindow.viewAddress(address);
        });
    }
    return app.exec();
}

} // namespace quorvel
