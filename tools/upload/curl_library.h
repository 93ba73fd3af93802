// libcurl, loaded at run time when an upload first needs it instead of
// linked to the tool: Debian's libcurl pulls in some thirty shared
// libraries (HTTP/2, SSH, LDAP, Kerberos, TLS stacks), whose loading and
// relocation would cost every run of the tool several milliseconds of CPU
// at start, though most runs upload nothing. The functions the S3 client
// calls are resolved into one table whose types are the header's own
// declarations, and curl_global_init is called once, before the first use.
//
// The tests make the library unloadable the way a broken installation
// would: a file named libcurl.so.4 that is no library, in a directory on
// LD_LIBRARY_PATH, which the loader then tries first. There is no switch
// of our own for it.
#ifndef ZENTAP_UPLOAD_CURL_LIBRARY_H
#define ZENTAP_UPLOAD_CURL_LIBRARY_H

#include <curl/curl.h>

#include <string>

namespace zentap_upload {

struct CurlLibrary {
    decltype(&curl_global_init) globalInit;
    decltype(&curl_easy_init) easyInit;
    decltype(&curl_easy_cleanup) easyCleanup;
    decltype(&curl_easy_reset) easyReset;
    decltype(&curl_easy_setopt) easySetopt;
    decltype(&curl_easy_perform) easyPerform;
    decltype(&curl_easy_getinfo) easyGetinfo;
    decltype(&curl_easy_strerror) easyStrerror;
    decltype(&curl_slist_append) slistAppend;
    decltype(&curl_slist_free_all) slistFreeAll;
};

// The functions of libcurl, loaded and set up by the first call (of any
// thread); null with `problem` set ("uploads need libcurl (libcurl.so.4):
// why") when the library cannot be loaded, lacks a function, or cannot be
// set up. Every later call gives the same answer.
const CurlLibrary* Curl_library(std::string& problem);

}  // namespace zentap_upload

#endif
