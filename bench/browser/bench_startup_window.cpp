// Start-up of the program itself, as main() does it, until the main window is shown and its
// four browser controls have completed "about:blank"; hyperfine compares it with four bare
// engine views (bench_startup_bare).
#include "app/ErrorBox.h"
#include "app/FrmHeaders.h"
#include "app/FrmPost.h"
#include "app/FrmQuorvel.h"
#include "platform/EngineSetup.h"

#include <QTimer>

int main(int argc, char **argv)
{
    quorvel::prepareEngineEnvironment();
    quorvel::QuorvelApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf16(quorvel::kApplicationTitle));
    quorvel::initialiseEngine();

    quorvel::TFormQuorvel mainWindow;
    quorvel::TFormPost postDialog(&mainWindow);
    quorvel::TFormHeaders headersDialog(&mainWindow);
    int complete = 0;
    for (quorvel::BrowserControl *c : {mainWindow.EmbeddedWB1, mainWindow.EmbeddedWB2,
                                       mainWindow.Browser2, mainWindow.Browser3}) {
        QObject::connect(c, &quorvel::BrowserControl::documentComplete, &app,
                         [&](const quorvel::DocumentCompleteEvent &e) {
                             if (e.url == QLatin1String("about:blank") && ++complete == 4)
                                 QTimer::singleShot(0, &app, &QApplication::quit);
                         });
    }
    mainWindow.show();
    return app.exec();
}
