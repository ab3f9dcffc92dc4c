// Start-up of the program itself, as main() does it, until the main window is shown and its
// four browser controls have completed "about:blank"; hyperfine compares it with four bare
// engine views (bench_startup_bare).
#include "app/FrmQuorvel.h"
#include "app/Startup.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv)
{
    int complete = 0;
    return quorvel::runQuorvel(argc, argv, [&complete](quorvel::TFormQuorvel &mainWindow) {
        for (quorvel::BrowserControl *c : {mainWindow.EmbeddedWB1, mainWindow.EmbeddedWB2,
                                           mainWindow.Browser2, mainWindow.Browser3}) {
            QObject::connect(c, &quorvel::BrowserControl::documentComplete, qApp,
                             [&complete](const quorvel::DocumentCompleteEvent &e) {
                                 if (e.url == QLatin1String("about:blank") && ++complete == 4)
                                     QTimer::singleShot(0, qApp, &QApplication::quit);
                             });
        }
    });
}
