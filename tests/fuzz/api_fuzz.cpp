// Fuzzes the eleven exported functions with call programs read from the
// input: any order of calls on up to three handles, type names known,
// unknown and odd, extreme formats, blocks whose headers lie about their
// lengths, negative and huge length arguments, caller sinks that fail or
// write short on chosen calls, the default file sinks, and record types of
// the caller's own with empty slots. Every block is handed over in a heap
// allocation of exactly the bytes it has, so a read past it is caught by the
// address sanitizer; a block the built-in types must refuse aborts the run
// when it is taken.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/registry.h"
#include "platform/byte_order.h"
#include "zentap.h"

namespace {

// Reads the program; past its end every value is 0.
class Program {
public:
    Program(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return position_ >= size_; }
    uint8_t u8() { return position_ < size_ ? data_[position_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16()) | (static_cast<uint32_t>(u16()) << 16); }
    // Values that tend to find edges: small, boundary and random ones.
    uint32_t number() {
        static const uint32_t SPECIAL[] = {0,          1,          2,          3,          4,         15,
                                           16,         17,         255,        256,        65535,     65536,
                                           0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF0, 12000,     16384,
                                           100000000,  8000,       25,         320};
        const uint8_t pick = u8();
        if (pick < sizeof SPECIAL / sizeof SPECIAL[0]) return SPECIAL[pick];
        if (pick < 160) return pick;
        return u32();
    }
    // `count` bytes of the program (fewer at its end).
    const uint8_t* bytes(size_t count, size_t* got) {
        *got = size_ - position_ < count ? size_ - position_ : count;
        const uint8_t* p = data_ + position_;
        position_ += *got;
        return p;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// A caller's sink that keeps its output in memory and fails on a schedule:
// after `failAfter` calls, calls of `failOp` give `failMode`'s answer.
struct FaultSink {
    std::vector<uint8_t> image;
    int64_t position = 0;
    uint32_t calls = 0;
    uint32_t failAfter = 0xFFFFFFFF;
    uint32_t failOp = 0;
    uint8_t failMode = 0;  // 0 negative result, 1 short write, 2 huge result, 3 every later call too
};

int32_t faultSink(void* userPointer, uint32_t, void* buffer, int32_t length, uint32_t op) {
    FaultSink* s = static_cast<FaultSink*>(userPointer);
    if (s == nullptr) return 0;
    const bool fail = s->calls++ >= s->failAfter && op == s->failOp;
    if (fail && s->failMode != 3) s->failAfter = 0xFFFFFFFF;
    switch (op) {
        case SINK_OPEN:
            if (fail) return -1;
            s->image.clear();
            s->position = 0;
            return 0;
        case SINK_WRITE: {
            if (buffer == nullptr || length < 0) std::abort();  // the contract: bytes and their count
            int32_t take = length;
            if (fail) take = s->failMode == 1 ? length / 2 : 0;
            // Keep the image bounded: what is beyond 8 MiB is only counted.
            const int64_t end = s->position + take;
            if (take > 0 && end <= (8 << 20)) {
                if (static_cast<int64_t>(s->image.size()) < end) s->image.resize(static_cast<size_t>(end));
                std::memcpy(s->image.data() + s->position, buffer, static_cast<size_t>(take));
            }
            s->position += length;
            if (!fail) return 0;
            return s->failMode == 1 ? take : s->failMode == 2 ? INT32_MAX : -1;
        }
        case SINK_SEEK: {
            if (buffer == nullptr || length != static_cast<int32_t>(sizeof(SeekRequest))) std::abort();
            if (fail) return -1;
            const SeekRequest* request = static_cast<const SeekRequest*>(buffer);
            if (request->whence == 0) s->position = request->offset;
            if (request->whence == 1) s->position += request->offset;
            return 0;
        }
        case SINK_CLOSE:
            return fail ? -1 : 0;
        default:
            std::abort();  // the recorders send no other op
    }
}

// Record types of the caller's own: one with every slot empty, one whose
// create fails and whose slots must cope with a null instance, and one that
// takes the name of a built-in type in other letters.
void* nullCreate() { return nullptr; }
int32_t anyDestroy(void*) { return 0; }
int32_t anyStart(void*, int32_t, const uint16_t*) { return 1; }
int32_t anySend(void*, const void*, int32_t) { return 0; }

RecordType g_emptyType = {"empty", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr};
RecordType g_nullInstanceType = {"nullinst", nullCreate, anyDestroy, nullptr, nullptr, nullptr, nullptr,
                                 anyStart,   nullptr,    anySend,    nullptr};
RecordType g_shadowType = {"AVI", nullCreate, anyDestroy, nullptr, nullptr, nullptr,
                           nullptr, anyStart, nullptr,    anySend, nullptr};
RecordType g_unnamedType = {nullptr, nullCreate, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr,    nullptr, nullptr, nullptr};
RecordType* const ODD_TYPES[] = {&g_emptyType, &g_nullInstanceType, &g_shadowType, &g_unnamedType};

const char* const TYPE_NAMES[] = {"asf", "avi", "qrf", "ASF", "Avi", "qRf", "", "qrfx", "as", "avi\xff",
                                  "empty", "nullinst", "nameless", nullptr};

std::string g_directory;

std::string fileName(uint8_t pick) {
    switch (pick % 6) {
        case 0: return "";
        case 1: return g_directory + "/missing/out";          // directory absent: the open fails
        case 2: return g_directory;                            // a directory
        case 3: return std::string(300, 'n');                  // too long for every type
        default: return g_directory + "/out" + std::to_string(pick % 3);
    }
}

struct Slot {
    RecordHandle* handle = nullptr;
    bool builtIn = false;
    FaultSink sink;
    uint32_t timestamp = 0;  // of the last block sent
};

void sendBlock(Program& p, Slot& slot) {
    uint8_t header[FRAME_HEADER_SIZE];
    const uint32_t videoClaim = p.u8() < 200 ? p.u16() % 4096 : p.number();
    const uint16_t audioClaim = p.u8() < 200 ? static_cast<uint16_t>(p.u16() % 1024) : p.u16();
    Bytes_putLe32(header, p.u32());
    Bytes_putLe32(header + 4, videoClaim);
    // Timestamps step by up to a second either way, or jump by more than
    // five minutes (a clock correction). Steps in between are legal gaps
    // that the avi type fills with one empty chunk per frame slot: at the
    // frame rates of 16 bits a single block may then write tens of millions
    // of chunks, which is slow by design, not a fault.
    const uint8_t step = p.u8();
    if (step < 200) {
        slot.timestamp += static_cast<uint32_t>(p.u16() % 1001);
    } else if (step < 230) {
        slot.timestamp -= static_cast<uint32_t>(p.u16() % 1001);
    } else {
        slot.timestamp += (step & 1 ? 1u : uint32_t{0} - 1u) * (301000u + p.u32() % 0x7FFFFFFFu);
    }
    Bytes_putLe32(header + 8, slot.timestamp);
    Bytes_putLe16(header + 12, audioClaim);
    header[14] = p.u8() & 1;
    header[15] = p.u8();
    const int64_t claimed = int64_t{FRAME_HEADER_SIZE} + videoClaim + audioClaim;
    int64_t length = claimed;
    switch (p.u8() % 8) {
        case 0: length = claimed - 1 - p.u8(); break;            // shorter than claimed
        case 1: length = claimed + 1 + p.u8(); break;            // longer than claimed
        case 2: length = static_cast<int32_t>(p.u32()); break;   // anything, negative included
        case 3: length = p.u8() % FRAME_HEADER_SIZE; break;      // shorter than the header
        default: break;
    }
    if (length > (1 << 20)) length = claimed <= (1 << 20) ? claimed : 100;  // the bytes must really be there
    const int32_t length32 = static_cast<int32_t>(length);
    const size_t size = length32 > 0 ? static_cast<size_t>(length32) : 1;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(size));
    std::memset(block, 0x5A, size);
    std::memcpy(block, header, size < FRAME_HEADER_SIZE ? size : static_cast<size_t>(FRAME_HEADER_SIZE));
    const int32_t result = Zentap_sendOneFrame(slot.handle, p.u8() == 0xFF ? nullptr : block, length32);
    std::free(block);
    // A built-in type never takes a block that does not hold what it claims.
    if (slot.builtIn && (length32 < FRAME_HEADER_SIZE || claimed > length32) && result >= 0) std::abort();
}

void runOne(Program& p, Slot (&slots)[3]) {
    Slot& slot = slots[p.u8() % 3];
    switch (p.u8() % 11) {
        case 0: Zentap_init(); break;
        case 1: {
            if (slot.handle != nullptr) Zentap_destroy(slot.handle);
            const char* name = TYPE_NAMES[p.u8() % (sizeof TYPE_NAMES / sizeof TYPE_NAMES[0])];
            slot.handle = Zentap_create(name);
            slot.builtIn = slot.handle != nullptr && Registry_find(name) != nullptr &&
                           slot.handle->type->name != nullptr &&
                           (std::strcmp(slot.handle->type->name, "asf") == 0 ||
                            std::strcmp(slot.handle->type->name, "avi") == 0 ||
                            std::strcmp(slot.handle->type->name, "qrf") == 0);
            slot.sink = FaultSink{};
            slot.timestamp = 0;
            break;
        }
        case 2:
            Zentap_destroy(slot.handle);
            slot.handle = nullptr;
            slot.builtIn = false;
            break;
        case 3: {
            const uint8_t pick = p.u8();
            Zentap_setRecordFileName(slot.handle, pick == 0xFF ? nullptr : fileName(pick).c_str());
            break;
        }
        case 4: {
            const uint32_t type = p.number(), width = p.number(), height = p.number();
            Zentap_setVideoFormat(slot.handle, type, width, height, p.number());
            break;
        }
        case 5: {
            const uint32_t type = p.number(), channels = p.number(), rate = p.number(), bits = p.number();
            Zentap_setAudioFormat(slot.handle, type, channels, rate, bits, p.number());
            break;
        }
        case 6: {
            const uint8_t mode = p.u8();
            if (mode % 4 == 0) {
                Zentap_setCallBackFun(slot.handle, nullptr, nullptr, 0);  // back to the default sink
            } else {
                slot.sink.failAfter = mode % 4 == 1 ? 0xFFFFFFFF : p.u8();
                slot.sink.failOp = p.u8() % 4;
                slot.sink.failMode = p.u8() % 4;
                Zentap_setCallBackFun(slot.handle, faultSink, mode % 4 == 3 ? nullptr : &slot.sink, p.u32());
            }
            break;
        }
        case 7: {
            uint16_t startTime[7];
            for (uint16_t& field : startTime) field = p.u16();
            const int32_t mask = static_cast<int32_t>(p.number());
            Zentap_start(slot.handle, mask, p.u8() & 1 ? startTime : nullptr);
            break;
        }
        case 8: Zentap_stop(slot.handle); break;
        case 9: sendBlock(p, slot); break;
        case 10: Zentap_registerRecord(ODD_TYPES[p.u8() % 4]); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/zentap-api-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    g_directory = pattern;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Each program starts from an empty registry, so that types registered
    // by one input do not shape the next.
    Registry_resetForTests();
    Program p(data, size);
    Slot slots[3];
    for (int step = 0; step < 256 && !p.done(); ++step) runOne(p, slots);
    for (Slot& slot : slots) Zentap_destroy(slot.handle);
    return 0;
}
