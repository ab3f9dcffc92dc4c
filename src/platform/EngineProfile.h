// The one engine profile every browser control shares, so that the request observer sees the
// requests of all of them. Kept in memory only: nothing is written to disk.
#pragma once

#include <QList>
#include <QNetworkCookie>
#include <QUrl>

class QWebEngineProfile;

namespace quorvel {

// Created on first use (after the application object), lives until the application ends.
QWebEngineProfile *sharedProfile();

// The cookies the engine holds for an address, as it would send them to it (a copy kept from
// the cookie store's announcements, since the store itself cannot be asked).
QList<QNetworkCookie> engineCookiesFor(const QUrl &url);

} // namespace quorvel
