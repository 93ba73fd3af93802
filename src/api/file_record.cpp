#include "api/file_record.h"

#include <cstring>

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
    return std::fopen(fileName, "w+b");
}
