// The anchor of the start-up benchmark: a plain Qt WebEngine program with four views in a
// plain widget, each loading "about:blank", with the engine as Qt sets it up by default (no
// profile, switches or scripts of Quorvel's). It ends as bench_startup_window does.
#include "StartupFinish.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QWebEngineView>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QWidget window;
    auto *layout = new QHBoxLayout(&window);
    quorvel::bench::StartupFinish finish(window, 4);
    for (int i = 0; i < 4; ++i) {
        auto *view = new QWebEngineView;
        layout->addWidget(view);
        QObject::connect(view, &QWebEngineView::loadFinished, &finish,
                         [&finish](bool) { finish.viewReady(); });
        view->load(QUrl(QStringLiteral("about:blank")));
    }
    window.resize(1200, 700);
    window.show();
    return app.exec();
}
