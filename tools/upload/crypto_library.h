// OpenSSL's libcrypto, for the SHA-256 and MD5 digests of the payloads,
// loaded at run time when an upload first needs it instead of linked to
// the tool, for the same reason as libcurl (curl_library.h): a run that
// uploads nothing does not pay for loading it. The functions used are
// resolved into one table whose types are the headers' own declarations.
//
// The tests make it unloadable as for libcurl: a file named
// libcrypto.so.3 that is no library, in a directory on LD_LIBRARY_PATH.
#ifndef ZENTAP_UPLOAD_CRYPTO_LIBRARY_H
#define ZENTAP_UPLOAD_CRYPTO_LIBRARY_H

#include <openssl/evp.h>

#include <string>

namespace zentap_upload {

struct CryptoLibrary {
    decltype(&EVP_MD_CTX_new) mdContextNew;
    decltype(&EVP_MD_CTX_free) mdContextFree;
    decltype(&EVP_DigestInit_ex) digestInit;
    decltype(&EVP_DigestUpdate) digestUpdate;
    decltype(&EVP_DigestFinal_ex) digestFinal;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_md5) md5;
};

// The functions of libcrypto, loaded by the first call (of any thread);
// null with `problem` set ("uploads need libcrypto (libcrypto.so.3): why")
// when the library cannot be loaded or lacks a function. Every later call
// gives the same answer.
const CryptoLibrary* Crypto_library(std::string& problem);

}  // namespace zentap_upload

#endif
