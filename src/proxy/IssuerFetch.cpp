/*
 * Completes server certificate chains that arrive without an intermediate. verify runs
 * X509_verify_cert first; when that fails because an issuer is missing, it takes the certificate
 * that lacks one, reads its "CA Issuers" http addresses, and gets certificates for them through
 * issuersAt. issuersAt answers from a mutex-guarded cache and otherwise fetches with libcurl
 * outside the lock, parsing the body as DER, PKCS#7 or PEM. verify then checks again on a fresh
 * context with the fetched certificates added as untrusted, repeating for up to kMaxFetchedLinks
 * missing links, and copies the last verdict and chain back into the caller's context.
 */
#include "proxy/IssuerFetch.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <strings.h>

namespace quorvel::proxy {

namespace {

// Links fetched for one chain: a leaf's issuer, and its issuer in turn where that one too is
// missing; real chains need one.
constexpr int kMaxFetchedLinks = 3;

using CertificateList = std::vector<std::shared_ptr<X509>>;

// What libcurl delivers for one fetch; collect sets tooLarge once the answer would pass
// kMaxResponseBytes.
struct Body
{
    std::string bytes;
    bool tooLarge = false;
};

// libcurl write callback: returning less than n makes libcurl abort the transfer. The limit is
// checked before appending, so bytes never holds more than kMaxResponseBytes.
std::size_t collect(char *data, std::size_t size, std::size_t count, void *user)
{
    auto *body = static_cast<Body *>(user);
    const std::size_t n = size * count;
    if (body->bytes.size() + n > IssuerFetcher::kMaxResponseBytes) {
        body->tooLarge = true;
        return 0;
    }
    body->bytes.append(data, n);
    return n;
}

// A DER certificate, a PKCS#7 bundle of certificates (".p7c") or PEM certificates: what
// authorities publish at these addresses.
CertificateList parseCertificates(const std::string &bytes)
{
    CertificateList out;
    const auto *start = reinterpret_cast<const unsigned char *>(bytes.data());
    const unsigned char *p = start;
    // Tried in order DER, then PKCS#7, then PEM; d2i advances p, so it is reset before the next
    // attempt.
    if (X509 *der = d2i_X509(nullptr, &p, long(bytes.size()))) {
        out.emplace_back(der, X509_free);
        return out;
    }
    p = start;
    if (PKCS7 *bundle = d2i_PKCS7(nullptr, &p, long(bytes.size()))) {
        // Only a signed PKCS#7 carries certificates; any other type gives an empty list.
        STACK_OF(X509) *certificates =
            PKCS7_type_is_signed(bundle) && bundle->d.sign ? bundle->d.sign->cert : nullptr;
        for (int i = 0; i < sk_X509_num(certificates); ++i) {
            X509 *certificate = sk_X509_value(certificates, i);
            // The bundle's stack owns its references and PKCS7_free drops them, so each kept
            // certificate takes one of its own.
            X509_up_ref(certificate);
            out.emplace_back(certificate, X509_free);
        }
        PKCS7_free(bundle);
        // Failed decoding attempts leave entries on the thread's OpenSSL error queue; clearing it
        // keeps them from showing up as the error of a later call.
        ERR_clear_error();
        return out;
    }
    BIO *bio = BIO_new_mem_buf(bytes.data(), int(bytes.size()));
    // Stops at the first block that is not a PEM certificate; a body with none gives an empty
    // list.
    while (X509 *pem = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
        out.emplace_back(pem, X509_free);
    BIO_free(bio);
    ERR_clear_error();
    return out;
}

// The two verification errors meaning the chain ends at a certificate whose issuer is in neither
// the store nor the untrusted set.
bool lacksIssuer(int error)
{
    return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
           error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT;
}

} // namespace

IssuerFetcher::IssuerFetcher(std::map<std::string, std::string> hostOverrides)
    : m_hostOverrides(std::move(hostOverrides))
{
}

IssuerFetcher::~IssuerFetcher() = default;

std::vector<std::string> IssuerFetcher::issuerAddresses(X509 *certificate)
{
    std::vector<std::string> out;
    // Null when the certificate has no such extension; the stack count of null is not positive, so
    // the loop is skipped.
    auto *access = static_cast<AUTHORITY_INFO_ACCESS *>(
        X509_get_ext_d2i(certificate, NID_info_access, nullptr, nullptr));
    for (int i = 0; i < sk_ACCESS_DESCRIPTION_num(access); ++i) {
        const ACCESS_DESCRIPTION *description = sk_ACCESS_DESCRIPTION_value(access, i);
        if (OBJ_obj2nid(description->method) != NID_ad_ca_issuers ||
            description->location->type != GEN_URI)
            continue;
        const ASN1_IA5STRING *uri = description->location->d.uniformResourceIdentifier;
        std::string address(reinterpret_cast<const char *>(ASN1_STRING_get0_data(uri)),
                            std::size_t(ASN1_STRING_length(uri)));
        // Plain http only, as browsers fetch them: an https address would need a chain itself.
        if (address.size() > 7 && strncasecmp(address.c_str(), "http://", 7) == 0)
            out.push_back(std::move(address));
    }
    AUTHORITY_INFO_ACCESS_free(access);
    return out;
}

IssuerFetcher::Entry IssuerFetcher::fetch(const std::string &address) const
{
    Entry entry;
    // Stamped before the transfer; issuersAt measures kFailureKept from it.
    entry.fetched = std::chrono::steady_clock::now();
    CURL *curl = curl_easy_init();
    if (!curl) {
        entry.error = "no HTTP client";
        return entry;
    }
    curl_slist *resolve = nullptr;
    if (CURLU *parts = curl_url()) {
        char *host = nullptr;
        char *port = nullptr;
        if (curl_url_set(parts, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK &&
            curl_url_get(parts, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parts, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            if (const auto it = m_hostOverrides.find(host); it != m_hostOverrides.end())
                resolve = curl_slist_append(
                    nullptr, (std::string(host) + ':' + port + ':' + it->second).c_str());
        }
        curl_free(host);
        curl_free(port);
        curl_url_cleanup(parts);
    }
    Body body;
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    // resolve stays null when no override applies, and the system resolver is used.
    curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
    // Straight to the authority's server: never through a proxy of the environment, which
    // may be the traffic log's own.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // Keeps libcurl from using signals for its timeouts, which a blocking fetch on a worker thread
    // needs.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(kFetchTimeout.count()));
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(kMaxResponseBytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    curl_slist_free_all(resolve);
    // The size check comes first, because collect's refusal also shows up as a write failure in
    // result. Only status 200 with at least one parsed certificate counts as success.
    if (body.tooLarge || result == CURLE_FILESIZE_EXCEEDED)
        entry.error = "the answer is larger than " + std::to_string(kMaxResponseBytes) + " bytes";
    else if (result != CURLE_OK)
        entry.error = curl_easy_strerror(result);
    else if (status != 200)
        entry.error = "HTTP status " + std::to_string(status);
    else if ((entry.certificates = parseCertificates(body.bytes)).empty())
        entry.error = "the answer holds no certificate";
    return entry;
}

CertificateList IssuerFetcher::issuersAt(const std::string &address, std::string *error)
{
    {
        std::lock_guard lock(m_mutex);
        // A cached success is kept until the cache is cleared; a cached failure only for
        // kFailureKept after its fetch.
        if (const auto it = m_cache.find(address);
            it != m_cache.end() &&
            (it->second.error.empty() ||
             std::chrono::steady_clock::now() - it->second.fetched < kFailureKept)) {
            *error = it->second.error;
            return it->second.certificates;
        }
    }
    // Fetched without the lock: another connection's fetch of another address goes on
    // meanwhile; two of the same address at once both fetch, and the last one is kept.
    Entry entry = fetch(address);
    *error = entry.error;
    std::lock_guard lock(m_mutex);
    // The whole cache is dropped at kMaxCachedAddresses entries instead of evicting one.
    if (m_cache.size() >= kMaxCachedAddresses)
        m_cache.clear();
    // Returns copies of the shared pointers, which stay valid after the entry is replaced or
    // cleared.
    return m_cache.insert_or_assign(address, std::move(entry)).first->second.certificates;
}

int IssuerFetcher::verify(X509_STORE_CTX *context, std::string *note)
{
    // The certificate whose issuer is missing, held on its own: the verification that named
    // it may be gone when it is looked at.
    const auto missingIssuerOf = [](X509_STORE_CTX *verification) -> std::shared_ptr<X509> {
        X509 *certificate = X509_STORE_CTX_get_current_cert(verification);
        if (!certificate || !lacksIssuer(X509_STORE_CTX_get_error(verification)))
            return nullptr;
        X509_up_ref(certificate);
        return {certificate, X509_free};
    };
    int verified = X509_verify_cert(context);
    // A fetch is only tried when verification failed for a missing issuer; any other failure is
    // returned as it is.
    std::shared_ptr<X509> orphan = verified == 1 ? nullptr : missingIssuerOf(context);
    CertificateList fetched;
    for (int link = 0; orphan && link < kMaxFetchedLinks; ++link) {
        const std::size_t before = fetched.size();
        // The first address that yields certificates ends the search for this link. When every
        // address fails, note keeps the last address's error.
        for (const std::string &address : issuerAddresses(orphan.get())) {
            std::string error;
            const CertificateList got = issuersAt(address, &error);
            if (got.empty()) {
                *note = "its issuer could not be fetched from ";
                note->append(address).append(": ").append(error);
                continue;
            }
            fetched.insert(fetched.end(), got.begin(), got.end());
            note->clear();
            break;
        }
        // Nothing new was fetched, so the verdict of the last verification stands.
        if (fetched.size() == before)
            break;
        // Again from the start, on a new context (one verifies once): the site's own
        // certificates plus the fetched ones, all untrusted, against the same store and
        // settings (purpose, host name).
        STACK_OF(X509) *untrusted = sk_X509_new_null();
        STACK_OF(X509) *sent = X509_STORE_CTX_get0_untrusted(context);
        for (int i = 0; i < sk_X509_num(sent); ++i)
            sk_X509_push(untrusted, sk_X509_value(sent, i));
        for (const auto &certificate : fetched)
            sk_X509_push(untrusted, certificate.get());
        X509_STORE_CTX *again = X509_STORE_CTX_new();
        // The same store and leaf as the original verification, so a fetched certificate can only
        // help when the chain still reaches a root in that store.
        X509_STORE_CTX_init(again, X509_STORE_CTX_get0_store(context),
                            X509_STORE_CTX_get0_cert(context), untrusted);
        X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(again),
                               X509_STORE_CTX_get0_param(context));
        verified = X509_verify_cert(again);
        orphan = verified == 1 ? nullptr : missingIssuerOf(again);
        // The verdict and the chain are the connection's.
        X509_STORE_CTX_set_error(context, X509_STORE_CTX_get_error(again));
        X509_STORE_CTX_set_error_depth(context, X509_STORE_CTX_get_error_depth(again));
        // get1_chain hands over a new reference, which the original context then owns.
        X509_STORE_CTX_set0_verified_chain(context, X509_STORE_CTX_get1_chain(again));
        X509_STORE_CTX_free(again);
        sk_X509_free(untrusted);
    }
    // Any failure, including one a fetch could not repair, returns 0 with the error left in
    // context.
    return verified == 1 ? 1 : 0;
}

} // namespace quorvel::proxy
