// The tool's own output sink for the asf and avi types: it gathers the
// recorder's many small writes (data packets, chunks of at most 16 KiB) into
// large ones, and it remembers a failed write so the tool can report it; the
// asf type's default file output would pass it over in silence.
#ifndef ZENTAP_TOOL_FILE_SINK_H
#define ZENTAP_TOOL_FILE_SINK_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zentap_tool {

class FileSink {
public:
    static constexpr size_t kBufferSize = size_t{1} << 20;

    explicit FileSink(const std::string& path) : path_(path) {}
    ~FileSink();
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // The SinkCallback to install, with this object as its user pointer.
    static int32_t callback(void* userPointer, uint32_t userValue, void* buffer, int32_t length, uint32_t op);

    // Gives the 8 bytes at file offset `offset` the value `bytes` in every
    // write that covers them: the asf header's Creation Date of a recording
    // that is written again.
    void setPatch(uint64_t offset, const uint8_t (&bytes)[8]);

    // Empty while every operation succeeded; else what failed first.
    const std::string& problem() const { return problem_; }
    // Bytes the recorder has handed over so far, patches included.
    uint64_t bytesReceived() const { return received_; }

private:
    int32_t open();
    int32_t write(const uint8_t* bytes, size_t length);
    int32_t seek(void* request);
    int32_t close();
    bool flush();
    bool writeAll(const uint8_t* bytes, size_t length);
    void fail(const char* what);

    std::string path_;
    int descriptor_ = -1;
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    uint64_t position_ = 0;  // file offset of the next byte written
    bool patched_ = false;
    uint64_t patchOffset_ = 0;
    uint8_t patch_[8] = {};
    std::vector<uint8_t> patchCopy_;
    uint64_t received_ = 0;
    std::string problem_;
};

}  // namespace zentap_tool

#endif
