// The head shared by the asf and qrf recorders: a file output and its
// 256-byte name. Both instances begin with it, so one file-name operation
// and the asf default sink serve both.
#ifndef ZENTAP_API_FILE_RECORD_H
#define ZENTAP_API_FILE_RECORD_H

#include <cstdint>
#include <cstdio>

#include "platform/file_output.h"

enum { FILE_RECORD_NAME_SIZE = 256 };

struct FileRecordHead {
    FileOutput output;                     // the default sink's file; all zero (closed) until a start
    char fileName[FILE_RECORD_NAME_SIZE];  // NUL-terminated, all zero until set
};

// Stores the name used at the next start. 0; -1 for a null recorder or name,
// or a name whose length with its NUL exceeds 256 bytes (the old name stays).
int32_t FileRecord_setRecordFileName(void* recorder, const char* fileName);

// Opens the named file "w+b" (binary on every platform); an existing file is
// replaced by a new one where Platform_openReplacing can. Null on failure.
std::FILE* FileRecord_openStream(const char* fileName);

#endif
