/*
 * Loads libcurl once per process, initialises it and hands out a table of its functions.
 * Curl_library() runs load() under a once flag and keeps the result, so a failure is remembered
 * and not tried again.
 */
#include "curl_library.h"

#include <mutex>

#include "library_loader.h"

namespace zentap_upload {

namespace {

const char* const kSoname = "libcurl.so.4";

struct Loaded {
    LoadedLibrary library;
    // Zeroed at first and filled entry by entry. After a failure it may be partly filled, which is
    // why callers then get null instead of the table.
    CurlLibrary functions = {};
    bool ok = false;
    std::string problem;
};

bool load(Loaded& loaded, std::string& why) {
    LoadedLibrary& library = loaded.library;
    CurlLibrary& f = loaded.functions;
    // The library is opened before any lookup, and every function is resolved before globalInit is
    // called, so a missing function is reported without initialising anything.
    if (!library.open(kSoname, why) || !library.resolve(f.globalInit, "curl_global_init", why) ||
        !library.resolve(f.easyInit, "curl_easy_init", why) ||
        !library.resolve(f.easyCleanup, "curl_easy_cleanup", why) ||
        !library.resolve(f.easyReset, "curl_easy_reset", why) ||
        !library.resolve(f.easySetopt, "curl_easy_setopt", why) ||
        !library.resolve(f.easyPerform, "curl_easy_perform", why) ||
        !library.resolve(f.easyGetinfo, "curl_easy_getinfo", why) ||
        !library.resolve(f.easyStrerror, "curl_easy_strerror", why) ||
        !library.resolve(f.slistAppend, "curl_slist_append", why) ||
        !library.resolve(f.slistFreeAll, "curl_slist_free_all", why)) {
        return false;
    }
    // Not thread-safe in every libcurl: done here, once, before any
    // handle exists.
    const CURLcode code = f.globalInit(CURL_GLOBAL_DEFAULT);
    // easyStrerror is already resolved at this point, so the error code can be turned into text.
    if (code != CURLE_OK) {
        why = std::string("curl_global_init failed: ") + f.easyStrerror(code);
        return false;
    }
    return true;
}

}  // namespace

const CurlLibrary* Curl_library(std::string& problem) {
    // Never destroyed, like the library: an upload thread may still ask
    // while the process exits.
    static Loaded& loaded = *new Loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        // The lambda captures nothing, since `loaded` is static. Other threads calling meanwhile
        // wait until it has finished.
        std::string why;
        loaded.ok = load(loaded, why);
        if (!loaded.ok) loaded.problem = std::string("uploads need libcurl (") + kSoname + "): " + why;
    });
    if (!loaded.ok) problem = loaded.problem;
    return loaded.ok ? &loaded.functions : nullptr;
}

}  // namespace zentap_upload
