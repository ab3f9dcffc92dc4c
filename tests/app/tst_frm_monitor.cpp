// The browser page's navigation events, the POST grid, the resource sniffer and the resource
// report's items, in the real window with the real engine against a small site on loopback.
#include "FormAccess.h"
#include "testsupport.h"

#include "../platform/LoopbackHttpServer.h"
#include "app/FrmQuorvel.h"
#include "app/GroupBar.h"
#include "app/StringGrid.h"
#include "common/UnitFunctions.h"
#include "platform/BrowserWindow.h"

#include <QCheckBox>
#include <QDateTime>
#include <QInputDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

using namespace quorvel;
using quorvel::test::LoopbackHttpServer;
using quorvel::test::RecordedRequest;
using quorvel::test::ServerReply;

namespace {

// Picture bytes served for any unregistered path ending in .png, .PNG or .gif, so pages can
// reference pictures without a page() entry for each.
const QByteArray kGif =
    QByteArray::fromBase64("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");

// Wraps a body fragment in a whole document that declares utf-8, so non-ASCII text in form values
// is read as UTF-8 whatever the reply's headers say.
QByteArray html(const QByteArray &body)
{
    return "<!doctype html><html><head><meta charset=utf-8></head><body>" + body + "</body></html>";
}

// Answers the next input box: keeps its caption, prompt and preset, then enters `answer`
// and presses OK, or cancels when `answer` is null.
struct InputAnswer
{
    // Filled from the last input dialog handled, for the test to compare after `seen` has moved.
    QString caption, prompt, preset;
    // Counts dialogs handled, so a test can wait for a dialog or check that one appeared at all.
    int seen = 0;
    // A null string means cancel; an empty but non-null string is entered and accepted, which is
    // how the empty-answer case of the report is driven.
    QString answer;
    // Must be called before the action that opens the dialog, since that dialog runs its own modal
    // loop; the zero-delay timer fires inside that loop. The lambda captures this, so the object
    // has to outlive the wait.
    void arm(const QString &reply = QString())
    {
        answer = reply;
        QTimer::singleShot(0, [this] { poll(); });
    }
    void poll()
    {
        // Only an input dialog that is the active modal widget is handled; any other modal, or
        // none yet, leads to another poll.
        if (auto *box = qobject_cast<QInputDialog *>(QApplication::activeModalWidget())) {
            caption = box->windowTitle();
            prompt = box->labelText();
            preset = box->textValue();
            ++seen;
            // isNull rather than isEmpty, so that QStringLiteral("") still takes the accept
            // branch.
            if (answer.isNull()) {
                box->reject();
            } else {
                box->setTextValue(answer);
                box->accept();
            }
            // Exactly one dialog is handled per arm(); a second dialog needs another arm().
            return;
        }
        // Polls every 10 ms until a dialog shows up; nothing stops the polling if none ever does.
        QTimer::singleShot(10, [this] { poll(); });
    }
};

} // namespace

// Each test gets a fresh loopback server and a fresh TFormQuorvel from init(), and both are
// removed again in cleanup(). The server's handler answers from `site`, and the browser page's
// documentComplete events pile up in `completed`, which the load helpers use to wait.
class TestFrmMonitor : public QObject
{
    Q_OBJECT

    TFormQuorvel *f = nullptr;
    // Rebuilt from the new window in each init(); it is only valid while that window lives.
    quorvel::test::FormControls ui;
    LoopbackHttpServer *server = nullptr;
    // Keyed by request target; the handler tries the whole target, query included, before the path
    // without its query.
    QHash<QByteArray, ServerReply> site;
    // Never trimmed within a test, so its size before an action marks where that action's
    // completions begin.
    QList<DocumentCompleteEvent> completed;
    // Counted from windowClosing events.
    int closings = 0;

    // Absolute address of a path on the loopback server.
    QString url(const char *path) const { return server->url(path); }
    // Registers a 200 reply; registering the same path again replaces the earlier reply, because
    // QHash::insert overwrites.
    void page(const QByteArray &path, const QByteArray &body, const QList<QByteArray> &headers = {})
    {
        site.insert(path, ServerReply::ok(body, headers));
    }
    // Counts exact target matches, query included, so "/late.html" and "/late.html?again" are
    // counted apart.
    int received(const QByteArray &target) const
    {
        int n = 0;
        for (const RecordedRequest &r : server->requests)
            n += r.target == target;
        return n;
    }
    // Searches from the newest request back; when none matches, a default RecordedRequest is
    // returned, whose method and body are empty.
    RecordedRequest lastRequest(const QByteArray &target) const
    {
        for (qsizetype i = server->requests.size() - 1; i >= 0; --i) {
            if (server->requests[i].target == target)
                return server->requests[i];
        }
        return {};
    }
    // Navigates the browser page and waits until its top-level document is complete.
    bool load(const QString &address)
    {
        // The count taken before navigating keeps an earlier completion of the same address from
        // ending the wait at once.
        const qsizetype before = completed.size();
        ui.EmbeddedWB1->Navigate(address);
        return completedSince(before, address);
    }
    // Waits for the top-level document `address` among those completed after the first
    // `before`.
    bool completedSince(qsizetype before, const QString &address)
    {
        // Gives up after 30 seconds and returns false, which the callers turn into a failed
        // QVERIFY.
        return quorvel::test::waitFor(
            [&] {
                for (qsizetype i = before; i < completed.size(); ++i) {
                    // Exact string match, so a completion under a redirected address never
                    // satisfies it; the redirect test waits on its own condition for that reason.
                    if (completed[i].url == address)
                        return true;
                }
                return false;
            },
            30000);
    }
    void click(const QString &id)
    {
        // Runs the click as script and passes no callback, so it returns before anything is posted
        // or loaded; callers wait on the server or the grid afterwards.
        ui.EmbeddedWB1->runIsolated(QStringLiteral("document.getElementById('%1').click()").arg(id),
                                    nullptr);
    }
    // One entry per text block. A QTextDocument always holds at least one block, so a cleared memo
    // still yields one empty line.
    QStringList memo2() const
    {
        QStringList lines;
        for (QTextBlock b = ui.Memo2->document()->begin(); b.isValid(); b = b.next())
            lines << b.text();
        return lines;
    }
    // Case-insensitive, so lines for "/p/Pic.png" and "/p/PIC.PNG" both count toward the same
    // address.
    int memo2Count(const QString &address) const
    {
        int n = 0;
        for (const QString &line : memo2())
            n += QString::compare(line, address, Qt::CaseInsensitive) == 0;
        return n;
    }
    // Columns 0, 1 and 2 of the row: the number, the address and the data.
    QStringList gridRow(int row) const
    {
        return {ui.RzStringGrid1->cellText(0, row), ui.RzStringGrid1->cellText(1, row),
                ui.RzStringGrid1->cellText(2, row)};
    }
    // The row of the POST grid captured for this address, -1 when none.
    int gridRowOf(const QString &address) const
    {
        // Starts at row 1 to skip the header row, and returns the first matching row.
        for (int row = 1; row < ui.RzStringGrid1->rowCount(); ++row) {
            if (ui.RzStringGrid1->cellText(1, row) == address)
                return row;
        }
        return -1;
    }

private slots:
    // Set once for the whole run, before any window is created.
    void initTestCase() { setSystemAnsiCodePage(936); }

    // Shared state is reset before the server is created, since the server's handler reads `site`
    // from its first request on.
    void init()
    {
        site.clear();
        completed.clear();
        closings = 0;
        // Lookup order: the exact target, then the target without its query, then the picture
        // fallback, then 404. For example, "/popped.html?s" is answered by the "/popped.html"
        // entry.
        server = new LoopbackHttpServer([this](const RecordedRequest &r) {
            QByteArray path = r.target;
            if (const qsizetype q = path.indexOf('?'); q >= 0)
                path.truncate(q);
            if (site.contains(r.target))
                return site.value(r.target);
            if (site.contains(path))
                return site.value(path);
            // no-store makes each page ask for its picture again; aDeletedLineComesBack counts on
            // a second request for the same address.
            if (path.endsWith(".png") || path.endsWith(".PNG") || path.endsWith(".gif"))
                return ServerReply::ok(kGif,
                                       {"Content-Type: image/gif", "Cache-Control: no-store"});
            // Anything unregistered, such as an iframe page a test leaves out, gets a plain 404.
            return ServerReply::make(404, "Not Found", "none", {"Content-Type: text/plain"});
        });
        f = new TFormQuorvel;
        ui = quorvel::test::FormControls(*f);
        f->show();
        QVERIFY(QTest::qWaitForWindowExposed(f));
        // Tab 1 is selected so the sniffer notes requests; nothingWhileTheSourcePageIsShown shows
        // that tab 0 stops it.
        ui.PageControl1->setCurrentIndex(1);
        ui.Memo2->clear();
        // Empties the grid and its record, so the first captured post becomes row 1.
        f->ResetStringGrid();
        // The report text is cleared so that the exact comparisons below see only this test's
        // lines.
        programReportText().clear();
        // Connected after the window is shown, so only completions from the test's own navigations
        // are recorded.
        connect(ui.EmbeddedWB1, &BrowserControl::documentComplete, this,
                [this](const DocumentCompleteEvent &e) { completed << e; });
        // Direct connection, so the count moves while the event, passed by non-const reference, is
        // being emitted.
        connect(
            ui.EmbeddedWB1, &BrowserControl::windowClosing, this,
            [this](WindowClosingEvent &) { ++closings; }, Qt::DirectConnection);
    }
    // The window is deleted before the server. `f` may already be null here, because one test
    // deletes the window itself, and deleting a null pointer does nothing.
    void cleanup()
    {
        delete f;
        f = nullptr;
        delete server;
    }

    // ---- POST capture ----

    void ownPostIsCapturedWithTheBytesSent()
    {
        // The explicit length keeps the raw bytes exactly as written, including a byte above 127
        // and a control byte, so the comparison below checks that the grid shows the bytes sent.
        const QByteArray body("a=%D6%D0%26&b=\xE4\x01 x", 17);
        page("/own-post", html("posted"));
        const qsizetype before = completed.size();
        // Post data on Navigate2 makes this navigation a POST carrying `body`.
        ui.EmbeddedWB1->Navigate2(url("/own-post"), 0, QString(), body, QString());
        // Waits for any new completion rather than this address, since only the grid and the
        // recorded request are checked.
        QTRY_VERIFY_WITH_TIMEOUT(completed.size() > before, 15000);
        QCOMPARE(lastRequest("/own-post").method, QByteArray("POST"));
        QCOMPARE(lastRequest("/own-post").body, body);
        // The data column is the body read as Latin-1, one character per byte.
        QCOMPARE(gridRow(1), QStringList({"1", url("/own-post"), QString::fromLatin1(body)}));
        // One empty numbered row always follows the last post: the header, one post and the spare
        // row give a rowCount of 3.
        QCOMPARE(gridRow(2), QStringList({"2", QString(), QString()}));
        QCOMPARE(ui.RzStringGrid1->rowCount(), 3);
    }

    void formPostsAreCapturedAsTheServerReceivedThem_data()
    {
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("expected");
        // The expected body shows how the form encodes: "中文" as its UTF-8 bytes, the decoded
        // "&amp;" as %26, and the space in "1 2" as "+".
        QTest::newRow("utf-8") << html("<form method=post action=/posted><input name=q "
                                       "value='中文&amp;x'><input name=b value='1 2'>"
                                       "<input type=submit id=go></form>")
                               << QByteArray("text/html; charset=utf-8")
                               << QByteArray("q=%E4%B8%AD%E6%96%87%26x&b=1+2");
        // Bodies in other code pages and encodings are tst_browsercontrol's table
        // (formPostsCarryTheirBody); here the grid's wiring is checked once.
    }
    void formPostsAreCapturedAsTheServerReceivedThem()
    {
        QFETCH(QByteArray, form);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, expected);
        page("/form.html", form, {"Content-Type: " + contentType});
        page("/posted", html("thanks"));
        QVERIFY(load(url("/form.html")));
        click(QStringLiteral("go"));
        // The server seeing the post is awaited first; the grid may fill a little later, hence the
        // QTRY on the next lookup.
        QTRY_COMPARE_WITH_TIMEOUT(received("/posted"), 1, 15000);
        QCOMPARE(lastRequest("/posted").body, expected);
        QTRY_VERIFY(gridRowOf(url("/posted")) > 0);
        // The cell holds the bytes the server received, read as Latin-1.
        QCOMPARE(ui.RzStringGrid1->cellText(2, gridRowOf(url("/posted"))),
                 QString::fromLatin1(lastRequest("/posted").body));
    }

    // The same form posted twice with another value: each row shows what its own post sent.
    void aFormPostedTwiceShowsEachBody()
    {
        // The submit button has a name and value, so each post also carries "b=ok".
        page("/twice.html", html("<form method=post action=/posted-twice><input name=v id=v "
                                 "value=first><input type=submit id=go name=b value=ok></form>"));
        page("/posted-twice", html("thanks"));
        QVERIFY(load(url("/twice.html")));
        const qsizetype before = completed.size();
        click(QStringLiteral("go"));
        QTRY_COMPARE_WITH_TIMEOUT(received("/posted-twice"), 1, 15000);
        // The answer is shown before the form is loaded again: a load asked for while the
        // post's answer was still on its way was once seen never to complete.
        QVERIFY(completedSince(before, url("/posted-twice")));
        // Loading the form again resets the field to "first" before the script changes it to
        // "second".
        QVERIFY(load(url("/twice.html")));
        ui.EmbeddedWB1->runIsolated(QStringLiteral("document.getElementById('v').value='second'"),
                                    nullptr);
        click(QStringLiteral("go"));
        QTRY_COMPARE_WITH_TIMEOUT(received("/posted-twice"), 2, 15000);
        QStringList bodies;
        for (const RecordedRequest &r : server->requests) {
            if (r.target == "/posted-twice")
                bodies << QString::fromLatin1(r.body);
        }
        // The bodies are in arrival order, first post first.
        QCOMPARE(bodies, QStringList({"v=first&b=ok", "v=second&b=ok"}));
        // Two posts plus the header and the spare row make 4 rows.
        QTRY_COMPARE(ui.RzStringGrid1->rowCount(), 4);
        QCOMPARE(gridRow(1), QStringList({"1", url("/posted-twice"), bodies[0]}));
        QCOMPARE(gridRow(2), QStringList({"2", url("/posted-twice"), bodies[1]}));
    }

    // A form aimed at a frame is a post inside that frame. (A frame's own form posted by script
    // raises the same event: tst_browsercontrol's "form in a frame, by script".)
    void aFormPostedIntoAFrameIsCaptured()
    {
        // target=sink sends the post into the iframe, not the top-level page.
        page("/into-frame.html", html("<form method=post action=/posted-sink target=sink><input "
                                      "name=v value='x y'><input type=submit id=go></form>"
                                      "<iframe name=sink></iframe>"));
        page("/posted-sink", html("thanks"));
        QVERIFY(load(url("/into-frame.html")));
        click(QStringLiteral("go"));
        QTRY_COMPARE_WITH_TIMEOUT(received("/posted-sink"), 1, 15000);
        QTRY_VERIFY(gridRowOf(url("/posted-sink")) > 0);
        // The space in "x y" arrives as "+".
        QCOMPARE(ui.RzStringGrid1->cellText(2, gridRowOf(url("/posted-sink"))),
                 QStringLiteral("v=x+y"));
    }

    // The grid shows the window's record of captured posts; the record is what a saved HAR
    // holds, so an edit of a cell by hand changes neither, and a reset empties both.
    void add2StringGridNumbersTheNextRow()
    {
        // Bounds for the timestamps, in milliseconds since the epoch, taken around the three
        // calls.
        const double before = double(QDateTime::currentMSecsSinceEpoch());
        f->Add2StringGrid("u1", "d1");
        f->Add2StringGrid("u2", "d2");
        f->Add2StringGrid("u3", "d3");
        const double after = double(QDateTime::currentMSecsSinceEpoch());
        // Three posts plus the header and the spare row make 5 rows.
        QCOMPARE(ui.RzStringGrid1->rowCount(), 5);
        // The header row leaves the number column empty.
        QCOMPARE(gridRow(0), QStringList({QString(), "POST地址", "POST DATA"}));
        QCOMPARE(gridRow(1), QStringList({"1", "u1", "d1"}));
        QCOMPARE(gridRow(3), QStringList({"3", "u3", "d3"}));
        QCOMPARE(gridRow(4), QStringList({"4", QString(), QString()}));

        // The record is kept apart from the grid cells; it is what the checks below read.
        const std::vector<CapturedPost> &posts = f->capturedPosts().posts();
        QCOMPARE(posts.size(), std::size_t(3));
        for (std::size_t i = 0; i < posts.size(); ++i) {
            QCOMPARE(posts[i].url, QStringLiteral("u%1").arg(i + 1));
            QCOMPARE(posts[i].data, QStringLiteral("d%1").arg(i + 1));
            QVERIFY(posts[i].atMs >= before && posts[i].atMs <= after);
        }
        // Column 2 of row 2 is the second post's data; overwriting it leaves the record's "d2" as
        // it was.
        ui.RzStringGrid1->setCellText(2, 2, QStringLiteral("typed over"));
        QCOMPARE(f->capturedPosts().at(1).data, QStringLiteral("d2"));
        f->ResetStringGrid();
        QCOMPARE(f->capturedPosts().size(), std::size_t(0));
    }

    // ---- interception ----

    void frameInterceptionCancelsAndLogs()
    {
        ui.cbFrame->setChecked(true);
        ui.cbJump->setChecked(true); // a frame is cancelled by the frame rule only
        page("/frames.html", html("<p>top</p><iframe src='/child.html'></iframe>"));
        page("/child.html", html("child"));
        // The address box holds the page's own address, so the top-level load itself is no jump.
        ui.TxtUrl->setText(url("/frames.html"));
        QVERIFY(load(url("/frames.html")));
        // The iframe's page is never requested at all.
        QCOMPARE(received("/child.html"), 0);
        // The whole report, each line ending in "<br />": the loading line, one frame
        // interception, then the loaded line.
        QCOMPARE(programReportText(),
                 "正在加载页面...<br />拦截框架调用: " + url("/child.html") +
                     "<br />浏览器中的网页已经加载完毕,可以进行全面分析了.<br />");
        // Browser2 shows the same report, and may render it a little later.
        QTRY_VERIFY(ui.Browser2->DocumentText().contains("拦截框架调用: " + url("/child.html")));
    }

    void jumpInterceptionCancelsAndLogs_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("clickId");
        // Three ways to leave the page: a clicked link, a meta refresh and a script timer; the
        // last two carry no click id and jump on their own.
        QTest::newRow("link") << html("<p>start</p><a id=l href='/target'>go</a>") << "l";
        QTest::newRow("meta refresh")
            << QByteArray("<html><head><meta http-equiv=refresh content='0;url=/target'>"
                          "</head><body><p>start</p></body></html>")
            << QString();
        QTest::newRow("script") << html("<p>start</p><script>setTimeout(function(){"
                                        "location.href='/target'},0)</script>")
                                << QString();
    }
    void jumpInterceptionCancelsAndLogs()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, clickId);
        ui.cbJump->setChecked(true);
        page("/start.html", body);
        page("/target", html("target"));
        // Another letter case in the address box is no jump.
        ui.TxtUrl->setText(url("/start.html").toUpper());
        QVERIFY(load(url("/start.html")));
        // Only the link row needs a click.
        if (!clickId.isEmpty())
            click(clickId);
        const QString line = "拦截跳转: " + url("/target") + "<br />";
        QTRY_VERIFY_WITH_TIMEOUT(programReportText().contains(line), 15000);
        QVERIFY(programReportText().startsWith("正在加载页面...<br />"));
        // The browser stays on the start page after the cancel.
        QCOMPARE(ui.EmbeddedWB1->LocationURL(), url("/start.html"));
        QVERIFY(ui.EmbeddedWB1->DocumentText().contains("start"));
        QTRY_VERIFY(ui.Browser2->DocumentText().contains("拦截跳转: " + url("/target")));
        // A sentinel page asked for after the cancel: had the jump gone ahead, its request
        // would have reached the server first.
        ui.cbJump->setChecked(false);
        page("/sentinel.html", html("sentinel"));
        QVERIFY(load(url("/sentinel.html")));
        QCOMPARE(received("/target"), 0);
    }

    void redirectOfTheAddressIsNoJump()
    {
        // The address in the box answered with a redirect (as http to https, or a missing
        // final "/"): the browser follows it, and nothing is reported as a jump.
        ui.cbJump->setChecked(true);
        // A 302 whose Location points at /target.
        site.insert("/moved", ServerReply::make(302, "Found", QByteArray(), {"Location: /target"}));
        page("/target", html("target"));
        ui.TxtUrl->setText(url("/moved"));
        ui.EmbeddedWB1->Navigate(url("/moved"));
        // load() would wait for a completion under "/moved", which never comes once the redirect
        // is followed, so any completion at /target is awaited instead.
        QTRY_VERIFY_WITH_TIMEOUT(
            std::any_of(completed.begin(), completed.end(),
                        [&](const DocumentCompleteEvent &e) { return e.url == url("/target"); }),
            30000);
        QCOMPARE(received("/target"), 1);
        QCOMPARE(ui.EmbeddedWB1->LocationURL(), url("/target"));
        QVERIFY(!programReportText().contains(QStringLiteral("拦截跳转")));
    }

    void nothingCheckedNothingCancelled()
    {
        // No interception box is checked in a freshly created window.
        page("/frames.html", html("<iframe src='/child.html'></iframe>"));
        page("/child.html", html("child"));
        // The address box differs from the page; with the jump rule off, that still cancels
        // nothing.
        ui.TxtUrl->setText(url("/elsewhere"));
        QVERIFY(load(url("/frames.html")));
        QTRY_COMPARE(received("/child.html"), 1);
        QVERIFY(!programReportText().contains("拦截"));
    }

    // ---- popups and closing ----

    void popupsAreRefusedAndShown()
    {
        // Two popups: one opened by script while the page loads, and one from a target=_blank
        // link.
        page("/popup.html", html("<a id=p href='/popped.html' target=_blank>p</a>"
                                 "<script>window.open('/popped.html?s')</script>"));
        page("/popped.html", html("popped"));
        // Armed before load(), because the dialog for the scripted popup opens during the load.
        InputAnswer first;
        first.arm();
        QVERIFY(load(url("/popup.html")));
        QTRY_COMPARE_WITH_TIMEOUT(first.seen, 1, 15000);
        QCOMPARE(first.caption, QStringLiteral("提示"));
        QCOMPARE(first.prompt, QStringLiteral("阻止了一个弹出窗口"));
        QCOMPARE(first.preset, url("/popped.html?s"));

        InputAnswer second;
        // Even an accepted answer opens no window; the text entered is not used.
        second.arm(QStringLiteral("ignored"));
        click(QStringLiteral("p"));
        QTRY_COMPARE_WITH_TIMEOUT(second.seen, 1, 15000);
        QCOMPARE(second.preset, url("/popped.html"));
        // The browser page stays where it was.
        QCOMPARE(ui.EmbeddedWB1->LocationURL(), url("/popup.html"));
        // A sentinel page asked for after both refusals: a window opened anyway would have
        // asked for its page first.
        page("/sentinel.html", html("sentinel"));
        QVERIFY(load(url("/sentinel.html")));
        QCOMPARE(received("/popped.html"), 0);
        QCOMPARE(received("/popped.html?s"), 0);
    }

    void windowCloseIsRefused()
    {
        page("/closer.html", html("<p>stay</p><button id=c onclick='window.close()'>c</button>"));
        QVERIFY(load(url("/closer.html")));
        click(QStringLiteral("c"));
        // The close request raises windowClosing, yet the control stays shown with its page.
        QTRY_COMPARE_WITH_TIMEOUT(closings, 1, 10000);
        QVERIFY(!ui.EmbeddedWB1->isHidden());
        QVERIFY(ui.EmbeddedWB1->DocumentText().contains("stay"));
    }

    // ---- cookies and scripts ----

    void pushedCookiesReachTheServer()
    {
        page("/cookie-first.html", html("first"));
        page("/cookie-next.html", html("next"));
        QVERIFY(load(url("/cookie-first.html")));
        // The cookie box is turned on after the first load, so the pushed cookies apply to the
        // next navigation.
        ui.cbEditCookie->setChecked(true);
        ui.TxtCookie->setText(QStringLiteral("pa=1; pb=two;"));
        QVERIFY(load(url("/cookie-next.html")));
        // The Cookie header is split on ';' and each pair trimmed, so the order and spacing of the
        // pairs don't matter.
        const QByteArray cookie = lastRequest("/cookie-next.html").value("Cookie");
        const QList<QByteArray> pairs = cookie.split(';');
        QList<QByteArray> trimmed;
        for (const QByteArray &p : pairs)
            trimmed << p.trimmed();
        QVERIFY2(trimmed.contains("pa=1") && trimmed.contains("pb=two"), cookie.constData());
    }

    void pageCookiesFillTheCookieBox()
    {
        // One cookie is set by a response header and one by script, and both must reach the box.
        page("/set-cookie.html", html("<script>document.cookie='js=1'</script>"),
             {"Set-Cookie: srv=abc; Path=/"});
        ui.TxtCookie->setText(QStringLiteral("typed=1"));
        QVERIFY(load(url("/set-cookie.html")));
        const QString box = ui.TxtCookie->text();
        QVERIFY2(box.contains("srv=abc") && box.contains("js=1"), qPrintable(box));
        // The text typed before the load is replaced, not appended to.
        QVERIFY(!box.contains("typed"));
    }

    void noScriptStopsScriptsNotPictures()
    {
        // Math.random gives the script's picture a fresh query each time, so its requests are
        // counted by prefix.
        page("/scripted.html", html("<img src='/ns-pic.gif'><script>new Image().src="
                                    "'/ns-ran.gif?'+Math.random()</script>"));
        ui.NoScript->setChecked(true);
        QVERIFY(load(url("/scripted.html")));
        // With scripts off, the static picture is still fetched.
        QTRY_COMPARE(received("/ns-pic.gif"), 1);
        // A sentinel page asked for after the page: had its script run, its picture would have
        // been asked for first.
        page("/sentinel.html", html("sentinel"));
        QVERIFY(load(url("/sentinel.html")));
        int ran = 0;
        for (const RecordedRequest &r : server->requests)
            ran += r.target.startsWith("/ns-ran.gif");
        QCOMPARE(ran, 0);

        // With scripts on again, reloading the same page runs its script.
        ui.NoScript->setChecked(false);
        QVERIFY(load(url("/scripted.html")));
        QTRY_VERIFY([&] {
            for (const RecordedRequest &r : server->requests) {
                if (r.target.startsWith("/ns-ran.gif"))
                    return true;
            }
            return false;
        }());
    }

    // ---- the resource sniffer ----

    void oneLinePerAddressWhateverItsLetterCase()
    {
        // Three pictures under two spellings of one address.
        page("/sniff.html",
             html("<img src='/p/Pic.png'><img src='/p/Pic.png'><img src='/p/PIC.PNG'>"));
        QVERIFY(load(url("/sniff.html")));
        // At least two requests are awaited, since the engine may fetch a repeated address only
        // once.
        QTRY_VERIFY(received("/p/PIC.PNG") + received("/p/Pic.png") >= 2);
        // The page itself is also noted, exactly once.
        QCOMPARE(memo2Count(url("/sniff.html")), 1);
        QCOMPARE(memo2Count(url("/p/Pic.png")), 1);
        // The line keeps the spelling first seen.
        QVERIFY(memo2().contains(url("/p/Pic.png")));
        // The page's line comes before its picture's line.
        QVERIFY(memo2().indexOf(url("/sniff.html")) < memo2().indexOf(url("/p/Pic.png")));
    }

    void nothingWhileTheSourcePageIsShown()
    {
        page("/hidden.html", html("<img src='/p/hidden.png'>"));
        page("/shown.html", html("<img src='/p/shown.png'>"));
        // With tab 0 selected nothing is noted, though the picture is still fetched.
        ui.PageControl1->setCurrentIndex(0);
        QVERIFY(load(url("/hidden.html")));
        QTRY_COMPARE(received("/p/hidden.png"), 1);
        QVERIFY(ui.Memo2->toPlainText().isEmpty());
        // Tab 2 notes requests too; hidden.html, loaded earlier, is never noted afterwards.
        ui.PageControl1->setCurrentIndex(2);
        QVERIFY(load(url("/shown.html")));
        QTRY_COMPARE(memo2Count(url("/p/shown.png")), 1);
        QCOMPARE(memo2Count(url("/hidden.html")), 0);
    }

    void aDeletedLineComesBack()
    {
        page("/a.html", html("<img src='/p/again.png'>"));
        page("/b.html", html("<p>b</p><img src='/p/again.png'>"));
        QVERIFY(load(url("/a.html")));
        QTRY_COMPARE(memo2Count(url("/p/again.png")), 1);
        // The user deletes the line by hand.
        const int number = int(memo2().indexOf(url("/p/again.png")));
        QTextCursor c(ui.Memo2->document()->findBlockByNumber(number));
        // BlockUnderCursor also takes the separator before the block, so no blank line is left
        // behind.
        c.select(QTextCursor::BlockUnderCursor);
        c.removeSelectedText();
        QCOMPARE(memo2Count(url("/p/again.png")), 0);
        QVERIFY(load(url("/b.html")));
        // no-store makes the second page fetch the picture again.
        QTRY_COMPARE(received("/p/again.png"), 2);
        QTRY_COMPARE(memo2Count(url("/p/again.png")), 1);
        // The address noted again goes to the end of the memo.
        QCOMPARE(memo2().last(), url("/p/again.png"));
    }

    // Every control of the process is watched: a report page's pictures are noted too.
    void reportPagesAreNotedToo()
    {
        // Loads HTML text straight into the report control, and no page request is made for it.
        ui.Browser2->LoadHtmlText("<img src='" + url("/p/in-report.png") + "'>");
        QTRY_COMPARE_WITH_TIMEOUT(memo2Count(url("/p/in-report.png")), 1, 15000);
        // Exactly one line: the memo starts cleared, and only the picture is noted.
        QCOMPARE(memo2().size(), 1); // the loaded text itself is no request of a page
    }

    void nothingAfterTheWindowIsDestroyed()
    {
        page("/late.html", html("<img src='/p/late.png'>"));
        // After close() the controls still exist, so the browser page can still load.
        f->close(); // the window's destruction removes the sniffer
        QVERIFY(load(url("/late.html")));
        QTRY_COMPARE(received("/p/late.png"), 1);
        // The memo stays empty even though the picture was fetched.
        QVERIFY(ui.Memo2->toPlainText().isEmpty());

        // A destroyed window is not reached by a request of another control.
        delete f;
        f = nullptr;
        // A standalone control on the stack; its request must go through without touching the
        // deleted window.
        BrowserControl other;
        other.Navigate(url("/late.html?again"));
        QTRY_VERIFY(received("/late.html?again") == 1);
    }

    // ---- the resource report ----

    void groupItemsShowAndHideTheReport()
    {
        // One picture and one stylesheet, so the image and CSS reports each list a different item.
        page("/res.html", html("<img src='/p/one.png'><link rel=stylesheet href='/s.css'>"));
        page("/s.css", "body{}", {"Content-Type: text/css"});
        QVERIFY(load(url("/res.html")));
        QTRY_COMPARE(memo2Count(url("/s.css")), 1);
        QTRY_COMPARE(memo2Count(url("/p/one.png")), 1);

        // Item 1 shows the report with the picture only.
        ui.RzGroup3->clickItem(1); // "图像"
        QVERIFY(!ui.Browser3->isHidden());
        QTRY_VERIFY(ui.Browser3->DocumentText().contains(url("/p/one.png")));
        QVERIFY(!ui.Browser3->DocumentText().contains(url("/s.css")));

        // Item 3 swaps the list to the stylesheet only.
        ui.RzGroup3->clickItem(3); // "CSS"
        QTRY_VERIFY(ui.Browser3->DocumentText().contains(url("/s.css")));
        QVERIFY(!ui.Browser3->DocumentText().contains(url("/p/one.png")));
        // A link of the report opens in a window of the program's own browser.
        ui.Browser3->runIsolated(QStringLiteral("document.links[0].click()"), nullptr);
        BrowserWindow *opened = nullptr;
        // The opened window is found among the window's children.
        QTRY_VERIFY_WITH_TIMEOUT((opened = f->findChild<BrowserWindow *>()) != nullptr, 15000);
        QVERIFY(opened->isWindow() && opened->isVisible());
        QTRY_COMPARE(opened->control()->LocationURL(), url("/s.css"));
        opened->close();

        // Item 0 hides the report again.
        ui.RzGroup3->clickItem(0); // "全部"
        QVERIFY(ui.Browser3->isHidden());

        InputAnswer answer;
        // Separated by a full-width comma, and both extensions are listed, so that comma splits
        // too.
        answer.arm(QStringLiteral("css，png"));
        // The dialog's modal loop runs inside clickItem, so seen is already 1 when it returns and
        // needs no QTRY.
        ui.RzGroup3->clickItem(7); // "???"
        QCOMPARE(answer.seen, 1);
        QCOMPARE(answer.caption, QStringLiteral("请输入你想要查看的后缀"));
        QCOMPARE(answer.prompt, QStringLiteral("多个用\",\"分隔。"));
        // The dialog's preset is "mp3".
        QCOMPARE(answer.preset, QStringLiteral("mp3"));
        QVERIFY(!ui.Browser3->isHidden());
        QTRY_VERIFY(ui.Browser3->DocumentText().contains(url("/p/one.png")) &&
                    ui.Browser3->DocumentText().contains(url("/s.css")));

        // Cancelling answers the preset: an "mp3" report, which finds nothing here.
        answer.arm();
        ui.RzGroup3->clickItem(7);
        QCOMPARE(answer.seen, 2);
        QTRY_VERIFY(ui.Browser3->DocumentText().contains("资源页中可能没有您所要查看的条目..."));

        // An empty answer does nothing.
        ui.RzGroup3->clickItem(0);
        // Empty but not null, so InputAnswer presses OK with empty text; the report stays hidden.
        answer.arm(QStringLiteral(""));
        ui.RzGroup3->clickItem(7);
        QCOMPARE(answer.seen, 3);
        QVERIFY(ui.Browser3->isHidden());
    }

    void reportBaseIsTheBrowserAddressOrTheSourceAddress()
    {
        page("/base.html", html("<p>base</p>"));
        QVERIFY(load(url("/base.html")));
        // Item 6 shows the report with a base element.
        ui.RzGroup3->clickItem(6); // "其它"
        // The base href is the browser page's address.
        QTRY_VERIFY(ui.Browser3->rootOuterHtml().contains("<base href=\"" + url("/base.html")));
        // With the browser on about:blank after loading text, the report's base comes from
        // SourceAddress instead.
        f->SourceAddress = QStringLiteral("C:\\pages\\saved.htm");
        ui.EmbeddedWB1->LoadHtmlText(QStringLiteral("<p>text</p>"));
        QTRY_COMPARE(ui.EmbeddedWB1->LocationURL(), QStringLiteral("about:blank"));
        ui.RzGroup3->clickItem(6);
        QTRY_VERIFY(ui.Browser3->rootOuterHtml().contains("saved.htm"));
    }
};

// Generates main() for this test class.
QUORVEL_TEST_MAIN(TestFrmMonitor)
#include "tst_frm_monitor.moc"
