// Certificates trusted in addition to the system's store, for users whose traffic passes a
// company's inspecting proxy: the PEM file named by QUORVEL_CA_FILE. The source client and the
// traffic log's upstream connections both add it to the store they verify peers with.
#pragma once

#include <openssl/types.h>

#include <string>

namespace quorvel {

// The file named by QUORVEL_CA_FILE; empty when the setting is unset or empty.
std::string extraTrustFile();

// Adds every certificate of the PEM file to the store. Returns an empty text when at least one
// certificate was added, else what went wrong, naming the setting and the file.
std::string addTrustedCertificates(X509_STORE *store, const std::string &pemFile);

// Adds the certificates of QUORVEL_CA_FILE to the context's store, which keeps the system's
// own; nothing to do (and no error) when the setting is unset.
std::string addExtraTrust(SSL_CTX *context);

} // namespace quorvel
