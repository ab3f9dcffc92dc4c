// Program entry: the engine's start-up, the application object, the three program-wide forms
// in their order, and the message loop.
#include "app/ErrorBox.h"
#include "app/FrmHeaders.h"
#include "app/FrmPost.h"
#include "app/FrmQuorvel.h"
#include "platform/EngineSetup.h"

#include <QFont>

int main(int argc, char **argv)
{
    quorvel::prepareEngineEnvironment();
    quorvel::QuorvelApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf16(quorvel::kApplicationTitle));
    quorvel::initialiseEngine();

    quorvel::TFormQuorvel mainWindow;
    quorvel::TFormPost postDialog(&mainWindow);
    quorvel::TFormHeaders headersDialog(&mainWindow);
    mainWindow.show();
    return app.exec();
}
