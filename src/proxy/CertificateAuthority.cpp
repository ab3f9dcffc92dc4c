/*
 * Keeps a local certificate authority and issues server certificates from it for individual hosts.
 * loadOrCreate either reads the authority's PEM certificate and key from a folder or makes and
 * saves a new self-signed one, then makes one key pair that every leaf of the run shares. leafFor
 * builds and caches one leaf per host name under the authority's mutex, and records each leaf's
 * SHA-256 digest in a process-wide set. isLeafOfThisProcess checks a DER certificate against that
 * set.
 */
#include "proxy/CertificateAuthority.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel::proxy {

namespace {

constexpr const char *AuthorityName = "Quorvel Traffic Log Authority";
constexpr long kAuthorityDays = 3650;
// Browsers refuse server certificates valid for more than 398 days.
constexpr long kLeafDays = 397;

// Only the oldest queued OpenSSL error is shown; the whole queue is then cleared so a later
// failure does not report a stale one.
[[noreturn]] void fail(const std::string &what)
{
    const unsigned long code = ERR_get_error();
    char text[256] = {};
    if (code)
        ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw CertificateAuthorityError(what + (code ? std::string(": ") + text : std::string()));
}

// The caller owns the returned P-256 key and frees it with EVP_PKEY_free.
EVP_PKEY *newKey()
{
    EVP_PKEY *key = EVP_EC_gen("P-256");
    if (!key)
        fail("Cannot make a key");
    return key;
}

void randomSerial(X509 *cert)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        fail("No random serial number");
    // Sixteen random bytes with the top bit cleared always form a non-negative 128-bit serial when
    // encoded as a DER integer.
    bytes[0] &= 0x7f; // positive
    BIGNUM *bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
}

// The issuer is set in the context because "keyid" in an authority key identifier is read from the
// issuer's subject key identifier; a self-signed certificate passes itself as both.
void addExtension(X509 *cert, X509 *issuer, int nid, const std::string &value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext || !X509_add_ext(cert, ext, -1)) {
        X509_EXTENSION_free(ext);
        fail("Cannot add the certificate extension " + value);
    }
    X509_EXTENSION_free(ext);
}

// A file that cannot be opened gives an empty string, which loadOrCreate treats as absent.
std::string readFile(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return {};
    std::string out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    std::fclose(f);
    return out;
}

// Writes a new file readable by its owner only (mode applies to a file that did not exist).
void writeFile(const std::string &path, const std::string &data, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw CertificateAuthorityError("Cannot write " + path + ": " + std::strerror(errno));
    ::fchmod(fd, mode);
    std::size_t done = 0;
    while (done < data.size()) {
        // write may store fewer bytes than asked, so the loop resumes from the offset it has
        // reached.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw CertificateAuthorityError("Cannot write " + path + ": " + std::strerror(errno));
        }
        done += std::size_t(n);
    }
    ::close(fd);
}

// Takes ownership of the memory BIO and frees it, so the caller must not use it afterwards.
std::string bioText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string out(data, std::size_t(size));
    BIO_free(bio);
    return out;
}

// Returns null on text that is not a PEM certificate; a non-null result belongs to the caller.
X509 *readCertificate(const std::string &pem)
{
    BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509 *cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

using Sha256 = std::array<unsigned char, 32>;

Sha256 sha256Of(const unsigned char *data, std::size_t size)
{
    Sha256 digest{};
    unsigned int digestSize = 0;
    EVP_Digest(data, size, digest.data(), &digestSize, EVP_sha256(), nullptr);
    return digest;
}

// The leaves made in this process. A handful per host a user visits with decryption on; kept
// for the run, since the browser may meet a leaf again on any later connection.
std::mutex g_leavesMutex;
// Holds digests of whole DER encodings, so two leaves for the same host with different serials are
// both kept.
std::set<Sha256> g_leavesOfThisProcess;

void rememberLeaf(X509 *leaf)
{
    unsigned char *der = nullptr;
    const int size = i2d_X509(leaf, &der);
    if (size <= 0)
        fail("Cannot encode a certificate");
    const Sha256 digest = sha256Of(der, std::size_t(size));
    OPENSSL_free(der);
    std::lock_guard lock(g_leavesMutex);
    g_leavesOfThisProcess.insert(digest);
}

bool isIpAddress(const std::string &host)
{
    // Only whether the text parses as an IPv4 or IPv6 literal matters, so the parsed value is
    // freed at once.
    ASN1_OCTET_STRING *ip = a2i_IPADDRESS(host.c_str());
    ASN1_OCTET_STRING_free(ip);
    return ip != nullptr;
}

} // namespace

std::string authorityDirectory()
{
    // Lookup order: QUORVEL_DATA_DIR as given, then XDG_DATA_HOME plus "/quorvel", then HOME plus
    // "/.local/share/quorvel", using "." when HOME is unset.
    if (const char *dir = std::getenv("QUORVEL_DATA_DIR"); dir && *dir)
        return dir;
    if (const char *data = std::getenv("XDG_DATA_HOME"); data && *data)
        return std::string(data) + "/quorvel";
    const char *home = std::getenv("HOME");
    return std::string(home ? home : ".") + "/.local/share/quorvel";
}

void makeDirectoryPath(const std::string &dir)
{
    // Each folder of the path from the top down; one that appeared meanwhile is as good as made.
    std::size_t end = 0;
    do {
        // Searching from end + 1 skips a leading slash. For "/a/b" the parts are "/a" and then
        // "/a/b". A doubled slash gives a part ending in '/', which is skipped.
        end = dir.find('/', end + 1);
        const std::string part = dir.substr(0, end);
        if (part.empty() || part.back() == '/')
            continue;
        struct stat seen
        {
        };
        if (::stat(part.c_str(), &seen) == 0) {
            if (!S_ISDIR(seen.st_mode))
                throw CertificateAuthorityError("Cannot make " + dir + ": " + part +
                                                " is not a folder");
            continue;
        }
        // Only a missing part is created. EEXIST after mkdir means another process made it in
        // between.
        if (errno != ENOENT || (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST))
            throw CertificateAuthorityError("Cannot make " + dir + ": " + part + ": " +
                                            std::strerror(errno));
    } while (end != std::string::npos);
}

// Lets a caller tell this run's leaves from certificates of real servers, such as one seen again
// on a later connection.
bool isLeafOfThisProcess(const unsigned char *der, std::size_t size)
{
    if (!der || size == 0)
        return false;
    const Sha256 digest = sha256Of(der, size);
    std::lock_guard lock(g_leavesMutex);
    return g_leavesOfThisProcess.count(digest) != 0;
}

LeafCertificate::~LeafCertificate()
{
    // The key here is a counted reference to the authority's shared leaf key, so freeing it leaves
    // the authority's copy intact.
    X509_free(certificate);
    EVP_PKEY_free(key);
}

std::shared_ptr<CertificateAuthority> CertificateAuthority::loadOrCreate(const std::string &dir)
{
    std::shared_ptr<CertificateAuthority> ca(new CertificateAuthority);
    const std::string certPath = dir + '/' + CertificateFile;
    const std::string keyPath = dir + '/' + KeyFile;
    const std::string certPem = readFile(certPath);
    const std::string keyPem = readFile(keyPath);
    // Both files must be non-empty to be loaded. If only one exists, a new authority is made and
    // overwrites it.
    if (!certPem.empty() && !keyPem.empty()) {
        ca->m_certificate = readCertificate(certPem);
        BIO *bio = BIO_new_mem_buf(keyPem.data(), int(keyPem.size()));
        ca->m_key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if (!ca->m_certificate || !ca->m_key)
            fail("Cannot read the authority in " + dir);
        // Refuses a pair whose key and certificate come from different authorities, since leaves
        // signed with that key would not chain to the certificate.
        if (X509_check_private_key(ca->m_certificate, ca->m_key) != 1)
            fail("The authority's key in " + dir + " does not match its certificate");
    } else {
        makeDirectoryPath(dir);
        ca->m_key = newKey();
        X509 *cert = X509_new();
        ca->m_certificate = cert;
        // Version value 2 means X.509 v3, which is needed for the extensions below.
        X509_set_version(cert, 2);
        randomSerial(cert);
        // Backdated by a day so that clients whose clocks run slightly behind still see it as
        // valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -24 * 3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), kAuthorityDays * 24 * 3600);
        X509_NAME *name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>("Quorvel"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(AuthorityName), -1, -1,
                                   0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, ca->m_key);
        // pathlen:0 lets this authority sign leaves but not other authorities.
        addExtension(cert, cert, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
        addExtension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert, cert, NID_subject_key_identifier, "hash");
        if (!X509_sign(cert, ca->m_key, EVP_sha256()))
            fail("Cannot sign the authority's certificate");
        BIO *keyBio = BIO_new(BIO_s_mem());
        PEM_write_bio_PrivateKey(keyBio, ca->m_key, nullptr, nullptr, 0, nullptr, nullptr);
        // The key is written with mode 0600 before the certificate, which is public and gets 0644.
        writeFile(keyPath, bioText(keyBio), 0600);
        writeFile(certPath, ca->certificatePem(), 0644);
    }
    // A fresh leaf key is made on every load, so leaves from earlier runs do not share this key.
    ca->m_leafKey = newKey();
    return ca;
}

CertificateAuthority::~CertificateAuthority()
{
    X509_free(m_certificate);
    EVP_PKEY_free(m_key);
    EVP_PKEY_free(m_leafKey);
}

std::string CertificateAuthority::fingerprint() const
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Formats the SHA-256 digest as 32 upper-case hex pairs joined by colons; for example, the
    // bytes 0x0F and 0xAB give "0F:AB".
    X509_digest(m_certificate, EVP_sha256(), digest, &size);
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        if (i)
            out += ':';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string CertificateAuthority::certificatePem() const
{
    BIO *bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, m_certificate);
    return bioText(bio);
}

std::shared_ptr<const LeafCertificate> CertificateAuthority::leafFor(const std::string &host)
{
    // The cache lookup and the creation run under one lock, so two threads asking for the same
    // host get the same leaf.
    std::lock_guard lock(m_mutex);
    if (const auto it = m_leaves.find(host); it != m_leaves.end())
        return it->second;
    // Host names and address literals only: the name goes into the extension's text form.
    if (host.empty() || host.size() > 253 ||
        host.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_:") !=
            std::string::npos)
        throw CertificateAuthorityError("No certificate for the host name " + host.substr(0, 80));
    auto leaf = std::make_shared<LeafCertificate>();
    X509 *cert = X509_new();
    leaf->certificate = cert;
    // The leaf takes its own reference to the shared key, so it can outlive the authority.
    EVP_PKEY_up_ref(m_leafKey);
    leaf->key = m_leafKey;
    X509_set_version(cert, 2);
    randomSerial(cert);
    X509_gmtime_adj(X509_getm_notBefore(cert), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), kLeafDays * 24 * 3600);
    X509_NAME *name = X509_get_subject_name(cert);
    // A common name is limited to 64 characters; the alternative name carries the host.
    const std::string common = host.substr(0, 64);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(common.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(m_certificate));
    X509_set_pubkey(cert, m_leafKey);
    addExtension(cert, m_certificate, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert, m_certificate, NID_key_usage, "critical,digitalSignature");
    addExtension(cert, m_certificate, NID_ext_key_usage, "serverAuth");
    addExtension(cert, m_certificate, NID_authority_key_identifier, "keyid");
    addExtension(cert, m_certificate, NID_subject_alt_name,
                 (isIpAddress(host) ? "IP:" : "DNS:") + host);
    // Signed with the authority's own key, not the leaf key, so the leaf chains to the authority
    // certificate.
    if (!X509_sign(cert, m_key, EVP_sha256()))
        fail("Cannot sign a certificate for " + host);
    // The digest is recorded before caching so isLeafOfThisProcess knows every leaf leafFor can
    // return.
    rememberLeaf(cert);
    m_leaves.emplace(host, leaf);
    return leaf;
}

} // namespace quorvel::proxy
