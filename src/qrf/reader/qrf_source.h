// Bytes of a qrf file to read: a caller's memory buffer, or a file read
// through a window so that walking the records does not seek per record and
// never loads the whole file.
#ifndef ZENTAP_QRF_READER_QRF_SOURCE_H
#define ZENTAP_QRF_READER_QRF_SOURCE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zentap/qrf_reader.hpp"

namespace zentap {
namespace qrf {

class Source {
public:
    Source() = default;
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    bool openFile(const std::string& path);
    void openMemory(const void* data, size_t size);
    void openFunction(Reader::ReadFunction read, uint64_t size);
    void close();

    uint64_t size() const { return size_; }
    bool isFile() const { return file_ != nullptr || read_ != nullptr; }

    // Copies n bytes at offset into out. False when they are not all there.
    bool readAt(uint64_t offset, void* out, size_t n);
    // Points at n bytes at offset: into the memory buffer, the window, or
    // `scratch`. Valid until the next call. Null when they cannot be read.
    const uint8_t* view(uint64_t offset, size_t n, std::vector<uint8_t>& scratch);
    // The offset of the first byte that is not zero from `offset` on, or
    // `limit` when there is none before it (nor before the end). A byte that
    // cannot be read ends the search there.
    uint64_t nonZeroFrom(uint64_t offset, uint64_t limit);

private:
    bool fileRead(uint64_t offset, void* out, size_t n);
    bool loadWindow(uint64_t offset);

    std::FILE* file_ = nullptr;
    Reader::ReadFunction read_;
    const uint8_t* memory_ = nullptr;
    uint64_t size_ = 0;
    std::vector<uint8_t> window_;
    uint64_t windowOffset_ = 0;
    size_t windowSize_ = 0;
};

// Moves a stream file to an absolute 64-bit offset; false on failure.
bool seekFile(std::FILE* file, uint64_t offset);

// What checking a whole file finds: the header, the index, the record count.
struct FileLayout {
    uint8_t rawHeader[kHeaderSize] = {};
    Header header{};
    std::vector<IndexEntry> index;
    uint32_t frameCount = 0;
};

// Checks the header's fixed fields (tag, frame header size, first record).
Error checkHeaderFields(const Header& header, const ReadOptions& options);
// Checks a complete file as Reader::open describes; fills layout.
Error checkFile(Source& source, const ReadOptions& options, FileLayout& layout);

Error makeError(ErrorCode code, uint64_t offset, std::string message);

}  // namespace qrf
}  // namespace zentap

#endif
