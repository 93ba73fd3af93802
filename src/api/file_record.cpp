#include "api/file_record.h"

#include <cstring>

#include "platform/file_descriptor.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

int32_t FileRecord_setRecordFileName(void* recorder, const char* fileName) {
    if (recorder == nullptr || fileName == nullptr) return -1;
    const size_t length = std::strlen(fileName);
    if (length + 1 > FILE_RECORD_NAME_SIZE) return -1;
    FileRecordHead* head = static_cast<FileRecordHead*>(recorder);
    std::memset(head->fileName, 0, sizeof head->fileName);
    std::memcpy(head->fileName, fileName, length + 1);
    return 0;
}

std::FILE* FileRecord_openStream(const char* fileName) {
    if (fileName == nullptr || fileName[0] == '\0') return nullptr;
#if defined(_WIN32)
    return std::fopen(fileName, "w+b");
#else
    // What "w+b" does, except that an existing file is replaced rather than
    // truncated (see Platform_openReplacing): a stream opened "w+b" on the
    // empty file reads and writes it from the start.
    const int32_t fd = Platform_openReplacing(fileName, true, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "w+b");
    if (file == nullptr) ::close(fd);
    return file;
#endif
}
