// Start-up of the program itself, through the same runQuorvel as the program's main(): the
// engine's set-up, the three forms, the main window shown. It quits once the window is exposed,
// its four browser controls (EmbeddedWB1, EmbeddedWB2, Browser2, Browser3) have each completed
// the "about:blank" the window starts them with, and the event loop is idle for the first time
// after that. bench/browser/run.sh compares it with bench_startup_bare.
#include "StartupFinish.h"
#include "app/FrmQuorvel.h"
#include "app/Startup.h"
#include "platform/BrowserControl.h"

#include <QApplication>

#include <memory>

int main(int argc, char **argv)
{
    std::unique_ptr<quorvel::bench::StartupFinish> finish;
    const int code = quorvel::runQuorvel(argc, argv, [&finish](quorvel::TFormQuorvel &mainWindow) {
        finish = std::make_unique<quorvel::bench::StartupFinish>(mainWindow, 4);
        // By object name: the window's controls are not part of its programming interface.
        for (const char *name : {"EmbeddedWB1", "EmbeddedWB2", "Browser2", "Browser3"}) {
            auto *control =
                mainWindow.findChild<quorvel::BrowserControl *>(QString::fromLatin1(name));
            if (!control)
                qFatal("the main window has no browser control named %s", name);
            QObject::connect(control, &quorvel::BrowserControl::documentComplete, finish.get(),
                             [&finish](const quorvel::DocumentCompleteEvent &e) {
                                 if (e.url == QLatin1String("about:blank"))
                                     finish->viewReady();
                             });
        }
    });
    finish.reset();
    return code;
}
