#include "app/BatchReports.h"

#include "app/ErrorBox.h"
#include "app/PageAnalyzer.h"
#include "common/RequestComposition.h"
#include "common/UnitFunctions.h"
#include "monitor/Monitor.h"
#include "platform/BrowserControl.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSaveFile>
#include <QSet>
#include <QTextDocument>
#include <QTimer>

namespace quorvel {

namespace {

constexpr int kLoadTimeoutMs = 60000;
constexpr qsizetype kFileNameLength = 120;
const QString kDone = QStringLiteral("完成");
const QString kFailed = QStringLiteral("失败: ");
const QString kNotLoaded = QStringLiteral("The page did not load");
const QString kTimedOut = QStringLiteral("The page did not finish loading within %1 s");
// The page and every frame of its own origin have finished; frames of another origin cannot be
// asked and count as finished.
const QString kSettledScript = QStringLiteral(
    "(function(){for(var i=0;i<frames.length;i++){try{if(frames[i].document.readyState!=="
    "'complete')return false;}catch(e){}}return document.readyState==='complete';})()");

QString wordOf(const QString &caption)
{
    for (const ReportItem &item : reportItems()) {
        if (item.caption == caption)
            return item.word;
    }
    return QString();
}

// One address at a time through one control: the window's navigation steps for it (scripts
// off, the user's cookies), the resource list as the window keeps it.
class BatchRun : public QObject
{
public:
    explicit BatchRun(const ReportCommand &command) : m_command(command)
    {
        m_resources = new ResourceList(&m_resourceText, this);
        connect(
            &m_page, &BrowserControl::beforeNavigate2, this,
            [this](BeforeNavigateEvent &e) { beforeNavigate(e); }, Qt::DirectConnection);
        connect(&m_page, &BrowserControl::documentComplete, this,
                [this](const DocumentCompleteEvent &e) {
                    if (completesPage(e.url, e.isTopLevel)) {
                        m_completed = true;
                        m_loadedOk = e.ok;
                    }
                });
        connect(RequestObserver::instance(), &RequestObserver::requestSeen, this,
                [this](const RequestSeenEvent &event) { m_resources->noteRequested(event.url); });
    }

    // Loads the address; the reason it failed, or an empty text.
    QString load(const QString &address)
    {
        m_resourceText.clear();
        m_completed = false;
        m_loadedOk = true;
        NavigationHeaderInput input;
        input.referer = m_command.referer;
        input.userAgentEnabled = !m_command.userAgent.isEmpty();
        input.userAgent = m_command.userAgent;
        m_page.Navigate2(address, 0, QString(), QByteArray(), buildNavHeaders(input));
        const QDeadlineTimer deadline(kLoadTimeoutMs);
        if (!waitUntil([this] { return m_completed; }, deadline))
            return kTimedOut.arg(kLoadTimeoutMs / 1000);
        if (!m_loadedOk)
            return kNotLoaded;
        if (!waitUntil([this] { return m_page.evaluateIsolated(kSettledScript).toBool(); },
                       deadline))
            return kTimedOut.arg(kLoadTimeoutMs / 1000);
        return QString();
    }

    // The item's file contents: the report page, or the resource list one address a line.
    QByteArray report(const QString &word)
    {
        if (word == kResourcesWord)
            return m_resources->index().lines().join(u'\n').toUtf8();
        QString text;
        return analyzeLivePage(word, m_page, false, QString(), text).page.toUtf8();
    }

private:
    void beforeNavigate(BeforeNavigateEvent &event)
    {
        NavigationChecks checks;
        checks.noScript = m_command.noScript;
        checks.editCookie = !m_command.cookie.isEmpty();
        checks.cookieBox = m_command.cookie;
        const BeforeNavigatePlan plan = planBeforeNavigate(
            checks, m_page.DownloadOptions(), event.url, event.isTopLevel, event.postData);
        m_page.setDownloadOptions(plan.downloadOptions);
        if (!plan.cookies.isEmpty() && m_page.hasHtmlDocument()) {
            for (const QString &cookie : plan.cookies)
                m_page.writeDocumentCookie(cookie);
        }
    }

    template <class Done> static bool waitUntil(Done done, const QDeadlineTimer &deadline)
    {
        QEventLoop loop;
        QTimer poll;
        poll.start(10);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done() || deadline.hasExpired())
                loop.quit();
        });
        if (!done())
            loop.exec();
        return done();
    }

    const ReportCommand &m_command;
    BrowserControl m_page;
    QTextDocument m_resourceText;
    ResourceList *m_resources = nullptr;
    bool m_completed = false;
    bool m_loadedOk = true;
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

} // namespace

QString addressFileStem(const QString &address)
{
    QString name;
    for (const QChar c : address.left(kFileNameLength)) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                           (c >= u'0' && c <= u'9') || c == u'.' || c == u'_' || c == u'-';
        name += plain ? c : u'_';
    }
    // "." and ".." name folders, and a leading dot hides the file.
    if (name.startsWith(u'.'))
        name.replace(0, 1, u'_');
    return name;
}

QString reportFileName(const QString &stem, const QString &word)
{
    return stem + u'.' + word +
           (word == kResourcesWord ? QStringLiteral(".txt") : QStringLiteral(".html"));
}

int runBatchReports(const ReportCommand &command,
                    const std::function<void(const QString &line)> &progress)
{
    QDir output(command.outputDir);
    if (!output.mkpath(QStringLiteral("."))) {
        progress(kFailed + QStringLiteral("cannot make the folder \"%1\"").arg(command.outputDir));
        return 2;
    }
    BatchRun run(command);
    QSet<QString> taken; // stems already written in this run
    int failures = 0;
    const qsizetype count = command.addresses.size();
    for (qsizetype i = 0; i < count; ++i) {
        const QString &address = command.addresses.at(i);
        const QString counter = QStringLiteral("[%1/%2] ").arg(i + 1).arg(count);
        // Two addresses that write to the same name: the later one gets "-2", "-3"...
        const QString plainStem = addressFileStem(address);
        QString stem = plainStem;
        for (int n = 2; taken.contains(stem); ++n)
            stem = plainStem + QStringLiteral("-%1").arg(n);
        taken.insert(stem);

        QString failure;
        try {
            failure = run.load(address);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        QStringList problems;
        for (const QString &caption : command.items) {
            const QString word = wordOf(caption);
            const QString path = output.filePath(reportFileName(stem, word));
            QByteArray bytes;
            QString problem = failure;
            if (problem.isEmpty()) {
                try {
                    bytes = run.report(word);
                } catch (const std::exception &e) {
                    problem = QString::fromUtf8(e.what());
                }
            }
            if (!problem.isEmpty()) {
                problem = standardErrorText(problem);
                bytes = problem.toUtf8();
                problems << caption + QStringLiteral(": ") + problem;
            }
            if (!writeFile(path, bytes))
                problems << caption + QStringLiteral(": cannot write \"%1\"").arg(path);
        }
        if (problems.isEmpty()) {
            progress(counter + address + QStringLiteral(": ") + kDone);
        } else {
            ++failures;
            progress(counter + address + QStringLiteral(": ") + kFailed + problems.join(u"; "));
        }
    }
    return failures > 0 ? 1 : 0;
}

} // namespace quorvel
