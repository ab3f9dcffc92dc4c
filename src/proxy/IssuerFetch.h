// Intermediate certificates that a site's chain leaves out, fetched the way browsers fetch
// them: from the http address its certificate names for its issuer (Authority Information
// Access, "CA Issuers"). What is fetched is only ever an untrusted link: the chain still has to
// lead to a root of the same store. Plain OpenSSL and libcurl; a fetch blocks the thread that
// asks (a proxy worker, never the UI thread) for at most kFetchTimeout.
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quorvel::proxy {

class IssuerFetcher
{
public:
    static constexpr std::chrono::milliseconds kFetchTimeout{4000};
    static constexpr std::size_t kMaxResponseBytes = 64 * 1024;
    static constexpr std::size_t kMaxCachedAddresses = 256;
    // A failed address is asked again after this long.
    static constexpr std::chrono::seconds kFailureKept{60};

    // hostOverrides: names answered with an address of their own instead of the resolver's.
    explicit IssuerFetcher(std::map<std::string, std::string> hostOverrides = {});
    ~IssuerFetcher();
    IssuerFetcher(const IssuerFetcher &) = delete;
    IssuerFetcher &operator=(const IssuerFetcher &) = delete;

    // The certificate's "CA Issuers" addresses over http, in its order.
    static std::vector<std::string> issuerAddresses(X509 *certificate);

    // Verifies as X509_verify_cert does; where the chain stops short of its issuer, fetches the
    // missing certificate's issuers and verifies again with them added to the untrusted ones,
    // once per missing link (at most a few). Suits SSL_CTX_set_cert_verify_callback: returns 1
    // when verified, and leaves the verdict and the chain in `context`. `note` gets why a fetch
    // did not help, for the error text.
    int verify(X509_STORE_CTX *context, std::string *note);

    // The certificates at the address, from the cache or fetched now; empty with `error` set
    // when there are none.
    std::vector<std::shared_ptr<X509>> issuersAt(const std::string &address, std::string *error);

private:
    struct Entry
    {
        std::vector<std::shared_ptr<X509>> certificates;
        std::string error;
        std::chrono::steady_clock::time_point fetched;
    };
    Entry fetch(const std::string &address) const;

    std::map<std::string, std::string> m_hostOverrides;
    std::mutex m_mutex;
    std::map<std::string, Entry> m_cache;
};

} // namespace quorvel::proxy
