// A fresh directory per test, removed with everything in it afterwards.
#ifndef ZENTAP_TESTS_TEMP_DIR_H
#define ZENTAP_TESTS_TEMP_DIR_H

#include <cstdint>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // Path of a file inside the directory.
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

// Whole contents of a file; empty when it cannot be read.
std::vector<uint8_t> readFileBytes(const std::string& path);
// Writes bytes to a file, replacing it.
bool writeFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
bool fileExists(const std::string& path);

#endif
