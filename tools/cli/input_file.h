// How the record command opens and waits on its inputs (files, FIFOs,
// standard input). A FIFO is opened without waiting for its writer, so that
// every input is open before any is read: a writer that opens the video and
// the audio FIFO, in either order, before it writes to either finds both
// ends open. The first read of such a FIFO then waits for its writer.
#ifndef ZENTAP_TOOL_INPUT_FILE_H
#define ZENTAP_TOOL_INPUT_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zentap_tool {

// One input's descriptor, owned unless it is standard input.
class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `path` ("-": standard input) for reading without waiting for a
    // FIFO's writer. False with `problem` set (the system's message).
    bool open(const std::string& path, std::string& problem);
    // Waits until a FIFO opened by open() has data or its writer came and
    // went, and makes its reads block from then on; at once for anything
    // else. False when a stop request (see system.h) ended the wait. (Where
    // a system reports a writer that came and went only if it opened the
    // FIFO after the reader, one that was already waiting and closes it
    // without writing may leave the wait going on for the next writer.)
    bool awaitWriter();

    // Lets a pipe or FIFO hold up to `bytes` (as far as the system allows),
    // so that a live writer is not held up while the tool pauses.
    void growPipe(size_t bytes);

    int descriptor() const { return descriptor_; }
    bool regular() const { return regular_; }
    uint64_t size() const { return size_; }  // of a regular file; 0 otherwise
    // Bytes a pipe or FIFO holds at most; 0 when unknown or not a pipe.
    size_t pipeCapacity() const { return pipeCapacity_; }

private:
    int descriptor_ = -1;
    bool own_ = false;
    bool regular_ = false;
    bool awaitingWriter_ = false;
    uint64_t size_ = 0;
    size_t pipeCapacity_ = 0;
};

// After Input_watchContinues(), Input_continues() counts the times the
// process went on after being stopped (SIGCONT; a job-control stop, a
// debugger, SIGSTOP): a read during which it rose may have waited for the
// tool rather than for its writer. Reads are restarted, not cut short. A
// no-op where there is no such signal.
void Input_watchContinues();
unsigned Input_continues();

// True when a read of `descriptor` would return at once (data, or its end).
// A regular file, and any input whose state cannot be asked, counts as ready.
bool Input_ready(int descriptor);

}  // namespace zentap_tool

#endif
