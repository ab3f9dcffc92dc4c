// The browser control: one widget class over Qt WebEngine used for every browser in the window
// (EmbeddedWB1, EmbeddedWB2, Browser2, Browser3). Everything above platform/ speaks these
// operations and events and never includes a WebEngine header.
//
// All calls and all signals happen on the UI thread.
#pragma once

#include "platform/PagePrinter.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <stdexcept>

class QMenu;
class QPrinter;

namespace quorvel {

// A navigation or load the engine refused; its message is shown to the user.
class BrowserError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Sent before every navigation of the top-level document and of each frame; not for a server's
// redirect of a navigation already let go, which goes on as that navigation. url is the address
// as it goes on the wire, percent-encoded (for the control's own navigations: the caller's
// address so spelled). Handlers are connected directly and run synchronously; setting cancel
// stops the navigation (a handler never sets it back to false). The engine waits inside its
// navigation call meanwhile and runs no script: evaluateIsolated and the reads built on it answer
// nothing there, while writeDocumentCookie, hasHtmlDocument, LocationURL and the options work.
// postData holds the bytes that go out: those of a Navigate2 post, or a form post rebuilt from the
// form's entries in the form's encoding (a multipart body then has a boundary of its own, and file
// parts carry no file content).
struct BeforeNavigateEvent
{
    QString url;
    bool isTopLevel = true;
    bool isPost = false;
    QByteArray postData; // the body bytes when the control knows them (see BrowserControl)
    bool cancel = false;
};

// The top-level document is complete (or failed: ok false). This and the two events below are
// raised from the event loop, after the engine's call: their handlers may read the document or
// show a modal box.
struct DocumentCompleteEvent
{
    QString url;
    bool isTopLevel = true;
    bool ok = true;
};

// A page asked for a new window (url percent-encoded, as for navigations); it is refused unless
// a handler sets cancel to false.
struct NewWindowEvent
{
    QString url;
    bool cancel = true;
};

// A page asked to close its window; refused unless a handler sets cancel to false.
struct WindowClosingEvent
{
    bool cancel = true;
};

// Download options of the next document.
enum DownloadOption : unsigned {
    DownloadImages = 0x1,
    DownloadVideos = 0x2,
    DownloadBGSounds = 0x4,
    DontExecuteScripts = 0x8,
    DownloadAndIgnoreCache = 0x10,
};

class BrowserControlPrivate;

class BrowserControl : public QWidget
{
    Q_OBJECT
public:
    // Report controls (Browser2, Browser3) show pages built from untrusted values: they run
    // without access to local files or any bridge to the program, and a link followed out of
    // them opens in a BrowserWindow. Window: the control of such a window, also without local
    // files; the links the user opens in a new window there get one more BrowserWindow. Only
    // a Browser control raises newWindow3.
    enum class Role { Browser, Report, Window };

    explicit BrowserControl(Role role = Role::Browser, QWidget *parent = nullptr);
    ~BrowserControl() override;

    // An absolute address, or the absolute path of a local file. Throws BrowserError for
    // anything else.
    void Navigate(const QString &url);
    // Headers: CR LF-ended "Name: value" lines; each reaches the server as given, Referer
    // included (repeated names go out joined by ", ", cookies by "; "). A postData that is not
    // null makes it a POST with exactly those bytes, none when it is empty; a null one a GET. The
    // engine sends a Referer only for a navigation a document starts, so with a Referer line the
    // control loads a launcher document at the Referer's address that navigates on, invisible to
    // its events. A POST with a Referer then goes out as the launcher's form of the body's
    // "&"-separated fields: the bytes are the same where the body is spelled as the form serialiser
    // spells it (alphanumerics and *-._ as they are, blank as "+", all else %XX in capitals);
    // otherwise the fields are re-spelled that way, empty fields dropped, a field without "=" given
    // one, and line breaks written as CR LF. The beforeNavigate2 event carries the bytes that went
    // out. A header line without a name is left out, and so is a Referer that is no http or
    // https address: the rest goes out. Throws BrowserError for a bad address or a named
    // target frame (only the control itself is one).
    void Navigate2(const QString &url, int flags, const QString &targetFrameName,
                   const QByteArray &postData, const QString &headers);
    // Throws what Navigate2 would throw for these arguments, and does nothing else.
    static void checkNavigate2(const QString &url, const QString &targetFrameName);
    void Stop();
    QString LocationURL() const;
    void Visible(bool on) { setVisible(on); }

    // Windows code page the control encodes LoadHtmlText with and decodes unlabelled pages in;
    // the system ANSI code page at first. Throws BrowserError for a code page this machine
    // cannot convert to.
    void setTextEncoding(int codePage);
    int TextEncoding() const;

    // For the next document: DontExecuteScripts switches the page's scripts off (the control's
    // isolated-world scripts still run), DownloadImages off leaves pictures out, and
    // DownloadAndIgnoreCache makes the control's requests pass the engine's cache: the shared
    // profile is asked to keep no HTTP cache while a control wants that (the engine takes this
    // only before it first goes to the network: see bypassHttpCache), and the documents of a
    // navigation (top level and frames) go out with "Cache-Control: no-cache" and
    // "Pragma: no-cache", as a reload past the cache does; other requests go out as the page
    // made them. DownloadVideos off blocks audio and video
    // requests; background sounds have no element of their own in this engine, so DownloadBGSounds
    // is only kept.
    void setDownloadOptions(unsigned options);
    unsigned DownloadOptions() const;

    // The text becomes the control's document, whatever its size; LocationURL() is then
    // "about:blank", and the events say "about:blank" too. Returns at once; documentComplete
    // follows. The text is served to the engine by a loopback server of the program's own (see
    // LocalTextServer.h): the document has an internal address of an origin of its own, so
    // document.URL is no guide; LocationURL is. Throws BrowserError when the text cannot be
    // encoded in TextEncoding.
    // A non-empty scriptPolicy (a Content-Security-Policy script-src list, such as
    // "script-src 'none'") limits the scripts that may run in the text: reports carry a page's
    // markup, and the page's scripts must not run there.
    void LoadHtmlText(const QString &text, const QString &scriptPolicy = QString());

    // Switches the current document's design mode; it stays on for texts loaded afterwards and
    // for a document that was still loading, and ends with a navigation to another address.
    void SetDesignMode(bool on);

    // Runs script in an isolated world of the top-level document: page scripts neither see
    // nor change what it does. The callback receives the script's completion value.
    void runIsolated(const QString &script, const std::function<void(const QVariant &)> &callback);
    // The same, waiting for the result in a local event loop (at most timeoutMs); an invalid
    // QVariant when there is no document or the time ran out.
    QVariant evaluateIsolated(const QString &script, int timeoutMs = 5000);

    // documentElement.innerText, empty without an HTML document.
    QString DocumentText();
    // document.cookie of the current document; empty without one.
    QString documentCookie();
    // Writes one cookie as `document.cookie = text` would, into the engine's cookie store for
    // the current document's address, so that the next request already carries it.
    void writeDocumentCookie(const QString &text);
    // documentElement.outerHTML of the current document; empty without an HTML document.
    QString rootOuterHtml();
    bool hasHtmlDocument();

    bool isLoading() const;
    // A navigation of the top-level document is under way: one asked of the control (Navigate,
    // Navigate2, LoadHtmlText) that the engine has not yet started, or any let go whose load
    // has not ended. False once nothing more is coming of what was asked.
    bool navigationPending() const;
    // Finds the text in the page, forward or backward from the current match, every match
    // highlighted by the engine; an empty text ends the find. The callback gets the number of
    // the current match (from 1; 0 when none) and the count of matches.
    void findText(const QString &text, bool backward, bool caseSensitive,
                  const std::function<void(int active, int count)> &callback);

    // Silent: the page's own dialog boxes (alert, confirm, prompt) stay quiet. Off at first.
    void setSilent(bool on);
    bool Silent() const;

    // Print settings: margins 19.05 mm each side, portrait, the header "&w&b页码，&p/&P" and
    // the footer "&u&b&d" at first (codes in common/PrintCodes.h).
    void setPrintSettings(const PrintSettings &settings);
    const PrintSettings &printSettings() const;
    // Prints the current document with the print settings on the printer's paper, or as a PDF
    // file of A4 pages; the title, LocationURL and today's date (short form) fill the codes.
    // Both return at once; printFinished follows with an empty text or what went wrong.
    void print(std::shared_ptr<QPrinter> printer);
    void printToPdf(const QString &filePath);

signals:
    void beforeNavigate2(quorvel::BeforeNavigateEvent &event);
    void documentComplete(const quorvel::DocumentCompleteEvent &event);
    void newWindow3(quorvel::NewWindowEvent &event);
    void windowClosing(quorvel::WindowClosingEvent &event);
    void printFinished(const QString &error);
    // The context menu is about to show: receivers may add their items to it.
    void contextMenuAboutToShow(QMenu *menu);

private:
    BrowserControlPrivate *d;
};

// Sees every http and https request of every browser control before it is sent (the controls'
// own transport of loaded text excepted), inside the engine's call: handlers must be quick.
struct RequestSeenEvent
{
    QUrl url;
    QByteArray method;
    bool isNavigation = false;
    bool isTopLevel = false;
};

class RequestObserver : public QObject
{
    Q_OBJECT
public:
    static RequestObserver *instance();
signals:
    void requestSeen(const quorvel::RequestSeenEvent &event);
};

} // namespace quorvel
