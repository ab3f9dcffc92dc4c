// Quorvel's own certificate authority, for reading HTTPS through the traffic log's proxy: the
// proxy shows Quorvel's browser a certificate for the requested host that this authority
// signed, and the browser (started with the authority's public key on its list of trusted keys)
// accepts it. Nothing else trusts the authority: it is never written into the system's store or
// into any browser's certificate database. Plain OpenSSL, no sockets.
#pragma once

#include <openssl/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quorvel::proxy {

class CertificateAuthorityError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A certificate for one host and its private key.
struct LeafCertificate
{
    X509 *certificate = nullptr;
    EVP_PKEY *key = nullptr; // shared by every leaf of the authority; owned by it
    ~LeafCertificate();
};

// Where the authority is kept: QUORVEL_DATA_DIR when set, else quorvel in the user's data
// directory ($XDG_DATA_HOME, or ~/.local/share).
std::string authorityDirectory();

class CertificateAuthority
{
public:
    static constexpr const char *CertificateFile = "quorvel-ca.pem";
    static constexpr const char *KeyFile = "quorvel-ca.key";

    // The authority kept in `dir`, made there the first time (the key file readable by its
    // owner only). Throws CertificateAuthorityError with the reason.
    static std::shared_ptr<CertificateAuthority> loadOrCreate(const std::string &dir);
    // The authority's public-key hash as Chromium's trusted-key list wants it (base64 of the
    // SHA-256 of the SubjectPublicKeyInfo), read from the certificate file without creating
    // anything; empty when there is no authority in `dir` yet.
    static std::string spkiHashInDirectory(const std::string &dir);

    ~CertificateAuthority();
    CertificateAuthority(const CertificateAuthority &) = delete;
    CertificateAuthority &operator=(const CertificateAuthority &) = delete;

    // SHA-256 of the certificate, "AB:CD:...", as certificate viewers show it.
    std::string fingerprint() const;
    std::string spkiHash() const;
    std::string certificatePem() const;
    X509 *certificate() const { return m_certificate; }

    // The certificate for a host name or an IP address, made once per host; any thread.
    std::shared_ptr<const LeafCertificate> leafFor(const std::string &host);

private:
    CertificateAuthority() = default;

    X509 *m_certificate = nullptr;
    EVP_PKEY *m_key = nullptr;
    EVP_PKEY *m_leafKey = nullptr;
    std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<const LeafCertificate>> m_leaves;
};

} // namespace quorvel::proxy
