// Start-up until four browser views show "about:blank": built once with four browser controls
// (QUORVEL_BENCH_CONTROLS) and once with four bare engine views; hyperfine compares the two.
#include "platform/BrowserControl.h"
#include "platform/EngineSetup.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>

int main(int argc, char **argv)
{
    quorvel::prepareEngineEnvironment();
    QApplication app(argc, argv);
    quorvel::initialiseEngine();
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    int complete = 0;
    auto oneMore = [&] {
        if (++complete == 4)
            QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection);
    };
#ifdef QUORVEL_BENCH_CONTROLS
    for (int i = 0; i < 4; ++i) {
        auto *c = new quorvel::BrowserControl(i < 2 ? quorvel::BrowserControl::Role::Browser
                                                    : quorvel::BrowserControl::Role::Report);
        layout->addWidget(c);
        QObject::connect(c, &quorvel::BrowserControl::documentComplete, &app, oneMore);
        c->Navigate(QStringLiteral("about:blank"));
    }
#else
    for (int i = 0; i < 4; ++i) {
        auto *v = new QWebEngineView;
        layout->addWidget(v);
        QObject::connect(v, &QWebEngineView::loadFinished, &app, oneMore);
        v->load(QUrl(QStringLiteral("about:blank")));
    }
#endif
    window.resize(1200, 700);
    window.show();
    return app.exec();
}
