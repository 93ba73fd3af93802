// The files the tool's fuzz targets hand to repair: a directory of the
// target's own under /tmp, and the input written into it.
#ifndef ZENTAP_FUZZ_TOOL_FUZZ_FILES_H
#define ZENTAP_FUZZ_TOOL_FUZZ_FILES_H

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Makes /tmp/NAME-XXXXXX; aborts when it cannot.
inline std::string FuzzFiles_makeDirectory(const char* name) {
    std::string pattern = std::string("/tmp/") + name + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) std::abort();
    return pattern;
}

inline bool FuzzFiles_write(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && ok;
}

#endif
