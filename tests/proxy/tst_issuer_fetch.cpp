// The proxy's completion of chains that lack their intermediate: the issuer is fetched from the
// leaf's "CA Issuers" address on the test web, in whichever form authorities publish it, kept
// per address, and trusted for nothing by itself: the chain still has to reach the same roots.
#include "proxy/IssuerFetch.h"

#include "TestWeb.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

using namespace quorvel::proxy;
using namespace quorvel::testing;

namespace {

// Parses the first PEM certificate in the string and returns it to the caller, who owns it and
// must free it with X509_free; the result is null when the text holds no certificate.
X509 *readCertificate(const std::string &pem)
{
    // The memory BIO reads the string in place, so it is freed right after the read; the parsed
    // certificate no longer depends on it.
    BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509 *certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return certificate;
}

// Returns the DER bytes of a PKCS#7 signed-data bundle that carries one certificate and no signer,
// so the fetcher can be tested on a bundle as well as on a bare certificate.
std::string pkcs7Of(const TestCertificate &certificate)
{
    PKCS7 *bundle = PKCS7_new();
    PKCS7_set_type(bundle, NID_pkcs7_signed);
    PKCS7_content_new(bundle, NID_pkcs7_data);
    X509 *x = readCertificate(certificate.certificatePem);
    // PKCS7_add_certificate takes its own reference, so the local copy is freed at once while the
    // bundle still holds the certificate.
    PKCS7_add_certificate(bundle, x);
    X509_free(x);
    unsigned char *der = nullptr;
    // With a null output pointer i2d_PKCS7 allocates the buffer itself; its bytes are copied into
    // the string before that buffer is freed.
    const int size = i2d_PKCS7(bundle, &der);
    std::string out(reinterpret_cast<const char *>(der), std::size_t(size));
    OPENSSL_free(der);
    PKCS7_free(bundle);
    return out;
}

class IssuerFetch : public ::testing::Test
{
protected:
    // Builds the root, an intermediate signed by that root, and the test web once for the whole
    // suite; every test shares them, and the root is the only certificate any store trusts.
    static void SetUpTestSuite()
    {
        root = std::make_unique<TestCertificate>(TestCertificate::make("Root", {}, nullptr));
        intermediate = std::make_unique<TestCertificate>(
            TestCertificate::make("Intermediate", {}, root.get()));
        web = std::make_unique<TestWeb>();
    }
    // Releases the shared objects in the reverse order of their creation.
    static void TearDownTestSuite()
    {
        web.reset();
        intermediate.reset();
        root.reset();
    }

    // Routes path on the plain-HTTP listener to a fixed answer with this body and status, and
    // returns the full http address. Routes stay on the shared web for the rest of the suite, so
    // each test serves its own paths.
    std::string serve(const std::string &path, const std::string &body, int status = 200)
    {
        web->route(TestWeb::HttpOnly, path, [body, status](const WebRequest &) {
            WebResponse w = WebResponse::text("application/pkix-cert", body);
            w.status = status;
            return w;
        });
        return web->origin("http", TestWeb::HttpOnly) + path;
    }

    // Verifies a leaf for www.example.test (of the intermediate unless another issuer is
    // named) that names `issuerAt`, sent alone, against a store that holds the root only.
    bool verifyLeafOnly(IssuerFetcher &fetcher, const std::string &issuerAt, std::string *note,
                        const TestCertificate *issuer = nullptr)
    {
        const TestCertificate leaf =
            TestCertificate::make("www.example.test", {"www.example.test"},
                                  issuer ? issuer : intermediate.get(), issuerAt);
        X509 *site = readCertificate(leaf.certificatePem);
        X509 *trusted = readCertificate(root->certificatePem);
        // The store holds the root alone, so verification can only succeed if the fetcher supplies
        // the missing intermediate.
        X509_STORE *store = X509_STORE_new();
        X509_STORE_add_cert(store, trusted);
        X509_STORE_CTX *context = X509_STORE_CTX_new();
        // No untrusted certificates are passed, so the chain is the leaf alone, as a server that
        // omits its intermediate would send it.
        X509_STORE_CTX_init(context, store, site, nullptr);
        X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
        X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(context), "www.example.test", 0);
        const bool verified = fetcher.verify(context, note) == 1;
        // The context's error must agree with the result: a success that leaves an error set fails
        // the test, and so does a failure with no error.
        EXPECT_EQ(verified, X509_STORE_CTX_get_error(context) == X509_V_OK);
        if (verified) { // the chain the connection keeps reaches the root
            // Three certificates: the leaf, the fetched intermediate and the root.
            EXPECT_EQ(sk_X509_num(X509_STORE_CTX_get0_chain(context)), 3);
        }
        X509_STORE_CTX_free(context);
        X509_STORE_free(store);
        X509_free(trusted);
        X509_free(site);
        return verified;
    }

    static inline std::unique_ptr<TestCertificate> root;
    static inline std::unique_ptr<TestCertificate> intermediate;
    static inline std::unique_ptr<TestWeb> web;
};

} // namespace

TEST_F(IssuerFetch, ReadsTheFormsAuthoritiesPublishAndRefusesTheRest)
{
    const struct
    {
        const char *path;
        std::string body;
        int status;
        std::string error; // empty: the intermediate is read
    } cases[] = {
        {"/der.cer", intermediate->der(), 200, ""},
        {"/pem.crt", intermediate->certificatePem, 200, ""},
        {"/bundle.p7c", pkcs7Of(*intermediate), 200, ""},
        {"/missing.cer", "not found", 404, "HTTP status 404"},
        {"/page.html", "<html>an error page</html>", 200, "the answer holds no certificate"},
        {"/huge.cer", std::string(IssuerFetcher::kMaxResponseBytes + 1, 'x'), 200,
         "the answer is larger than 65536 bytes"},
    };
    IssuerFetcher fetcher;
    for (const auto &c : cases) {
        std::string error;
        // The error string stays empty when the body is read; otherwise it carries the exact
        // reason that the case compares.
        const auto got = fetcher.issuersAt(serve(c.path, c.body, c.status), &error);
        EXPECT_EQ(error, c.error) << c.path;
        if (c.error.empty()) {
            ASSERT_EQ(got.size(), 1u) << c.path;
            X509 *expected = readCertificate(intermediate->certificatePem);
            // X509_cmp returns 0 when both certificates are the same.
            EXPECT_EQ(X509_cmp(got[0].get(), expected), 0) << c.path;
            X509_free(expected);
        } else {
            EXPECT_TRUE(got.empty()) << c.path;
        }
    }
}

TEST_F(IssuerFetch, CompletesALeafOnlyChainOnceAndKeepsTheIssuerPerAddress)
{
    IssuerFetcher fetcher;
    const std::string address = serve("/kept.cer", intermediate->der());
    // Drops requests made by earlier tests, so the count below covers only this test's fetches.
    web->clearRequests();
    for (int connection = 0; connection < 3; ++connection) {
        std::string note;
        EXPECT_TRUE(verifyLeafOnly(fetcher, address, &note)) << note;
    }
    // One request for three verifications: the issuer fetched for this address on the first
    // connection is reused on the next two.
    EXPECT_EQ(web->requestsFor(TestWeb::HttpOnly, "/kept.cer").size(), 1u);
}

TEST_F(IssuerFetch, WhatIsFetchedIsNoRootAndAFailureIsNamed)
{
    IssuerFetcher fetcher;
    std::string note;
    // A site whose address serves its own authority: fetched, and still trusted by nobody.
    const TestCertificate stranger = TestCertificate::make("Stranger", {}, nullptr);
    // The leaf is signed by a self-signed stranger whose own certificate is served. The fetch
    // happens once, but the chain ends at the stranger, not at the trusted root, so verification
    // fails.
    EXPECT_FALSE(verifyLeafOnly(fetcher, serve("/stranger.cer", stranger.der()), &note, &stranger));
    EXPECT_EQ(web->requestsFor(TestWeb::HttpOnly, "/stranger.cer").size(), 1u);

    const std::string missing = serve("/gone.cer", "", 404);
    EXPECT_FALSE(verifyLeafOnly(fetcher, missing, &note));
    // The note names the address and gives the reason that issuersAt reported for it.
    EXPECT_EQ(note, "its issuer could not be fetched from " + missing + ": HTTP status 404");

    // Only http addresses are asked: an https one would need a chain itself.
    note.clear();
    const std::string https = web->origin("https", TestWeb::Main) + "/issuer.cer";
    // The fetcher never requests an https address and leaves the note empty, so the leaf fails
    // with no fetch and no explanation.
    EXPECT_FALSE(verifyLeafOnly(fetcher, https, &note));
    EXPECT_EQ(note, "");
    EXPECT_TRUE(web->requestsFor(TestWeb::Main, "/issuer.cer").empty());
}
