// The file operations of qrf recovery that the C library lacks, on files
// named as the C library names them: bytes passed on unchanged, which on
// Windows are in the process's ANSI code page (UTF-8 when the program's
// manifest selects it). std::filesystem is not used for them, because on
// Windows it reads a narrow name in another encoding than fopen does.
#ifndef ZENTAP_QRF_READER_NAMED_FILE_H
#define ZENTAP_QRF_READER_NAMED_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

namespace zentap {
namespace qrf {

// True when both names reach the same existing file.
bool NamedFile_same(const std::string& a, const std::string& b);
// Renames `from` to `to` in one step, replacing an existing `to`.
bool NamedFile_replace(const std::string& from, const std::string& to);
// Writes out the stream's buffer and cuts its file to `length` bytes.
bool NamedFile_truncate(std::FILE* file, uint64_t length);
// Moves a stream file to an absolute 64-bit offset; false on failure.
bool seekFile(std::FILE* file, uint64_t offset);

}  // namespace qrf
}  // namespace zentap

#endif
