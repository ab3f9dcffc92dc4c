#include "platform/TextSchemeHandler.h"

#include <QBuffer>
#include <QUuid>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace quorvel {

void TextSchemeHandler::registerScheme()
{
    QWebEngineUrlScheme scheme(Scheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // No LocalAccessAllowed: a loaded text reads no local file. Its documents have an opaque
    // origin and fetch http pictures like any page.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

bool TextSchemeHandler::isOwnUrl(const QUrl &url)
{
    return url.scheme() == QLatin1String(Scheme);
}

QUrl TextSchemeHandler::add(const QByteArray &bytes)
{
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m_texts.insert(id, bytes);
    QUrl url;
    url.setScheme(QString::fromLatin1(Scheme));
    url.setPath(id);
    return url;
}

void TextSchemeHandler::forget(const QUrl &url)
{
    m_texts.remove(url.path());
}

void TextSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    auto it = m_texts.find(job->requestUrl().path());
    if (it == m_texts.end()) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto *buffer = new QBuffer(job);
    buffer->setData(it.value());
    m_texts.erase(it);
    buffer->open(QIODevice::ReadOnly);
    job->reply("text/html", buffer);
}

} // namespace quorvel
