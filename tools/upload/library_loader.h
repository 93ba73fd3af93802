// The one way the upload code loads a shared library at run time: by its
// soname, with the search of the dynamic loader (the tool's RUNPATH,
// LD_LIBRARY_PATH, the loader's cache), every symbol bound at once, each
// function of a table resolved by name. A library whose file is missing,
// is no library, or lacks a function is refused whole, with the loader's
// reason. What is loaded stays loaded to the end of the process, since the
// upload thread may use it until then.
#ifndef ZENTAP_UPLOAD_LIBRARY_LOADER_H
#define ZENTAP_UPLOAD_LIBRARY_LOADER_H

#include <string>

namespace zentap_upload {

class LoadedLibrary {
public:
    // Loads `soname`; false with `problem` set to the loader's reason.
    bool open(const char* soname, std::string& problem);
    // Sets `function` to the address of `name`; false with `problem` set
    // when the library has no such function.
    template <typename Function>
    bool resolve(Function& function, const char* name, std::string& problem) {
        function = reinterpret_cast<Function>(symbol(name, problem));
        return function != nullptr;
    }

private:
    void* symbol(const char* name, std::string& problem);

    void* handle_ = nullptr;  // never closed: see above
};

}  // namespace zentap_upload

#endif
