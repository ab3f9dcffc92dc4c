// Start-up of the browser engine, shared by the program and the tests.
#pragma once

#include <QList>
#include <QSslCertificate>

#include <memory>

namespace quorvel {

namespace proxy {
class CertificateAuthority;
}

// Before the application object: switches the engine's sandbox off when running as root
// (the engine refuses to start with it then; said once on stderr) and keeps the GPU off.
// Makes the engine trust Quorvel's own authority when there is one (made here when
// QUORVEL_DECRYPT_HTTPS=1), for the traffic log's decrypted HTTPS.
// Safe to call more than once.
void prepareEngineEnvironment();

// After the application object: the shared engine profile with its request observer, and the
// loopback server of loaded text.
void initialiseEngine();

// The engine reads its list of trusted keys once, at start: an authority made later (decryption
// switched on from the log's menu for the first time) is trusted through the pages'
// certificate-error handler for the rest of the run instead, where the engine lets an error be
// overridden (not on a site that insists on HTTPS, until the next start).
void trustAuthorityForThisRun(std::shared_ptr<const proxy::CertificateAuthority> authority);

// Whether the first certificate of the chain (the site's own) was signed by the authority
// trusted for this run. Any thread.
bool signedByAuthorityOfThisRun(const QList<QSslCertificate> &chain);

} // namespace quorvel
