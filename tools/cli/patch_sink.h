// An output sink for repair in place: the recorder writes the repaired file
// again, and this sink compares every write with the bytes the cut file
// holds at that place. Only what differs is kept, in memory (the header's
// sizes, the frame cut short, the index behind the frames), and apply()
// writes just that into the file: a recording of gigabytes whose last
// frames were cut off gets a few kilobytes written instead of all of it.
// When more than kMostHeld bytes differ (a file whose frames the recorder
// would lay out otherwise), the sink forgets them, takes every write from
// then on without looking at it (the recorder's stop completes quietly),
// has written nothing, and says so: the caller writes the file anew.
#ifndef ZENTAP_TOOL_PATCH_SINK_H
#define ZENTAP_TOOL_PATCH_SINK_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace zentap_tool {

class PatchSink {
public:
    static constexpr size_t kMostHeld = size_t{64} << 20;

    PatchSink() = default;
    ~PatchSink();
    PatchSink(const PatchSink&) = delete;
    PatchSink& operator=(const PatchSink&) = delete;

    // Opens the file to be patched for reading and writing, not through a
    // symbolic link; false with `problem` set.
    bool open(const std::string& path, std::string& problem);
    // The eight bytes at `offset` of the output are these, whatever the
    // recorder writes there (an asf file's Creation Date).
    void setOverride(uint64_t offset, const uint8_t (&bytes)[8]);

    // The library's sink callback; `userPointer` is the PatchSink.
    static int32_t callback(void* userPointer, uint32_t userValue, void* buffer, int32_t length, uint32_t op);

    // The differences passed kMostHeld; overflowOffset() is the offset of
    // the write that passed it. apply() must not be called then.
    bool overflowed() const { return overflowed_; }
    uint64_t overflowOffset() const { return overflowOffset_; }
    // Why a read of the file failed, "" when none did.
    const std::string& problem() const { return problem_; }
    uint64_t bytesDiffering() const { return held_; }
    uint64_t outputSize() const { return end_; }

    // Writes the differences into the file, in the order a recorder's stop
    // would: those at or after `tailFrom` (the frame cut short, the index),
    // then the file's new size, made durable, and then those before it (the
    // sizes of the header and of the lists it counts), from the back so that
    // the header at the front goes last, made durable too. False with
    // `problem` set on a failed write or sync.
    bool apply(uint64_t tailFrom, std::string& problem);
    // What apply() wrote: bytes and write calls.
    uint64_t bytesWritten() const { return bytesWritten_; }
    uint64_t writes() const { return writes_; }

private:
    int32_t write(const uint8_t* bytes, size_t length);
    int32_t seek(void* request);
    // Forgets what was kept for [from, to): a new write defines those bytes.
    void forget(uint64_t from, uint64_t to);
    void keep(uint64_t offset, const uint8_t* bytes, size_t length);
    bool writeAt(uint64_t offset, const std::vector<uint8_t>& bytes, std::string& problem);

    int descriptor_ = -1;
    uint64_t fileSize_ = 0;  // of the file as it was cut
    uint64_t position_ = 0;  // where the recorder's next write goes
    uint64_t end_ = 0;       // one past the furthest byte the recorder wrote
    std::map<uint64_t, std::vector<uint8_t>> differences_;  // by offset, not overlapping
    size_t held_ = 0;
    bool overflowed_ = false;
    uint64_t overflowOffset_ = 0;
    bool overridden_ = false;
    uint64_t overrideOffset_ = 0;
    uint8_t override_[8] = {};
    std::vector<uint8_t> written_;  // a write with the override applied
    std::vector<uint8_t> file_;     // the file's bytes under a write
    std::string problem_;
    uint64_t bytesWritten_ = 0;
    uint64_t writes_ = 0;
};

}  // namespace zentap_tool

#endif
