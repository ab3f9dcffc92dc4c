// Quorvel's certificate authority: made once, kept private, and signing certificates that check
// out for their host against it and against nothing else.
#include "platform/proxy/CertificateAuthority.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <sys/stat.h>

using namespace quorvel::proxy;

namespace {

// mkdtemp rewrites the XXXXXX part of the template in place to a unique, newly created directory
// name, and the result is copied into the returned string before the local buffer goes away.
std::string tempDir()
{
    char tmpl[] = "/tmp/quorvel-ca-XXXXXX";
    return ::mkdtemp(tmpl);
}

// Whether the chain leaf <- authority verifies for a server named `host`.
bool verifies(const CertificateAuthority &ca, const LeafCertificate &leaf, const std::string &host)
{
    // The store holds only this authority's certificate, so a leaf verifies only if it chains to
    // that single trust anchor and to nothing the system would otherwise trust.
    X509_STORE *store = X509_STORE_new();
    X509_STORE_add_cert(store, ca.certificate());
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf.certificate, nullptr);
    // Checking for the TLS server purpose also tests the leaf's key usage and extended key usage
    // for a server, not just its signature.
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    const bool ok = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return ok;
}

} // namespace

TEST(CertificateAuthority, IsMadeOnceWithAPrivateKeyAndLoadedAfterwards)
{
    const std::string base = tempDir();
    // The data directory does not exist yet, so the first loadOrCreate has to create it as well as
    // the key and certificate.
    const std::string dir = base + "/data";                        // made by the authority
    EXPECT_EQ(CertificateAuthority::spkiHashInDirectory(dir), ""); // nothing made by asking
    const auto first = CertificateAuthority::loadOrCreate(dir);
    struct stat key
    {
    };
    // The key file must be readable and writable by the owner alone (0600), with no group or other
    // bits.
    ASSERT_EQ(::stat((dir + '/' + CertificateAuthority::KeyFile).c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    EXPECT_EQ(first->fingerprint().size(), 32u * 3 - 1); // "AB:" per byte of SHA-256
    EXPECT_EQ(first->spkiHash().size(), 44u);            // base64 of 32 bytes

    // A second call on the same directory must load what the first one wrote rather than generate
    // a new authority, so both fingerprints match.
    const auto again = CertificateAuthority::loadOrCreate(dir);
    EXPECT_EQ(again->fingerprint(), first->fingerprint());
    // Asking by directory reads the stored authority and returns the same SPKI hash as the loaded
    // object.
    EXPECT_EQ(CertificateAuthority::spkiHashInDirectory(dir), first->spkiHash());
    std::system(("rm -rf " + base).c_str());
}

TEST(CertificateAuthority, SignsCertificatesForItsHostsThatOnlyItVouchesFor)
{
    const std::string dir = tempDir();
    const std::string otherDir = tempDir();
    const auto ca = CertificateAuthority::loadOrCreate(dir);
    // A second, independent authority, used to show that a leaf from `ca` does not verify against
    // any other authority.
    const auto other = CertificateAuthority::loadOrCreate(otherDir);
    struct Case
    {
        std::string host;
        std::string checkedAs;
        bool ok;
    } cases[] = {
        {"www.example.test", "www.example.test", true},
        {"www.example.test", "other.example.test", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"::1", "::1", true},
    };
    for (const Case &c : cases) {
        const auto leaf = ca->leafFor(c.host);
        EXPECT_EQ(verifies(*ca, *leaf, c.checkedAs), c.ok) << c.host << " as " << c.checkedAs;
        EXPECT_FALSE(verifies(*other, *leaf, c.host)) << c.host;
    }
    EXPECT_EQ(ca->leafFor("www.example.test"), ca->leafFor("www.example.test")); // kept
    // A host carrying a comma and a "DNS:" prefix is refused with CertificateAuthorityError
    // instead of being signed.
    EXPECT_THROW(ca->leafFor("a.test,DNS:b.test"), CertificateAuthorityError);
    std::system(("rm -rf " + dir + " " + otherDir).c_str());
}
