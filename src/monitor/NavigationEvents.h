// Decisions of the browser page's navigation events, as plain functions: what a navigation
// that is about to start does to the download options, the status text, the user's cookies,
// the POST grid, and whether it is cancelled. The window's handlers carry them out in order.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace quorvel {

inline constexpr char16_t kBlankAddress[] = u"about:blank";

// The check boxes and boxes of the window a navigation reads, at the moment it starts.
struct NavigationChecks
{
    bool noScript = false;   // "禁用脚本"
    bool editCookie = false; // "自定义"
    bool frame = false;      // "拦截框架"
    bool jump = false;       // "拦截跳转"
    QString addressBox;      // the address box's text
    QString cookieBox;       // the cookie box's text
};

// What one before-navigate event does, in the order the handler carries it out.
struct BeforeNavigatePlan
{
    unsigned downloadOptions = 0; // set on the browser before anything else
    bool startsPage = false;      // report text := loading status, status page shown
    QStringList cookies;          // written one by one into the document being left
    bool capture = false;         // a POST body to add to the POST grid
    QString captureUrl;
    QString captureBody;
    QString blockedStatus; // status line appended when the navigation is cancelled
    bool cancel = false;
};

BeforeNavigatePlan planBeforeNavigate(const NavigationChecks &checks, unsigned currentOptions,
                                      const QString &url, bool isTopLevel,
                                      const QByteArray &postData);

// Whether a document-complete event adds the completion status and refreshes the cookie box:
// only the top-level document at a real address.
bool completesPage(const QString &url, bool isTopLevel);

// The cookie box's text as the cookies it names: every ";" becomes a line break, the text is
// split into lines (CR, LF or CR LF; a final break adds no empty line) and each line is
// trimmed of blanks and control characters. Empty lines stay: each is one write.
QStringList customCookieLines(const QString &cookieBox);

// A POST body as text: each byte becomes the character of the same code, nothing decoded.
QString postBodyText(const QByteArray &body);

} // namespace quorvel
