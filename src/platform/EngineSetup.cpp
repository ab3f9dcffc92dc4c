#include "platform/EngineSetup.h"

#include "platform/EngineProfile.h"
#include "platform/LocalTextServer.h"
#include "platform/proxy/CertificateAuthority.h"

#include <QByteArray>
#include <QtGlobal>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace quorvel {

namespace {
void appendChromiumFlag(const QByteArray &flag)
{
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (flags.contains(flag))
        return;
    if (!flags.isEmpty())
        flags += ' ';
    flags += flag;
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
}
// The engine accepts the certificates that the traffic log's proxy shows it when it decrypts
// HTTPS: Chromium's list of trusted public keys, given the key of Quorvel's authority. It
// applies to this process only, and unlike accepting certificate errors one by one it also
// serves sites that insist on HTTPS (HSTS), whose errors cannot be overridden. The list is
// read once at start: an authority made later (switched on from the log's menu for the first
// time) is trusted from the next start.
void trustOwnAuthority()
{
    const std::string dir = proxy::authorityDirectory();
    std::string key = proxy::CertificateAuthority::spkiHashInDirectory(dir);
    if (key.empty() && qgetenv("QUORVEL_DECRYPT_HTTPS") == "1") {
        try {
            key = proxy::CertificateAuthority::loadOrCreate(dir)->spkiHash();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "quorvel: %s\n", e.what());
        }
    }
    if (!key.empty())
        appendChromiumFlag("--ignore-certificate-errors-spki-list=" +
                           QByteArray::fromStdString(key));
}

} // namespace

void prepareEngineEnvironment()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        std::fputs("quorvel: running as root, the browser engine's sandbox is switched off\n",
                   stderr);
    }
    appendChromiumFlag("--disable-gpu");
    // The machine's network is closed; the engine's own background traffic only fails.
    appendChromiumFlag("--disable-background-networking");
    appendChromiumFlag("--disable-component-update");
    trustOwnAuthority();
}

namespace {

std::mutex g_runAuthorityMutex;
std::shared_ptr<const proxy::CertificateAuthority> g_runAuthority;

} // namespace

void trustAuthorityForThisRun(std::shared_ptr<const proxy::CertificateAuthority> authority)
{
    std::lock_guard lock(g_runAuthorityMutex);
    g_runAuthority = std::move(authority);
}

bool signedByAuthorityOfThisRun(const QList<QSslCertificate> &chain)
{
    if (chain.isEmpty())
        return false;
    // Only the site's own certificate counts: a chain may carry any other certificate,
    // the authority's own among them.
    const QByteArray der = chain.first().toDer();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    X509 *site = d2i_X509(nullptr, &bytes, long(der.size()));
    if (!site)
        return false;
    bool signedByIt = false;
    {
        std::lock_guard lock(g_runAuthorityMutex);
        if (X509 *authority = g_runAuthority ? g_runAuthority->certificate() : nullptr) {
            EVP_PKEY *key = X509_get0_pubkey(authority);
            signedByIt = key && X509_check_issued(authority, site) == X509_V_OK &&
                         X509_verify(site, key) == 1;
        }
    }
    X509_free(site);
    return signedByIt;
}

void initialiseEngine()
{
    sharedProfile();
    LocalTextServer::instance();
}

} // namespace quorvel
