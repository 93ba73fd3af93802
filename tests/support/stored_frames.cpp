/*
 * Opens a recording with the reader that matches its type and copies each frame, with its position
 * in the file, into plain StoredFrame records. The qrf branch has its own loop, while avi and asf
 * share a generic lambda that takes a small callback for the container's own offsets. In either
 * loop, a false return from next ends the reading, and the error object then tells a normal end
 * from a fault.
 */
#include "stored_frames.h"

#include "zentap/asf_reader.hpp"
#include "zentap/avi_reader.hpp"
#include "zentap/qrf_reader.hpp"

bool StoredFrames_read(const std::string& type, const std::string& path, std::vector<StoredFrame>& frames,
                       std::string& problem) {
    // Cleared before the type is looked at, so an unknown type or a failed open leaves the list
    // empty; a fault midway leaves the frames read before it.
    frames.clear();
    if (type == "qrf") {
        zentap::qrf::Reader reader;
        const zentap::qrf::Error opened = reader.open(path);
        if (!opened.ok()) {
            problem = opened.message;
            return false;
        }
        zentap::qrf::Frame frame;
        zentap::qrf::Error error;
        while (reader.next(frame, &error)) {
            StoredFrame stored;
            stored.offset = frame.offset;
            // The end is worked out from the record size in the header; audioFrom and videoTo stay
            // 0 for qrf.
            stored.end = frame.offset + frame.header.recordSize();
            stored.timestamp = frame.header.timestamp;
            stored.keyFrame = frame.header.keyFrameFlag != 0;
            // The bytes are copied, so they outlive the reader, which is local to this branch.
            stored.video.assign(frame.video.data, frame.video.data + frame.video.size);
            stored.audio.assign(frame.audio.data, frame.audio.data + frame.audio.size);
            frames.push_back(std::move(stored));
        }
        problem = error.message;
        return error.ok();
    }
    // The avi and asf readers have the same shape; their frames differ in
    // the name of nothing used here.
    auto readAll = [&](auto& reader, auto frame, auto error, auto place) {
        const auto opened = reader.open(path);
        if (!opened.ok()) {
            problem = opened.message;
            return false;
        }
        while (reader.next(frame, &error)) {
            StoredFrame stored;
            stored.offset = frame.offset;
            stored.end = frame.end;
            stored.timestamp = frame.timestamp;
            place(frame, stored);
            stored.keyFrame = frame.keyFrame;
            stored.video.assign(frame.video.data, frame.video.data + frame.video.size);
            stored.audio.assign(frame.audio.data, frame.audio.data + frame.audio.size);
            frames.push_back(std::move(stored));
        }
        problem = error.message;
        return error.ok();
    };
    if (type == "avi") {
        zentap::avi::Reader reader;
        // A frame at offset 100 with 5 video bytes gets audioFrom 100 + 8 + 5 + 1 = 114.
        return readAll(reader, zentap::avi::Frame{}, zentap::avi::Error{},
                       [](const zentap::avi::Frame& frame, StoredFrame& stored) {
                           // Chunk head, video bytes, pad byte.
                           stored.audioFrom = frame.offset + 8 + frame.video.size + (frame.video.size & 1);
                       });
    }
    if (type == "asf") {
        zentap::asf::Reader reader;
        const auto opened = reader.open(path);
        if (!opened.ok()) {
            problem = opened.message;
            return false;
        }
        // The callback needs the packet geometry, so the file is opened once for a copy of the
        // layout, then closed for readAll to open again.
        const zentap::asf::Layout layout = reader.layout();
        reader.close();
        return readAll(reader, zentap::asf::Frame{}, zentap::asf::Error{},
                       [&](const zentap::asf::Frame& frame, StoredFrame& stored) {
                           // Without both objects, audioFrom and videoTo keep their default 0.
                           if (!frame.videoObject.present || !frame.audioObject.present) return;
                           stored.audioFrom = layout.headerSize + frame.audioObject.firstPacket * layout.packetSize;
                           // lastPacket is inclusive, hence the + 1: with lastPacket 2, the end
                           // lies three packets past the header.
                           stored.videoTo = layout.headerSize + (frame.videoObject.lastPacket + 1) * layout.packetSize;
                       });
    }
    problem = "no reader for " + type;
    return false;
}
