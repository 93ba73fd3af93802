// The head shared by the asf and qrf recorders: a buffered stream file and
// its 256-byte name. Both instances begin with it, so one file-name operation
// and the asf default sink serve both.
#ifndef ZENTAP_API_FILE_RECORD_H
#define ZENTAP_API_FILE_RECORD_H

#include <cstdint>
#include <cstdio>

enum { FILE_RECORD_NAME_SIZE = 256 };

struct FileRecordHead {
    std::FILE* file;                      // null while closed
    char fileName[FILE_RECORD_NAME_SIZE];  // NUL-terminated, all zero until set
    char* streamBuffer;                   // the asf default sink's buffer for `file`; null when not its own
    uint32_t streamHeld;                  // bytes in `streamBuffer` not yet written
};

// Stores the name used at the next start. 0; -1 for a null recorder or name,
// or a name whose length with its NUL exceeds 256 bytes (the old name stays).
int32_t FileRecord_setRecordFileName(void* recorder, const char* fileName);

// Opens the named file "w+b" (binary on every platform); an existing file is
// replaced by a new one where Platform_openReplacing can. Null on failure.
std::FILE* FileRecord_openStream(const char* fileName);

#endif
