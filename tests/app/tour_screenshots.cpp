// Shows the main window on the road site and saves the pictures of the README's tour: the source
// page after a fetch, the analyzer page with a report, the resource page with a report, the
// traffic log with its find bar and context menu, and the view button's context menu. Run it
// on an X display (scripts/tour-screenshots.sh starts Xvfb); each picture is a grab of the root
// window by xwd and convert, which sees the engine's content as the user does.
#include "FormAccess.h"
#include "RoadSite.h"
#include "testsupport.h"

#include "app/FindBar.h"
#include "app/FrmHeaders.h"
#include "app/FrmPost.h"
#include "app/FrmQuorvel.h"
#include "app/GroupBar.h"
#include "common/UnitFunctions.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>

using namespace quorvel;

namespace {

constexpr int kWait = 60000;

void showPage(TFormQuorvel &f, const QString &caption)
{
    const quorvel::test::FormControls ui(f);
    for (int i = 0; i < ui.PageControl1->count(); ++i) {
        if (ui.PageControl1->tabText(i) == caption)
            ui.PageControl1->setCurrentIndex(i);
    }
}

// The window, and an open menu reaching beyond it.
bool grab(const TFormQuorvel &f, const QString &file)
{
    QTest::qWait(1500); // the engine's compositor paints the last frame
    QRect r = f.frameGeometry();
    if (const QWidget *menu = QApplication::activePopupWidget())
        r = r.united(menu->frameGeometry());
    const QString crop =
        QStringLiteral("%1x%2+%3+%4").arg(r.width()).arg(r.height()).arg(r.x()).arg(r.y());
    const int rc = QProcess::execute(
        QStringLiteral("sh"), {QStringLiteral("-c"),
                               QStringLiteral("xwd -root -silent | convert xwd:- -crop %1 +repage "
                                              "\"$0\"")
                                   .arg(crop),
                               file});
    std::printf("%s %s\n", rc == 0 ? "wrote" : "FAILED", qPrintable(file));
    return rc == 0;
}

bool fail(const char *what)
{
    std::fprintf(stderr, "tour: %s\n", what);
    return false;
}

bool tour(const QString &outDir)
{
    setSystemAnsiCodePage(936);
    RoadSite site;
    TFormQuorvel f;
    const quorvel::test::FormControls ui(f);
    TFormPost post(&f);
    TFormHeaders headers(&f);
    f.ProgramDir = QStringLiteral(QUORVEL_APP_RESOURCES "/");
    while (ui.ComboBoxLang->count() > 1)
        ui.ComboBoxLang->removeItem(1);
    f.FillListLang();
    f.move(0, 0);
    f.show();
    if (!QTest::qWaitForWindowExposed(&f))
        return fail("no window");
    if (!quorvel::test::waitFor(
            [&] { return !ui.EmbeddedWB1->isLoading() && !ui.Browser2->isLoading(); }, kWait))
        return fail("start-up pages");

    // The source page: the GBK page fetched by the program's own client.
    ui.TxtUrl->setText(site.typed(QStringLiteral("/index.html")));
    showPage(f, QStringLiteral("源文件"));
    ui.BtnAction->click();
    if (!quorvel::test::waitFor(
            [&] {
                return ui.BtnAction->isEnabled() && ui.Memo1->toPlainText().contains(u"一页之路");
            },
            kWait))
        return fail("source fetch");
    if (!grab(f, QDir(outDir).filePath(QStringLiteral("tour-source.png"))))
        return false;

    // The browser renders it; the analyzer reports its properties.
    showPage(f, QStringLiteral("浏览器"));
    ui.BtnAction->click();
    if (!quorvel::test::waitFor(
            [&] {
                return ui.EmbeddedWB1->LocationURL() ==
                           site.address(QStringLiteral("/index.html")) &&
                       !ui.EmbeddedWB1->isLoading() &&
                       ui.Memo2->toPlainText().contains(u"photo.png");
            },
            kWait))
        return fail("browser load");
    // The status page says the page is ready; a report picked before it would be replaced.
    if (!quorvel::test::waitFor(
            [&] {
                return ui.Browser2->DocumentText().contains(u"浏览器中的网页已经加载完毕") &&
                       !ui.Browser2->isLoading() && !ui.EmbeddedWB1->isLoading();
            },
            kWait))
        return fail("status page");
    showPage(f, QStringLiteral("分析器"));
    ui.RzGroup1->clickItem(0); // "属性"
    if (!quorvel::test::waitFor([&] { return ui.Browser2->DocumentText().contains(u"一页之路"); },
                                kWait))
        return fail("analyzer report");
    if (!grab(f, QDir(outDir).filePath(QStringLiteral("tour-analyzer.png"))))
        return false;

    // The resource report of the pictures the engine asked for.
    showPage(f, QStringLiteral("资源页"));
    ui.RzGroup3->clickItem(1); // "图像"
    if (!quorvel::test::waitFor([&] { return ui.Browser3->DocumentText().contains(u"photo.png"); },
                                kWait))
        return fail("resource report");
    if (!grab(f, QDir(outDir).filePath(QStringLiteral("tour-resources.png"))))
        return false;

    // The traffic log: the page and its style sheet fetched by curl through the window's proxy,
    // the log page's find bar on a header, and the page's context menu.
    f.HTTPProxyServer->setDefaultPort(0);
    ui.cbAllData->click();
    if (!ui.cbAllData->isChecked())
        return fail("proxy");
    const QString proxy = QStringLiteral("http://127.0.0.1:%1").arg(f.HTTPProxyServer->boundPort());
    // The site answers on this thread: curl runs beside the event loop.
    for (const QString &path : {QStringLiteral("/index.html"), QStringLiteral("/style.css")}) {
        QProcess curl;
        curl.start(QStringLiteral("curl"),
                   {QStringLiteral("-sf"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                    QStringLiteral("-x"), proxy, site.address(path)});
        if (!quorvel::test::waitFor([&] { return curl.state() == QProcess::NotRunning; }, kWait) ||
            curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
            return fail("curl through the proxy");
    }
    ui.PageControl1->setTabVisible(6, true);
    showPage(f, QStringLiteral("数据包"));
    if (!quorvel::test::waitFor([&] { return ui.MemoPacket->toPlainText().contains(u"text/css"); },
                                kWait))
        return fail("traffic log");
    auto *bar = ui.MemoPacket->findChild<FindBar *>();
    bar->open();
    bar->edit()->setText(QStringLiteral("User-Agent"));
    if (!quorvel::test::waitFor([&] { return !bar->searching(); }, kWait))
        return fail("find");
    bool grabbed = false;
    // The menu stays open while the picture is taken.
    auto grabMenu = [&](const QString &name) {
        if (!quorvel::test::waitFor([] { return QApplication::activePopupWidget() != nullptr; },
                                    kWait))
            return;
        grabbed = grab(f, QDir(outDir).filePath(name));
        QApplication::activePopupWidget()->close();
    };
    emit ui.MemoPacket->customContextMenuRequested(QPoint(320, 40));
    grabMenu(QStringLiteral("tour-log-menu.png"));
    if (!grabbed)
        return fail("log page menu");

    // The view button's menu: copy the request as a curl command, or fill the fields from one.
    showPage(f, QStringLiteral("源文件"));
    grabbed = false;
    QTimer::singleShot(0, [&] { grabMenu(QStringLiteral("tour-curl-menu.png")); });
    emit ui.BtnAction->customContextMenuRequested(QPoint(ui.BtnAction->width() / 2, 10));
    return grabbed || fail("view button menu");
}

} // namespace

int main(int argc, char **argv)
{
    quorvel::prepareEngineEnvironment();
    QApplication app(argc, argv);
    quorvel::initialiseEngine();
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs");
    return tour(outDir) ? 0 : 1;
}
