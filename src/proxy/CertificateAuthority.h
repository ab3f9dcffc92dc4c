// Quorvel's own certificate authority, for reading HTTPS through the traffic log's proxy: the
// proxy shows Quorvel's browser a certificate for the requested host that this authority
// signed, and the browser accepts exactly the certificates this process made (see
// isLeafOfThisProcess), never the authority as such. Nothing else trusts the authority: it is
// never written into the system's store or into any browser's certificate database. Plain
// OpenSSL, no sockets.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

// OpenSSL's opaque types, declared as <openssl/types.h> does, so that the window, which holds
// the authority, includes no OpenSSL header.
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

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

// Makes the directory and whatever of its parents is missing, each with mode 0700 (folders
// that exist are left as they are). Throws CertificateAuthorityError naming the folder that
// cannot be made and why.
void makeDirectoryPath(const std::string &dir);

// Whether the DER certificate is a leaf that an authority of this process made (leafFor), by
// its SHA-256: the one certificate the browser accepts from Quorvel's authority. Any thread.
bool isLeafOfThisProcess(const unsigned char *der, std::size_t size);

class CertificateAuthority
{
public:
    static constexpr const char *CertificateFile = "quorvel-ca.pem";
    static constexpr const char *KeyFile = "quorvel-ca.key";

    // The authority kept in `dir`, made there the first time with its missing parents (the
    // key file readable by its owner only). Throws CertificateAuthorityError with the reason.
    static std::shared_ptr<CertificateAuthority> loadOrCreate(const std::string &dir);

    ~CertificateAuthority();
    CertificateAuthority(const CertificateAuthority &) = delete;
    CertificateAuthority &operator=(const CertificateAuthority &) = delete;

    // SHA-256 of the certificate, "AB:CD:...", as certificate viewers show it.
    std::string fingerprint() const;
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
