// Checking a whole qrf file read through the shared byte source: what the
// reader and recovery both apply.
#ifndef ZENTAP_QRF_READER_QRF_CHECK_H
#define ZENTAP_QRF_READER_QRF_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

#include "reader/byte_source.h"
#include "zentap/qrf_reader.hpp"

namespace zentap {
namespace qrf {

// What checking a whole file finds: the header, the index, the record count.
struct FileLayout {
    uint8_t rawHeader[kHeaderSize] = {};
    Header header{};
    std::vector<IndexEntry> index;
    uint32_t frameCount = 0;
    uint64_t recordsEnd = 0;  // where the records end: the index block, or where a cut file's whole records end
    std::string cutReason;    // a file taken as cut: why it is not complete
    uint64_t cutOffset = 0;
    // With ReadOptions::keepFrameHeaders: every record's header, in file order.
    std::vector<FrameHeader> headers;
};

// The whole records of a file that is not complete, from offset 128 on, into
// layout (frameCount, recordsEnd; the header as it is).
Error scanCutFile(ByteSource& source, const ReadOptions& options, FileLayout& layout);

// Checks the header's fixed fields (tag, frame header size, first record).
Error checkHeaderFields(const Header& header, const ReadOptions& options);
// Checks a complete file as Reader::open describes; fills layout.
Error checkFile(ByteSource& source, const ReadOptions& options, FileLayout& layout);

Error makeError(ErrorCode code, uint64_t offset, std::string message);

}  // namespace qrf
}  // namespace zentap

#endif
