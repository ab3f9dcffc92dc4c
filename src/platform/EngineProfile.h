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

// Counts the browser controls that load past every cache: while there is one, the profile keeps
// no HTTP cache, so that each request of their pages reaches the server with nothing added to
// it (a header such as Cache-Control on a subresource would make every cross-origin call ask
// the server's leave first). The controls share the profile, and so do the others meanwhile.
// Measured on this engine: the profile (off the record) takes the cache type when it first
// goes to the network, so the window's setting at start holds for the run; a later switch,
// either way, is not taken (emptying the cache would make the engine take it, but that sets
// up the profile's network anew and was seen to leave loads under way hanging). UI thread.
void bypassHttpCache(bool on);

// The cookies the engine holds for an address, as it would send them to it (a copy kept from
// the cookie store's announcements, since the store itself cannot be asked).
QList<QNetworkCookie> engineCookiesFor(const QUrl &url);

} // namespace quorvel
