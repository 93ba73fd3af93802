/*
 * Loads libcrypto once per process and hands out a table of its digest functions. The first call
 * to Crypto_library() runs load() under a once flag; its outcome, success or failure text, is kept
 * for all later calls.
 */
#include "crypto_library.h"

#include <mutex>

#include "library_loader.h"

namespace zentap_upload {

namespace {

const char* const kSoname = "libcrypto.so.3";

struct Loaded {
    LoadedLibrary library;
    CryptoLibrary functions = {};
    bool ok = false;
    std::string problem;
};

// The chain stops at the first failure, so `why` describes that one. open() comes first because
// symbols are looked up through the handle it sets.
bool load(Loaded& loaded, std::string& why) {
    LoadedLibrary& library = loaded.library;
    CryptoLibrary& f = loaded.functions;
    return library.open(kSoname, why) && library.resolve(f.mdContextNew, "EVP_MD_CTX_new", why) &&
           library.resolve(f.mdContextFree, "EVP_MD_CTX_free", why) &&
           library.resolve(f.digestInit, "EVP_DigestInit_ex", why) &&
           library.resolve(f.digestUpdate, "EVP_DigestUpdate", why) &&
           library.resolve(f.digestFinal, "EVP_DigestFinal_ex", why) &&
           library.resolve(f.sha256, "EVP_sha256", why) && library.resolve(f.md5, "EVP_md5", why);
}

}  // namespace

const CryptoLibrary* Crypto_library(std::string& problem) {
    // Never destroyed, like the library: an upload thread may still ask
    // while the process exits.
    static Loaded& loaded = *new Loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string why;
        loaded.ok = load(loaded, why);
        if (!loaded.ok) loaded.problem = std::string("uploads need libcrypto (") + kSoname + "): " + why;
    });
    // call_once makes the finished result visible to every caller, so no lock is needed here. On
    // success `problem` is left untouched.
    if (!loaded.ok) problem = loaded.problem;
    return loaded.ok ? &loaded.functions : nullptr;
}

}  // namespace zentap_upload
