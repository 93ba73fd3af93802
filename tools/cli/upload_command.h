// `zentap upload`: files recorded earlier into an S3-compatible store, by
// the rules of the recording's uploads (single or multipart, verified
// before a retry, nothing uploaded twice): the files named, or with
// --journal the pending segments of a recording's journal, whose lines then
// say "uploaded".
#ifndef ZENTAP_TOOL_UPLOAD_COMMAND_H
#define ZENTAP_TOOL_UPLOAD_COMMAND_H

#include <ostream>
#include <string>
#include <vector>

namespace zentap_tool {

struct UploadOptions {
    std::vector<std::string> files;
    std::string journal;      // .PATTERN.journal: its pending segments
    std::string to;           // s3://BUCKET/PREFIX/
    std::string endpoint;     // in place of AWS_ENDPOINT_URL
    bool thenDelete = false;  // remove each local copy the store confirmed
    bool quiet = false;
};

// Exit status 0 when every file is uploaded, 1 when one is not (one line
// says why; the file stays here), 2 for a wrong command line.
int Upload_run(const UploadOptions& options, std::ostream& out, std::ostream& err);

}  // namespace zentap_tool

#endif
