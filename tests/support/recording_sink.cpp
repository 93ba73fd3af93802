/*
 * Stands in for an output file: the callback applies each open, write, seek and close to an image
 * in memory and logs the call. The user pointer must be the RecordingSink itself, since the static
 * callback finds its state through it. The position is shared by all operations, so a seek decides
 * where the next write or closing block lands.
 */
#include "recording_sink.h"

#include <cstring>

int32_t RecordingSink::callback(void* userPointer, uint32_t userValue, void* buffer, int32_t length, uint32_t op) {
    RecordingSink* self = static_cast<RecordingSink*>(userPointer);
    SinkCall call{};
    call.op = op;
    call.length = length;
    call.userPointer = userPointer;
    call.userValue = userValue;
    // Taken before the operation runs, so a logged write tells where its bytes went.
    call.positionBefore = self->position;
    const uint8_t* bytes = static_cast<const uint8_t*>(buffer);
    switch (op) {
        case SINK_OPEN:
            self->opens++;
            // A new open drops the old image but keeps the call log.
            self->image.clear();
            self->position = 0;
            if (bytes != nullptr && length > 0) {
                call.data.assign(bytes, bytes + length);
                self->image.assign(bytes, bytes + length);
                self->position = length;
            }
            break;
        case SINK_WRITE:
            if (bytes != nullptr && length > 0) {
                if (self->keepCallData) call.data.assign(bytes, bytes + length);
                const size_t end = static_cast<size_t>(self->position) + static_cast<size_t>(length);
                // The image grows but never shrinks here: with 100 bytes, writing 20 at 40 leaves
                // 100, and writing 20 at 90 gives 110.
                if (self->image.size() < end) self->image.resize(end);
                std::memcpy(self->image.data() + self->position, bytes, static_cast<size_t>(length));
                self->position = static_cast<int64_t>(end);
            }
            break;
        case SINK_SEEK: {
            SeekRequest* request = static_cast<SeekRequest*>(buffer);
            // Copied before the position is filled in below, so the log shows the request as it
            // arrived.
            call.seek = *request;
            if (request->whence == 0) self->position = request->offset;
            else if (request->whence == 1) self->position += request->offset;
            else if (request->whence == 2) self->position = static_cast<int64_t>(self->image.size()) + request->offset;
            if (self->reportPosition) request->position = static_cast<int32_t>(self->position);
            break;
        }
        case SINK_CLOSE:
            self->closes++;
            if (bytes != nullptr && length > 0) {
                call.data.assign(bytes, bytes + length);
                const size_t end = static_cast<size_t>(self->position) + static_cast<size_t>(length);
                if (self->image.size() < end) self->image.resize(end);
                std::memcpy(self->image.data() + self->position, bytes, static_cast<size_t>(length));
                self->position = static_cast<int64_t>(end);
            }
            break;
        default:
            break;
    }
    // Logged first, so the result hook receives the stored call and its index and can choose the
    // return value by either. Without a hook the answer is 0.
    self->calls.push_back(call);
    return self->result ? self->result(self->calls.back(), self->calls.size() - 1) : 0;
}

size_t RecordingSink::count(uint32_t op) const {
    size_t n = 0;
    for (const SinkCall& c : calls) n += (c.op == op) ? 1 : 0;
    return n;
}

void RecordingSink::clear() {
    // The hook and the two switches, keepCallData and reportPosition, are left as they were set.
    calls.clear();
    image.clear();
    position = 0;
    opens = 0;
    closes = 0;
}
