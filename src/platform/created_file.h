// What a recorder's start made of its file name: a start that fails after
// its default sink created the file removes that file again when it is
// still empty, so that a failed start leaves nothing behind. A name that
// was taken before the start is never removed.
#ifndef ZENTAP_PLATFORM_CREATED_FILE_H
#define ZENTAP_PLATFORM_CREATED_FILE_H

struct CreatedFile {
    const char* path;  // null: the start writes no file of its own (a caller's sink)
    bool existed;      // the name was taken before the start
};

// Notes whether `path` names anything (a link included) before the start
// opens it; a null or empty path gives a note that removes nothing.
CreatedFile CreatedFile_note(const char* path);

// After a failed start: removes the file the start created when it is a
// regular, empty file of the caller's with a single link. Nothing is
// removed for a name that existed before.
void CreatedFile_removeIfEmpty(const CreatedFile& note);

#endif
