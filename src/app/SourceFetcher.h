// Source mode: the window's own HTTP client fetches a request and the answer is decoded by the
// code-page selection into the source memo. Owns the client, the decoder and the fill, so that
// a click is one call and "放弃" another; the window only reads its controls into the request.
#pragma once

#include "common/RequestComposition.h"

#include <QObject>
#include <QString>

#include <functional>

class QPlainTextEdit;

namespace quorvel {

class BackgroundDecoder;
class HttpClient;
struct HttpResponse;

class SourceFetcher : public QObject
{
    Q_OBJECT
public:
    // `memo` receives the text (or the error line) of each fetch.
    explicit SourceFetcher(QPlainTextEdit *memo, QObject *parent = nullptr);
    ~SourceFetcher() override;

    // The code-page selection the answer is decoded by, asked when the answer has arrived (the
    // user may change it while the request is out).
    std::function<QString()> codePageSelection;

    // "禁止缓存": the window's client asks caches not to answer.
    void setIgnoreCache(bool on);

    // Sends the plan's request. With `recreateClient` ("每次重建"), a new client with the
    // client's own defaults sends it instead of the window's. The memo is cleared at once; when
    // the text is shown (or the error written), `finished` follows.
    void fetch(const SourceRequestPlan &plan, bool recreateClient);
    // Ends a request that is out; the memo gets the cancelled error line and `finished` follows.
    void cancel();
    // A fetch has not ended: its request is out or its text is being shown.
    bool isRunning() const { return m_running; }

    // The settings the next fetch's client sends with, for the curl command of the same request.
    ClientRequestSettings requestSettings(bool recreateClient);
    // The window's client (IdHTTP1), made on first use.
    HttpClient *client();

signals:
    void finished();

private:
    void connectClient();
    void answerArrived(const HttpResponse &response);
    void writeError(const QString &message);
    void finish();

    QPlainTextEdit *m_memo;
    HttpClient *m_client = nullptr;
    BackgroundDecoder *m_decoder = nullptr;
    bool m_ignoreCache = true;
    bool m_running = false;
};

} // namespace quorvel
