// The one engine profile every browser control shares, so that the request observer sees the
// requests of all of them. Kept in memory only: nothing is written to disk.
#pragma once

class QWebEngineProfile;

namespace quorvel {

// Created on first use (after the application object), lives until the application ends.
QWebEngineProfile *sharedProfile();

} // namespace quorvel
