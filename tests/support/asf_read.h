// An asf image as the asf reader reads it, in the shape the tests compare
// with what the recorder was meant to write: header fields, packets and
// payloads, the Simple Index, and the media objects put together. The
// reader checks the structure; a file it refuses comes back with ok false
// and its message.
#ifndef ZENTAP_TESTS_ASF_READ_H
#define ZENTAP_TESTS_ASF_READ_H

#include <cstdint>
#include <string>
#include <vector>

#include "test_bytes.h"
#include "zentap/asf_reader.hpp"

using AsfPayload = zentap::asf::PayloadInfo;
using AsfPacket = zentap::asf::PacketInfo;

// One media object of a stream.
struct AsfMediaObject {
    uint8_t stream;  // 1 audio, 2 video
    bool keyFrame;
    uint8_t number;
    uint32_t presentationTime;
    uint32_t firstPacket;
    uint32_t packetSpan;  // packets holding its payloads
    std::vector<uint8_t> bytes;  // whole: the reader refuses a file with an object that is not
};

struct AsfFile : zentap::asf::Structure {
    bool ok = false;
    std::string error;
    std::vector<AsfMediaObject> mediaObjects;  // in file order
};

inline AsfFile parseAsf(const std::vector<uint8_t>& f) {
    AsfFile a;
    zentap::asf::ReadOptions options;
    options.keepStructure = true;
    zentap::asf::Reader reader;
    const zentap::asf::Error error = reader.openMemory(f.data(), f.size(), options);
    if (!error.ok()) {
        a.error = error.message + " [" + zentap::asf::errorName(error.code) + "]";
        return a;
    }
    static_cast<zentap::asf::Structure&>(a) = reader.structure();
    zentap::asf::Frame frame;
    auto add = [&](uint8_t stream, const zentap::asf::ObjectPlace& p, const zentap::asf::ByteView& bytes,
                   uint32_t presentationTime) {
        if (!p.present) return;
        a.mediaObjects.push_back({stream, p.keyFrame, p.number, presentationTime, static_cast<uint32_t>(p.firstPacket),
                                  static_cast<uint32_t>(p.lastPacket - p.firstPacket + 1),
                                  std::vector<uint8_t>(bytes.data, bytes.data + bytes.size)});
    };
    while (reader.next(frame)) {
        add(2, frame.videoObject, frame.video, frame.presentationTime);
        add(1, frame.audioObject, frame.audio, frame.presentationTime);
    }
    a.ok = true;
    return a;
}

inline const std::vector<AsfMediaObject>& asfMediaObjects(const AsfFile& a, const std::vector<uint8_t>&) {
    return a.mediaObjects;
}

#endif
