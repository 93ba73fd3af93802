#include "cli/upload_command.h"

#include <cstdio>

#include "cli/messages.h"
#include "quoted_name.h"

#if defined(ZENTAP_WITH_UPLOAD)
#include "cli/segment_journal.h"
#include "cli/segment_uploads.h"
#include "object_upload.h"
#include "s3_target.h"
#endif

namespace zentap_tool {

#if defined(ZENTAP_WITH_UPLOAD)

namespace {

using zentap_upload::S3Fault;

// A cause that lies with the store, its configuration or this machine's
// libraries, which every other file would meet too.
bool storeWide(S3Fault fault) {
    return fault == S3Fault::NoSuchBucket || fault == S3Fault::AccessDenied || fault == S3Fault::WrongCredentials ||
           fault == S3Fault::Unreachable || fault == S3Fault::NoAnswer || fault == S3Fault::Busy ||
           fault == S3Fault::NoLibrary;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int Upload_run(const UploadOptions& options, std::ostream& out, std::ostream& err) {
    zentap_upload::S3Location location;
    zentap_upload::S3Config config;
    std::string problem;
    // A location that is none is a wrong command line.
    if (!zentap_upload::S3Location_parse(options.to, location, problem)) {
        Report_failure(err, "--to", problem);
        return EXIT_USAGE;
    }
    if (!zentap_upload::S3Config_fromEnvironment(options.endpoint, config, problem)) {
        return Report_failure(err, "upload", problem);
    }
    struct Item {
        std::string path;
        std::string name;
    };
    std::vector<Item> items;
    SegmentJournal journal;
    if (!options.journal.empty()) {
        if (!journal.openAt(options.journal, problem)) return Report_failure(err, options.journal, problem);
        // Opening the journal drops the lines of files changed since they
        // were recorded: they are not uploaded, which is said, not passed
        // over in silence.
        if (journal.leftOut() > 0) {
            err << "zentap: warning: " << Name_quoted(journal.path()) << ": " << journal.leftOut()
                << " lines left out (damaged, or their files gone or replaced); those segments are not uploaded\n";
        }
        for (const JournalEntry& entry : journal.entries()) {
            if (entry.state == kPendingState) items.push_back(Item{journal.directory() + entry.name, entry.name});
        }
    }
    for (const std::string& file : options.files) items.push_back(Item{file, baseName(file)});
    if (items.empty() && !options.journal.empty() && !options.quiet) {
        out << Name_quoted(options.journal) << ": no segment pending\n";
        return EXIT_OK;
    }

    // A command that ends: a failure that may pass is tried five times
    // (for about 4 s) before it is given up.
    zentap_upload::UploadPolicy policy;
    policy.maxAttempts = 5;
    zentap_upload::ObjectUploader uploader(config, location, policy);
    int status = EXIT_OK;
    for (size_t k = 0; k < items.size(); ++k) {
        const Item& item = items[k];
        const zentap_upload::UploadResult result = uploader.upload(item.path, item.name);
        if (!result.ok) {
            status = EXIT_FAILED;
            if (storeWide(result.failure.fault)) {
                const size_t left = items.size() - k;
                Report_failure(err, location.text(),
                               result.failure.message + "; " + std::to_string(left) +
                                   (left == 1 ? " file" : " files") + " not uploaded, kept here");
                break;
            }
            Report_failure(err, item.path, "not uploaded to " + location.text() + ": " + result.failure.message);
            continue;
        }
        bool removed = false;
        if (!options.journal.empty() && k < items.size() - options.files.size()) {
            for (size_t e = 0; e < journal.entries().size(); ++e) {
                JournalEntry entry = journal.entries()[e];
                if (entry.name != item.name) continue;
                entry.state = kUploadedState;
                std::vector<std::pair<std::string, std::string>> fields;
                for (const auto& field : entry.fields) {
                    if (field.first != "etag" && field.first != "object") fields.push_back(field);
                }
                fields.emplace_back("etag", result.etag);
                fields.emplace_back("object", location.text() + entry.name);
                entry.fields = fields;
                if (!journal.update(entry, problem)) err << "zentap: warning: " << problem << '\n';
                if (options.thenDelete) {
                    SegmentJournal::Removal removal = SegmentJournal::Removal::Gone;
                    if (!journal.remove(e, removal, problem)) err << "zentap: warning: " << problem << '\n';
                    removed = removal == SegmentJournal::Removal::Removed;
                }
                break;
            }
        } else if (options.thenDelete) {
            removed = ::remove(item.path.c_str()) == 0;
        }
        if (options.quiet) continue;
        out << Name_quoted(item.path) << ": " << (result.alreadyThere ? "already in " : "uploaded to ")
            << location.text() << item.name << ", " << result.size << " bytes"
            << (result.multipart ? " in a multipart upload" : "") << ", ETag " << result.etag;
        if (result.abortedStale > 0) out << "; " << result.abortedStale << " unfinished multipart upload aborted";
        if (removed) out << "; removed here";
        out << '\n';
    }
    return status;
}

#else

int Upload_run(const UploadOptions&, std::ostream&, std::ostream& err) {
    return Report_failure(err, "upload", "this build of zentap has no uploads");
}

#endif

}  // namespace zentap_tool
