#include "app/Startup.h"

#include "app/ErrorBox.h"
#include "app/FrmHeaders.h"
#include "app/FrmPost.h"
#include "app/FrmQuorvel.h"
#include "app/QuorvelApplication.h"
#include "app/Translations.h"
#include "platform/EngineSetup.h"

namespace quorvel {

int runQuorvel(int argc, char **argv, const std::function<void(TFormQuorvel &)> &beforeShow)
{
    prepareEngineEnvironment();
    QuorvelApplication app(argc, argv);
    installQtTranslations(app);
    QApplication::setApplicationName(QString::fromUtf16(kApplicationTitle));
    initialiseEngine();

    TFormQuorvel mainWindow;
    TFormPost postDialog(&mainWindow);
    TFormHeaders headersDialog(&mainWindow);
    if (beforeShow)
        beforeShow(mainWindow);
    mainWindow.show();
    return app.exec();
}

} // namespace quorvel
