// The program as it is started: its command line (version, bad values), an address opened at
// start, and "quorvel report" writing the reports the window shows, byte for byte.
#include "../analyzer/AnalyzerSite.h"
#include "FormAccess.h"
#include "TestWeb.h"
#include "testsupport.h"

#include "analyzer/ReportBuilder.h"
#include "app/BatchReports.h"
#include "app/FrmQuorvel.h"
#include "common/UnitFunctions.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace quorvel;

namespace {

// The path of the program under test comes from a build-time macro, so every run here starts the
// same built binary.
const QString kProgram = QStringLiteral(QUORVEL_PROGRAM);
// The program started here trusts the test web as this test does: through the environment
// (HOME, the engine's flags) it inherits.
const bool kTestWeb = quorvel::testing::prepareEngineForTestWeb();

// An exitCode of -1 marks a run that did not start, ran past its timeout or did not exit normally.
// In those cases out and err stay empty.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the program with its own configuration folder, the event loop going meanwhile (the
// loopback servers answer from it).
Run runProgram(const QStringList &arguments, const QString &configDir, int timeoutMs = 120000)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt takes its configuration location from XDG_CONFIG_HOME on Linux, so the started program
    // keeps its settings under the given folder.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configDir);
    process.setProcessEnvironment(env);
    process.start(kProgram, arguments);
    Run run;
    // A program that fails to start yields the default Run: -1 and no output.
    if (!process.waitForStarted(10000))
        return run;
    // The wait polls with the event loop running instead of blocking in waitForFinished. The
    // loopback servers of this process would otherwise stall and the program's page loads would
    // never end.
    quorvel::test::waitFor([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
    // A program still running at the timeout is killed and reaped, and the run counts as -1 with
    // its output dropped.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // A crash reports -1 whatever code the process left, so a crash never matches an expected exit
    // code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Both streams are read only after exit, so each holds everything the program wrote.
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // An unreadable file gives a marker rather than an empty array, so a comparison against
    // expected bytes fails with readable text.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

} // namespace

class TestQuorvelProgram : public QObject
{
    Q_OBJECT
private slots:
    void versionAndBadValues_data();
    void versionAndBadValues();
    void anAddressGivenIsOpenedInTheBrowserPage();
    void reportsAreWhatTheWindowShows();
    void reportsOnTheTestWeb();
    void fileNamesNameNoOtherFolder();

private:
    // One temporary configuration folder serves every test in this class. It is removed when the
    // test object is destroyed.
    QTemporaryDir m_config;
};

void TestQuorvelProgram::versionAndBadValues_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says"); // on stdout for 0, on stderr otherwise
    QTest::newRow("version") << QStringList{u"--version"_qs} << 0
                             << u"quorvel " QUORVEL_VERSION "\n"_qs;
    QTest::newRow("help") << QStringList{u"--help"_qs} << 0 << u"--proxy-port <端口>"_qs;
    // 99999 lies outside the TCP port range, so it is refused with exit code 2 and the value
    // quoted in the message.
    QTest::newRow("port") << QStringList{u"--proxy-port"_qs, u"99999"_qs} << 2
                          << u"--proxy-port: \"99999\""_qs;
    QTest::newRow("code page") << QStringList{u"--ansi-codepage=1"_qs} << 2
                               << u"--ansi-codepage"_qs;
    QTest::newRow("unknown") << QStringList{u"--colour"_qs} << 2 << u"colour"_qs;
    QTest::newRow("report item") << QStringList{u"report"_qs, u"--item=全部"_qs, u"h"_qs} << 2
                                 << u"--item: \"全部\""_qs;
}

// Bad values end the program at once, before the engine starts: nothing but the message.
void TestQuorvelProgram::versionAndBadValues()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    // The short timeout is enough because these runs end before any page loads.
    const Run run = runProgram(arguments, m_config.path(), 20000);
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0) {
        QVERIFY2(run.out.contains(says), qPrintable(run.out));
    } else {
        QVERIFY2(run.err.startsWith(u"quorvel: "_qs) && run.err.contains(says),
                 qPrintable(run.err));
        QVERIFY2(!run.err.contains(u"sandbox"_qs), qPrintable(run.err)); // no engine started
    }
}

void TestQuorvelProgram::anAddressGivenIsOpenedInTheBrowserPage()
{
    AnalyzerSite site;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    process.setProcessEnvironment(env);
    // Without a scheme, as a browser takes it.
    QString address = site.page(u"same.html"_qs);
    // Only the scheme is removed; host, port and path stay as the site gave them.
    address.remove(u"http://"_qs);
    process.start(kProgram, {u"--proxy-port=0"_qs, address});
    QVERIFY(process.waitForStarted(10000));
    // Success is the site seeing a request for the page, not the program exiting. The program
    // keeps running, so it is killed afterwards.
    const bool opened = quorvel::test::waitFor(
        [&] { return !site.site.requestsFor("/same.html").isEmpty(); }, 60000);
    process.kill();
    process.waitForFinished();
    // On failure, the last 2000 characters of the program's stderr become the message.
    QVERIFY2(opened, process.readAllStandardError().right(2000).constData());
}

void TestQuorvelProgram::reportsAreWhatTheWindowShows()
{
    AnalyzerSite site;
    QTemporaryDir out;
    const QString forms = site.page(u"forms.html"_qs);
    // Nothing listens there: that address fails, the others are still reported.
    const QString closed = u"http://127.0.0.1:1/none.html"_qs;
    const Run run =
        runProgram({u"report"_qs, u"--item"_qs, u"表单"_qs, u"--item=资源"_qs,
                    u"--ansi-codepage"_qs, u"936"_qs, u"-o"_qs, out.path(), closed, forms},
                   m_config.path());
    // Exit code 1 when any address fails, even though the other addresses were still reported.
    QCOMPARE(run.exitCode, 1);
    // The progress lines number the addresses in argument order: the closed one first, the forms
    // page second.
    QVERIFY2(run.err.contains(u"quorvel report: [1/2] "_qs + closed + u": 失败: 表单: "_qs),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(u"quorvel report: [2/2] "_qs + forms + u": 完成"_qs),
             qPrintable(run.err));
    // A failed address still gets its Forms file, holding only the fixed not-loaded text.
    const QString closedForms = out.filePath(reportFileName(addressFileStem(closed), u"Forms"_qs));
    QCOMPARE(fileBytes(closedForms), QByteArray("The page did not load."));

    const QByteArray reported =
        fileBytes(out.filePath(reportFileName(addressFileStem(forms), u"Forms"_qs)));
    const QStringList resources =
        QString::fromUtf8(
            fileBytes(out.filePath(reportFileName(addressFileStem(forms), u"Resources"_qs))))
            .split(u'\n');
    // The first line of the resources report is the page's own address.
    QCOMPARE(resources.value(0), forms);

    // The window's report of the same page.
    TFormQuorvel form;
    const quorvel::test::FormControls ui(form);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QVERIFY(loadAndSettle(*ui.EmbeddedWB1, forms));
    QSignalSpy shown(ui.Browser2, &BrowserControl::documentComplete);
    // Item 9 is the forms item. The spy waits for Browser2 to complete the report page.
    ui.RzGroup1->clickItem(9); // 表单
    QVERIFY(shown.wait(20000));
    const QByteArray windowReport = analysisReportPage(programReportText(), forms).toUtf8();
    // This checks the report holds a real form row, so the byte comparison cannot pass on two
    // empty or blank reports.
    QVERIFY(reported.contains("<tr><td>ID:</td><td>f1</td></tr>"));
    QCOMPARE(reported, windowReport);
}

// Pages over HTTPS with a CDN, a third party's frame, pictures and a hostile page: every item
// is written, none fails.
void TestQuorvelProgram::reportsOnTheTestWeb()
{
    // The test web is trusted only if preparing the engine's environment succeeded before the
    // program started.
    QVERIFY(kTestWeb);
    using quorvel::testing::TestWeb;
    TestWeb web;
    QTemporaryDir out;
    const QString home = QString::fromStdString(web.url(TestWeb::Main, "/"));
    const QString hostile = QString::fromStdString(web.url(TestWeb::Main, "/hostile.html"));
    QStringList arguments{u"report"_qs, u"-o"_qs, out.path()};
    for (const QString &item :
         {u"属性"_qs, u"框架"_qs, u"图像"_qs, u"CSS"_qs, u"表单"_qs, u"资源"_qs})
        arguments << u"--item"_qs << item;
    const Run run = runProgram(arguments + QStringList{home, hostile}, m_config.path());
    QVERIFY2(run.exitCode == 0, qPrintable(run.err.right(3000)));
    // Six items for two addresses make 12 files. Together with exit code 0, every item was written
    // for both pages.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files).size(), 12);
    const QString stem = addressFileStem(home);
    const QString resources =
        QString::fromUtf8(fileBytes(out.filePath(reportFileName(stem, u"Resources"_qs))));
    QVERIFY2(resources.contains(QString::fromStdString(web.host(TestWeb::Cdn))),
             qPrintable(resources));
    const QByteArray frames = fileBytes(out.filePath(reportFileName(stem, u"Frames"_qs)));
    QVERIFY2(frames.contains(web.host(TestWeb::Widgets).c_str()), frames.constData());
    QVERIFY(fileBytes(out.filePath(reportFileName(stem, u"Properties"_qs)))
                .contains("<tr><td>网页标题: </td><td>测试新闻网</td></tr>"));
}

void TestQuorvelProgram::fileNamesNameNoOtherFolder()
{
    // Colons, slashes, question marks, equals signs and ampersands become underscores while dots
    // stay, so the stem is one name with no folder separator.
    QCOMPARE(addressFileStem(u"http://h:8/a/../b?c=1&d"_qs), u"http___h_8_a_.._b_c_1_d"_qs);
    // A leading dot becomes an underscore and each slash is replaced, so the stem cannot climb out
    // of the output folder or start with a dot.
    QCOMPARE(addressFileStem(u"../../etc/passwd"_qs), u"_._.._etc_passwd"_qs);
    // Each non-ASCII character becomes one underscore: two characters plus the three of "://" give
    // five.
    QCOMPARE(addressFileStem(u"http://中文.test/"_qs), u"http_____.test_"_qs);
    // Long addresses are cut, so a 300-character input yields a 120-character stem.
    QCOMPARE(addressFileStem(QString(300, u'a')).size(), 120);
    // The Forms report gets an .html extension, while Resources below gets .txt.
    QCOMPARE(reportFileName(u"s"_qs, u"Forms"_qs), u"s.Forms.html"_qs);
    QCOMPARE(reportFileName(u"s"_qs, u"Resources"_qs), u"s.Resources.txt"_qs);
}

QUORVEL_TEST_MAIN(TestQuorvelProgram)
#include "tst_quorvel_program.moc"
