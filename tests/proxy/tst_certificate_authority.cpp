// Quorvel's certificate authority: made once, kept private, and signing certificates that check
// out for their host against it and against nothing else.
#include "proxy/CertificateAuthority.h"

#include <gtest/gtest.h>

#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel::proxy;

namespace {

std::string tempDir()
{
    char tmpl[] = "/tmp/quorvel-ca-XXXXXX";
    return ::mkdtemp(tmpl);
}

// Whether the chain leaf <- authority verifies for a server named `host`.
bool verifies(const CertificateAuthority &ca, const LeafCertificate &leaf, const std::string &host)
{
    X509_STORE *store = X509_STORE_new();
    X509_STORE_add_cert(store, ca.certificate());
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, leaf.certificate, nullptr);
    X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
    X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx);
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1)
        X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
    const bool ok = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    return ok;
}

mode_t modeOf(const std::string &path)
{
    struct stat seen
    {
    };
    return ::stat(path.c_str(), &seen) == 0 ? seen.st_mode & 0777 : 0;
}

bool isLeafOfThisProcess(X509 *certificate)
{
    unsigned char *der = nullptr;
    const int size = i2d_X509(certificate, &der);
    const bool made = quorvel::proxy::isLeafOfThisProcess(der, std::size_t(size));
    OPENSSL_free(der);
    return made;
}

} // namespace

TEST(CertificateAuthority, IsMadeOnceWithAPrivateKeyAndLoadedAfterwards)
{
    const std::string base = tempDir();
    // A fresh machine: no data folder and none of its parents.
    const std::string dir = base + "/home/.local/share/quorvel";
    const auto first = CertificateAuthority::loadOrCreate(dir);
    EXPECT_EQ(modeOf(dir + '/' + CertificateAuthority::KeyFile), 0600u);
    for (const std::string &made : {base + "/home", base + "/home/.local", dir})
        EXPECT_EQ(modeOf(made), 0700u) << made;
    EXPECT_EQ(modeOf(base), 0700u);                      // mkdtemp's, left as it was
    EXPECT_EQ(first->fingerprint().size(), 32u * 3 - 1); // "AB:" per byte of SHA-256

    const auto again = CertificateAuthority::loadOrCreate(dir);
    EXPECT_EQ(again->fingerprint(), first->fingerprint());
    std::system(("rm -rf " + base).c_str());
}

TEST(CertificateAuthority, AFolderThatCannotBeMadeIsNamedWithTheReason)
{
    const std::string base = tempDir();
    std::system(("touch " + base + "/file").c_str());
    try {
        CertificateAuthority::loadOrCreate(base + "/file/quorvel");
        ADD_FAILURE() << "made under a file";
    } catch (const CertificateAuthorityError &e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot make " + base + "/file/quorvel: " + base + "/file is not a folder");
    }
    if (::geteuid() != 0) { // root writes anywhere
        ::chmod(base.c_str(), 0500);
        try {
            CertificateAuthority::loadOrCreate(base + "/a/quorvel");
            ADD_FAILURE() << "made in a read-only folder";
        } catch (const CertificateAuthorityError &e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot make " + base + "/a/quorvel: " + base + "/a: Permission denied");
        }
        ::chmod(base.c_str(), 0700);
    }
    std::system(("rm -rf " + base).c_str());
}

// The browser accepts exactly the leaves made here: not the authority's own certificate, not
// a certificate of the same name and key that the authority did not make in this process.
TEST(CertificateAuthority, KnowsTheLeavesItMadeInThisProcess)
{
    const std::string dir = tempDir();
    const auto ca = CertificateAuthority::loadOrCreate(dir);
    const auto leaf = ca->leafFor("known.example.test");
    EXPECT_TRUE(isLeafOfThisProcess(leaf->certificate));
    EXPECT_FALSE(isLeafOfThisProcess(ca->certificate()));
    X509 *copy = X509_dup(leaf->certificate);
    X509_gmtime_adj(X509_getm_notAfter(copy), 3600); // the same leaf, signed anew
    X509_sign(copy, leaf->key, EVP_sha256());
    EXPECT_FALSE(isLeafOfThisProcess(copy));
    X509_free(copy);
    EXPECT_FALSE(quorvel::proxy::isLeafOfThisProcess(nullptr, 0));
    std::system(("rm -rf " + dir).c_str());
}

TEST(CertificateAuthority, SignsCertificatesForItsHostsThatOnlyItVouchesFor)
{
    const std::string dir = tempDir();
    const std::string otherDir = tempDir();
    const auto ca = CertificateAuthority::loadOrCreate(dir);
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
    EXPECT_THROW(ca->leafFor("a.test,DNS:b.test"), CertificateAuthorityError);
    std::system(("rm -rf " + dir + " " + otherDir).c_str());
}
