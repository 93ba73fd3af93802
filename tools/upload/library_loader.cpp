#include "library_loader.h"

#include <dlfcn.h>

namespace zentap_upload {

namespace {

std::string loaderError() {
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}

}  // namespace

bool LoadedLibrary::open(const char* soname, std::string& problem) {
    // Local binding: the library's symbols stay out of the tool's global
    // namespace, where nothing else should find them by accident.
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) problem = loaderError();
    return handle_ != nullptr;
}

void* LoadedLibrary::symbol(const char* name, std::string& problem) {
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) problem = loaderError();
    return address;
}

}  // namespace zentap_upload
