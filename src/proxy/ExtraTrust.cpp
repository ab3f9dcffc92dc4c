#include "proxy/ExtraTrust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

namespace quorvel {

namespace {

const char kSettingName[] = "QUORVEL_CA_FILE";

struct BioCloser
{
    void operator()(BIO *bio) const { BIO_free(bio); }
};

} // namespace

std::string extraTrustFile()
{
    const char *value = std::getenv(kSettingName);
    return value ? std::string(value) : std::string();
}

std::string addTrustedCertificates(X509_STORE *store, const std::string &pemFile)
{
    const std::string where = std::string(kSettingName) + ": " + pemFile;
    std::unique_ptr<BIO, BioCloser> bio(BIO_new_file(pemFile.c_str(), "r"));
    if (!bio)
        return where + ": the file cannot be read";
    int added = 0;
    while (X509 *certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        // A certificate the store already holds counts as added: it is trusted either way.
        if (X509_STORE_add_cert(store, certificate) == 1)
            ++added;
        X509_free(certificate);
    }
    // Reading stops with "no start line" at the end of the file; only a damaged certificate
    // is an error worth reporting.
    const unsigned long last = ERR_peek_last_error();
    const bool damaged = last != 0 && !(ERR_GET_LIB(last) == ERR_LIB_PEM &&
                                        ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
    ERR_clear_error();
    if (damaged)
        return where + ": a certificate in the file is damaged";
    if (added == 0)
        return where + ": the file holds no PEM certificate";
    return {};
}

std::string addExtraTrust(SSL_CTX *context)
{
    const std::string file = extraTrustFile();
    if (file.empty())
        return {};
    return addTrustedCertificates(SSL_CTX_get_cert_store(context), file);
}

} // namespace quorvel
