#include "platform/EngineSetup.h"

#include "platform/EngineProfile.h"
#include "platform/LocalTextServer.h"
#include "platform/proxy/CertificateAuthority.h"

#include <QByteArray>
#include <QtGlobal>

#include <openssl/pem.h>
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

struct X509Free
{
    void operator()(X509 *x) const { X509_free(x); }
};
using X509Pointer = std::unique_ptr<X509, X509Free>;

std::mutex g_runAuthorityMutex;
X509Pointer g_runAuthority;

} // namespace

void trustAuthorityForThisRun(const std::string &certificatePem)
{
    BIO *bio = BIO_new_mem_buf(certificatePem.data(), int(certificatePem.size()));
    X509Pointer certificate(bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr);
    BIO_free(bio);
    std::lock_guard lock(g_runAuthorityMutex);
    g_runAuthority = std::move(certificate);
}

bool signedByAuthorityOfThisRun(const QList<QSslCertificate> &chain)
{
    if (chain.isEmpty())
        return false;
    // Only the site's own certificate counts: a chain may carry any other certificate,
    // the authority's own among them.
    const QByteArray der = chain.first().toDer();
    const auto *bytes = reinterpret_cast<const unsigned char *>(der.constData());
    const X509Pointer site(d2i_X509(nullptr, &bytes, long(der.size())));
    if (!site)
        return false;
    std::lock_guard lock(g_runAuthorityMutex);
    if (!g_runAuthority)
        return false;
    EVP_PKEY *key = X509_get0_pubkey(g_runAuthority.get());
    return key && X509_check_issued(g_runAuthority.get(), site.get()) == X509_V_OK &&
           X509_verify(site.get(), key) == 1;
}

void initialiseEngine()
{
    sharedProfile();
    LocalTextServer::instance();
}

} // namespace quorvel
