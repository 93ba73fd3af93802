#include "cli/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zentap_tool {

bool File_exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

bool File_same(const std::string& a, const std::string& b) {
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

OutputFile::~OutputFile() {
    if (!temporary_.empty() && !committed_) ::unlink(temporary_.c_str());
}

bool OutputFile::prepare(const std::string& path, bool force, std::string& problem) {
    struct stat info;
    if (::stat(path.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            problem = "is a directory";
            return false;
        }
        if (!force) {
            problem = "exists; use --force to replace it";
            return false;
        }
    }
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = directory + "." + name + ".XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int descriptor = ::mkstemp(buffer.data());
    if (descriptor < 0) {
        problem = std::string("cannot be created: ") + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; give it the permissions a new file gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(descriptor, 0666 & ~mask);
    ::close(descriptor);
    final_ = path;
    temporary_ = buffer.data();
    return true;
}

bool OutputFile::commit(std::string& problem) {
    // The old file (only there with --force) is removed first: renaming over
    // it would make ext4 write the new file's blocks out before returning.
    ::unlink(final_.c_str());
    if (std::rename(temporary_.c_str(), final_.c_str()) != 0) {
        problem = std::string("cannot be written: ") + std::strerror(errno);
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace zentap_tool
