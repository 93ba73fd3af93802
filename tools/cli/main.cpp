// zentap: records elementary streams into asf, avi and qrf files through the
// Zentap library, converts and repairs recordings, and inspects files.
#include <CLI/CLI.hpp>
#include <iostream>
#include <string>
#include <vector>

#include "zentap.h"
#include "cli/frame_rate.h"
#include "cli/messages.h"
#include "cli/quantity.h"
#include "cli/record.h"
#include "cli/segment_names.h"
#include "cli/convert.h"
#include "cli/export.h"
#include "cli/repair.h"
#include "cli/upload_command.h"
#include "inspect/inspect.h"
#include "quoted_name.h"

using namespace zentap_tool;

namespace {

// Bounds convert's --fps, a whole number from 1 to 1000. The --fps of record takes fractions and
// is judged by FrameRate_parse instead, so a change here leaves that option as it is.
constexpr uint32_t kMaxFps = 1000;
constexpr uint32_t kMaxPictureSide = 65535;

// Command-line checks that give the parser's own error line.
const CLI::Validator kFrameRate(
    [](std::string& text) {
        // A CLI11 validator returns an empty string to accept the text and otherwise the message
        // to print. The parsed rate is dropped here: the option keeps its text, and
        // takeRecordQuantities parses it once more after the command line is complete. Both places
        // must use the same parser, since the second ignores its verdict.
        FrameRate rate;
        std::string problem;
        return FrameRate_parse(text, rate, problem) ? std::string() : problem;
    },
    "RATE");
const CLI::Validator kTime(
    [](std::string& text) {
        uint64_t value = 0;
        std::string problem;
        return Quantity_parseTime(text, value, problem) ? std::string() : problem;
    },
    "TIME");
// A wait that may be none: "0" (or 0s, 0.0m) does not wait at all.
bool zeroTime(std::string text) {
    // Drops one unit letter at most, from a copy of the text: "0s" becomes "0", while "0ms"
    // becomes "0m" and fails the test below for the letter left in it.
    if (!text.empty() && (text.back() == 's' || text.back() == 'm' || text.back() == 'h')) text.pop_back();
    // Zero means digits 0 with at most one point. The search for a '0' refuses a lone ".", and
    // comparing the first and last point refuses "0.0.0" (positions 1 and 3); without a point both
    // searches give npos and agree. "0.0m" arrives as "0.0" and passes, "m" arrives empty and
    // fails.
    return !text.empty() && text.find_first_not_of("0.") == std::string::npos && text.find('0') != std::string::npos &&
           text.find('.') == text.rfind('.');
}
const CLI::Validator kWaitTime(
    [](std::string& text) {
        // zeroTime is asked first and settles the zero forms without the parser. Code that
        // converts the text later has to ask it in the same way, as main does for --upload-wait,
        // because acceptance here does not show that Quantity_parseTime takes the text too.
        uint64_t value = 0;
        std::string problem;
        return zeroTime(text) || Quantity_parseTime(text, value, problem) ? std::string() : problem;
    },
    "TIME");
const CLI::Validator kSize(
    [](std::string& text) {
        uint64_t value = 0;
        std::string problem;
        return Quantity_parseSize(text, value, problem) ? std::string() : problem;
    },
    "SIZE");

const CLI::Validator kIsoTime(
    [](std::string& text) {
        int64_t value = 0;
        std::string problem;
        return Time_parseIso(text, value, problem) ? std::string() : problem;
    },
    "TIME");

// The values of the options given as text; they passed their checks.
void takeRecordQuantities(const std::string& fps, const std::string& duration, const std::string& maxSize,
                          const std::string& segmentTime, const std::string& segmentSize,
                          const std::string& maxFrameSize, RecordOptions& record) {
    // The messages go unused because the validators refused bad text during the parse. An empty
    // string means the option was not given, and its field in RecordOptions then keeps the value
    // it was built with. Text that skipped its validator would fail silently here.
    std::string ignored;
    if (!fps.empty()) FrameRate_parse(fps, record.fps, ignored);
    if (!duration.empty()) Quantity_parseTime(duration, record.durationMs, ignored);
    if (!maxSize.empty()) Quantity_parseSize(maxSize, record.maxBytes, ignored);
    if (!segmentTime.empty()) Quantity_parseTime(segmentTime, record.segmentMs, ignored);
    if (!segmentSize.empty()) Quantity_parseSize(segmentSize, record.segmentBytes, ignored);
    if (!maxFrameSize.empty()) Quantity_parseSize(maxFrameSize, record.maxFrameBytes, ignored);
}

// Shared by the general help and the footers of record, convert, export and repair, so a change of
// wording or meaning has to hold for those four commands. upload and inspect state their own
// codes.
constexpr const char* kExitStatusHelp =
    "0 when the output is complete and in place, 1 when the command failed (an existing output is\n"
    "untouched, and nothing is left behind but what a recording wrote before its output failed, which\n"
    "its message names; with segments, those already completed stay), 2 when the command line is wrong.";

// Printed in the record help alone. The footer of the upload command repeats several of these
// facts in shorter form (the variables, the us-east-1 default, the 16 MiB limit for one PUT), so
// the two texts have to change together.
constexpr const char* kRecordUploadHelp =
    "Uploads (--upload s3://BUCKET/PREFIX/): each finished segment is uploaded as PREFIX plus its file name, on a\n"
    "thread of its own that the recording never waits for, with the standard configuration: AWS_ACCESS_KEY_ID,\n"
    "AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN (optional), AWS_REGION (default us-east-1), AWS_ENDPOINT_URL or\n"
    "--s3-endpoint (addressed by path for any endpoint but AWS's). Requests are signed (AWS Signature Version 4)\n"
    "with the payload's SHA-256, which the store checks. Up to 16 MiB a segment goes in one PUT, a larger one\n"
    "as a multipart upload in parts of 8 MiB or more, aborted when it fails. The journal gives each segment its\n"
    "state: pending, then uploaded with the ETag the store confirmed; at start the pending segments of the journal\n"
    "go first. Before each attempt the store is asked what it holds, so a request whose answer was lost is not\n"
    "repeated and nothing is uploaded twice. A store that cannot be reached or fails is retried with a backoff\n"
    "for as long as the recording runs (said once, in one line); a refusal (no such bucket, access denied, wrong\n"
    "credentials) is said in one line and the segment stays pending. Retention never removes a pending segment\n"
    "and warns when that keeps it over a limit. At the end the tool waits for the uploads at most --upload-wait;\n"
    "what is left stays pending for the next recording of the pattern or \"zentap upload --journal\". Keys\n"
    "appear in no message.";

// Begins with a newline because it is appended straight to kExitStatusHelp, whose last line has
// none. It adds status 3, which belongs to record with --upload.
constexpr const char* kRecordExitStatusHelp =
    "\n3 when the recording is complete but, with --upload, some segments are not uploaded yet (they stay\n"
    "pending in the journal; a message says how many).";

constexpr const char* kInspectExitStatusHelp =
    "Exit status: 0 when every file is consistent, 1 when a file has inconsistencies (one line each), 2 when\n"
    "a file cannot be read or the command line is wrong; with several files, the worst of them.";

constexpr const char* kOutputHelp =
    "The output is written as OUT.partial beside OUT and renamed to OUT, after a flush to disk, once\n"
    "complete. When OUT.partial would be a name too long for the directory, the name OUT loses bytes\n"
    "from its end (never half a character) before \".partial\" is added. --force replaces a regular file\n"
    "only, keeping its owner and permissions; a device, FIFO or socket is never replaced. A symbolic\n"
    "link OUT is followed only where the system lets the user follow it (Linux: fs.protected_symlinks\n"
    "refuses another user's link in a sticky world-writable directory); the file it points to is then\n"
    "written. An OUT.partial left by an interrupted run is never overwritten: \"zentap repair\n"
    "OUT.partial -o OUT\" takes it. Names with control characters are printed in double quotes, with\n"
    "escapes (\\n, \\xHH).";

// Tells users the rule LiveClock::stamp applies, so the two have to agree. At 25 frames a second,
// a read that waited 500 ms and returned at 1000 ms with 3 pictures gives a wait begun at 500 and
// a first picture no earlier than 1000 - 2 * 40 = 920. The later of the two is 920: with the
// cadence at 600 the frame is stamped 920, with the cadence at 960 it stays at 960.
constexpr const char* kLiveHelp =
    "With --live, frame times follow the stream's cadence from an anchor: the first frame is at 0 ms and\n"
    "each later one at the anchor's time plus the time its rate gives the frames since the anchor. A read\n"
    "that had to wait for its data shows when the camera sent: when it brings n pictures, the first came no\n"
    "earlier than the later of the wait's beginning and the read's return less n - 1 frame intervals; where\n"
    "that lies after the cadence the camera paused, and the frame is stamped there (a new anchor). Frames\n"
    "that were waiting in the pipe when the tool read them (it was busy, stopped or writing a segment out),\n"
    "those of a read that took a full pipe holding more than one picture, and those of a read during which\n"
    "the tool was stopped keep the cadence. No frame is later than the read that brought it, and each is at\n"
    "least 1 ms after the one before; either bound makes a new anchor. So a pause of the camera stays in the\n"
    "recording and its real rate is kept, while a pause of the tool leaves no gap.";

// Part of the general help and of the footers of record, convert and export; the repair footer
// goes without it.
constexpr const char* kStopHelp =
    "SIGINT (Ctrl-C), SIGTERM or SIGHUP ends the input where it is: the frames so far make a complete\n"
    "OUT, the summary ends in \"interrupted by SIGINT\" (or the signal's name) and the exit status is 0.\n"
    "A second signal ends the program at once, killed by that signal (the shell reports 128 + its\n"
    "number, 130 for SIGINT); OUT.partial then holds what was written, for \"zentap repair\".";

}  // namespace

// Declares the options of six commands, lets CLI11 fill the option structs, converts the
// quantities still held as text, and hands the struct to the function that runs the command, whose
// return value becomes the exit status. CLI11 keeps references to the structs and strings below,
// so they are locals of main that outlive app.parse(). A field changes only when its option is
// given, which leaves the defaults of the structs in force.
int main(int argc, char** argv) {
    CLI::App app{"zentap " ZENTAP_VERSION_STRING
                 ": records H.264 and MPEG-4 Part 2 elementary streams into asf, avi and qrf files"};
    app.set_version_flag("--version", std::string("zentap ") + ZENTAP_VERSION_STRING);
    // With exactly one command demanded, a bare "zentap" is a parse error with a message. Without
    // this line it would parse cleanly and fall through to the last return, which prints nothing.
    app.require_subcommand(1);
    app.footer(std::string("Exit status of record, convert, export and repair: ") + kExitStatusHelp +
               kRecordExitStatusHelp + "\n\n" + kStopHelp);

    RecordOptions record;
    // Options with a unit or a fraction are bound to text, because CLI11 would read a plain number
    // and refuse 1.5m or 30000/1001. They are turned into the fields of record after the parse:
    // this first group in takeRecordQuantities, the ones on the next line in main itself.
    std::string recordFps, duration, maxSize, segmentTime, segmentSize, maxFrameSize;
    std::string keepSize, keepTime, minFree, startTime, preRoll, postRoll, uploadWait;
    CLI::App* recordCommand = app.add_subcommand(
        "record", "Record an H.264 (Annex B) or MPEG-4 Part 2 elementary stream, with optional A-law audio");
    // The ring's figure can be checked by hand: 10 s of pre-roll and one group of 2 s make 12 s,
    // at 4 Mbit/s 48 Mbit or 6 MB of video, near the 6.1 MB given. A change to what the ring
    // keeps, to the segment numbering or to the retention rules has to be carried into this text.
    const std::string recordHelp =
        "Inputs may be files, FIFOs or \"-\" (standard input); they are read from front to back and never sought.\n"
        "TIME is seconds, or a number with s, m or h (90, 1.5m, 2h); SIZE is bytes, or a number with K, M or G\n"
        "(1024-byte multiples: 64K, 700M). With --segment-time or --segment-size the output is a pattern with one\n"
        "segment number, counted from 0 (cam-%05d.avi), or with strftime conversions of the segment's first frame\n"
        "time, in UTC unless --localtime: %Y %m %d %H %M %S %j %s %z, and %i for the segment number (%05i); in such a\n"
        "pattern %d is the day of the month (cam-%Y%m%d-%H%M%S.avi). Two segments that would get the same name get\n"
        "distinct ones: the number goes on, or without one \"-1\", \"-2\"... comes before the extension. Only UTC\n"
        "names sort by time: in local time the hour after a change back from summer time comes again. The\n"
        "conversions belong to the file name, not its directory. A frame's time is the wall clock at its arrival\n"
        "with --live, else --start-time (default: now) plus the stream time.\n"
        "Each segment begins at a key frame, carries the stream's\n"
        "parameter sets and is complete on disk before the next one begins. A segment takes the next number whose\n"
        "name is free: a name something holds (a file, unless --force lets a regular file be replaced; a directory,\n"
        "a link, or its partial file left by an interrupted run) is passed over with a warning; with a retention\n"
        "rule a restarted recording begins after the highest number its journal lists. A qrf file ends\n"
        "before its 32-bit sizes would pass 4 GiB: a single output ends there as at --max-size, and in segments the\n"
        "next one begins, at the last key frame where the file still has room for twice the largest group of\n"
        "pictures so far.\n\n"
        "Retention (--max-files, --keep-size, --keep-time, --min-free, in any combination) removes the oldest\n"
        "segment first, as each segment begins and every 10 s, and only segments this recording or an earlier one\n"
        "with the same pattern wrote: they are listed in a journal beside them (.PATTERN.journal, one line a segment:\n"
        "state, name, size, first and last frame time in UTC, inode, modification time). A file that matches\n"
        "the pattern but is not in the journal is never removed nor counted, nor one whose name another file\n"
        "took. A journal line that is damaged, or whose file is gone or changed, is left out when the journal is\n"
        "read. A second recording with the same pattern is refused while the first runs (flock on\n"
        ".PATTERN.journal.lock). When retention cannot free enough, the segment in progress is kept, the\n"
        "recording goes on and a warning says so once a minute.\n\n"
        "Event recording: with --pre-roll the last TIME of frames (from a key frame) is kept in memory; each SIGUSR1\n"
        "and each line \"event\" of --trigger starts an event or extends the open one. An event file begins at the\n"
        "last key frame at or before trigger - pre-roll and ends --post-roll after the last trigger. Its name comes\n"
        "from the events' pattern as a segment's does. A line \"event TIME\" triggers at that time of the recording.\n"
        "The ring holds the pre-roll and at most one group of pictures more: for 4 Mbit/s, 10 s of pre-roll and a\n"
        "key frame every 2 s, 6.1 MB in buffers of 12.8 MB. An event file that fails (a full disk) keeps its\n"
        "partial file and the recording goes on; the exit status is then 1.\n\n"
        "When the output fails (a full disk, a file size limit, a write at stop), what reached the disk is kept and\n"
        "the exit status is 1: the file is put in place when it came out complete with the frames that fit, else\n"
        "OUT.partial stays and the message names it with the \"zentap repair OUT.partial -o OUT\" that completes it.\n\n"
        "Every input is opened before any is read. An input that ends inside a frame's leading units (parameter sets,\n"
        "a delimiter, a GOV header, a start code cut short) ends with the frame before them, and a WAV file cut short\n"
        "gives the audio it holds; either is said in one warning line and the exit status stays 0.";
    // A name without dashes makes a positional in CLI11. No check for an existing file is
    // attached, because "-" names standard input and not a file; opening the path is left to the
    // command.
    recordCommand->add_option("VIDEO", record.video, "the video elementary stream (\"-\": standard input)")
        ->required();
    recordCommand->add_option("--audio", record.audio,
                              "8000 Hz mono A-law audio: a raw file or a WAV file (\"-\": standard input)");
    // Taken without a check: whether the text is a file name or a pattern depends on options that
    // may stand later on the line (--segment-time, --segment-size, --pre-roll), so it cannot be
    // judged while the line is being read.
    recordCommand->add_option("-o,--output", record.output, "the file to write, or the segments' name pattern")
        ->required();
    // check() tests the text and leaves it as typed, so --format AVI reaches record.format in
    // capitals and has to be compared with case ignored. The same holds for the --format of
    // convert and export.
    recordCommand->add_option("--format", record.format, "asf, avi or qrf (default: from the output's extension)")
        ->check(CLI::IsMember({"asf", "avi", "qrf"}, CLI::ignore_case));
    recordCommand
        ->add_option("--fps", recordFps,
                     "frames per second, such as 25, 29.97 or 30000/1001 (default: from the stream's timing "
                     "information, else 25); the headers get the nearest whole rate")
        ->check(kFrameRate);
    recordCommand->add_flag("--live", record.live,
                            "timestamps that follow the camera instead of the frame count: the stream's cadence, "
                            "re-anchored to the arrival clock (milliseconds) where the camera paused or runs at "
                            "another rate; frames that waited in the pipe for the tool keep the cadence (see below)");
    recordCommand->add_option("--duration", duration, "end the recording after TIME")->check(kTime);
    recordCommand->add_option("--max-size", maxSize, "end the recording at the frame that would take it past SIZE (the audio of that frame's block, an asf packet being filled and the index written at the end may add to it)")->check(kSize);
    recordCommand->add_option("--segment-time", segmentTime, "begin a new segment at the first key frame after TIME")
        ->check(kTime);
    recordCommand
        ->add_option("--segment-size", segmentSize, "begin a new segment at the first key frame after SIZE")
        ->check(kSize);
    // Both bounds have to be uint32_t: Range deduces one type from its two arguments, and a plain
    // 1 beside UINT32_MAX would not compile. Starting at 1 refuses --max-files 0, which would ask
    // to keep no segment at all.
    recordCommand
        ->add_option("--max-files", record.maxFiles,
                     "retention: keep the last N segments on disk, removing the oldest as each new one begins (only "
                     "those in the journal, and not a file that has taken one's name since)")
        ->check(CLI::Range(uint32_t{1}, UINT32_MAX));
    recordCommand
        ->add_option("--keep-size", keepSize,
                     "retention: the segments of this recording take at most SIZE (the one in progress counted)")
        ->check(kSize);
    recordCommand
        ->add_option("--keep-time", keepTime, "retention: remove a segment that ended more than TIME ago")
        ->check(kTime);
    recordCommand
        ->add_option("--min-free", minFree, "retention: remove segments while the file system has less than SIZE free")
        ->check(kSize);
    recordCommand->add_flag("--localtime", record.localTime, "segment names in local time (TZ) instead of UTC");
    recordCommand
        ->add_option("--start-time", startTime,
                     "the wall-clock time of the first frame, ISO 8601 (2027-03-28T00:59:50Z; default: now)")
        ->check(kIsoTime);
    recordCommand
        ->add_option("--pre-roll", preRoll,
                     "event recording: keep the last TIME in memory; a trigger makes an event file that begins at "
                     "the last key frame at or before trigger - TIME (alone: -o is the events' pattern)")
        ->check(kTime);
    recordCommand->add_option("--post-roll", postRoll, "an event ends TIME after its last trigger (default 0)")
        ->check(kTime);
    recordCommand->add_option("--events", record.events,
                              "with --pre-roll: the event files' pattern, beside the continuous recording -o");
    recordCommand->add_option("--trigger", record.trigger,
                              "a FIFO or file (read from its beginning, then as it grows) whose lines \"event\" (or "
                              "\"event TIME\", ISO 8601) trigger events, besides SIGUSR1");
    // The memory figure follows from the limit: with the default of 32M the input may take up to 2
    // * 32 + 3 = 67 MiB, so raising SIZE costs twice the increase.
    recordCommand
        ->add_option("--max-frame-size", maxFrameSize,
                     "refuse a frame larger than SIZE, as when no start code ends it (default 32M); the input "
                     "then takes at most twice SIZE and 3 MiB of memory")
        ->check(kSize);
    recordCommand->add_option("--width", record.width, "picture width (default: from the stream)")
        ->check(CLI::Range(uint32_t{1}, kMaxPictureSide));
    recordCommand->add_option("--height", record.height, "picture height (default: from the stream)")
        ->check(CLI::Range(uint32_t{1}, kMaxPictureSide));
    // The bounds are doubles, so fractions such as 0.5 pass the check. Zero lies inside the range
    // and means no syncing before the file is complete; the top is one day in seconds.
    recordCommand
        ->add_option("--sync-interval", record.syncSeconds,
                     "make the file in progress durable on the disk (fdatasync) every SECONDS of recording, so that "
                     "a power cut loses about that and the second the output may hold; 0: only when the file is "
                     "complete (default 1)")
        ->check(CLI::Range(0.0, 86400.0));
    recordCommand->add_option("--upload", record.upload,
                              "upload each finished segment to s3://BUCKET/PREFIX/ (see below; needs segments)");
    recordCommand->add_option("--s3-endpoint", record.s3Endpoint,
                              "the store's URL (http://127.0.0.1:7480), in place of AWS_ENDPOINT_URL");
    recordCommand->add_flag("--upload-then-delete", record.uploadThenDelete,
                            "remove each segment here once the store has confirmed it");
    // Uses the check that admits zero, unlike the other time options, since 0 has a meaning of its
    // own here: leave without waiting.
    recordCommand
        ->add_option("--upload-wait", uploadWait,
                     "at the end, wait at most TIME for the uploads still queued (default 5m; 0: no wait)")
        ->check(kWaitTime);
    recordCommand->add_flag("--force", record.force, "replace an existing output");
    recordCommand->add_flag("-q,--quiet", record.quiet, "no progress bar and no summary");
    recordCommand->footer(recordHelp + "\n\n" + kRecordUploadHelp + "\n\n" + kLiveHelp + "\n\n" + kOutputHelp + "\n\n" + kStopHelp + "\n\nExit status: " + kExitStatusHelp + kRecordExitStatusHelp);

    ConvertOptions convert;
    CLI::App* convertCommand =
        app.add_subcommand("convert", "Replay an asf, avi or qrf recording into a file of another of the three");
    convertCommand->add_option("IN", convert.input, "the asf, avi or qrf recording")->required();
    convertCommand->add_option("OUT", convert.output, "the .asf, .avi or .qrf file to write")->required();
    convertCommand->add_option("--format", convert.format, "asf, avi or qrf (default: from the output's extension)")
        ->check(CLI::IsMember({"asf", "avi", "qrf"}, CLI::ignore_case));
    // A whole number goes straight into the struct during the parse, with no text to convert
    // afterwards. As the bounds are unsigned integers, Range refuses 29.97 as well as 0 and 1001.
    convertCommand->add_option("--fps", convert.fps, "frames per second (default: from the recording)")
        ->check(CLI::Range(uint32_t{1}, kMaxFps));
    convertCommand->add_flag("--force", convert.force, "replace an existing output");
    convertCommand->add_flag("-q,--quiet", convert.quiet, "no progress bar and no summary");
    convertCommand->footer(std::string(kOutputHelp) + "\n\n" + kStopHelp + "\n\nExit status: " + kExitStatusHelp);

    ExportOptions exportRange;
    CLI::App* exportCommand = app.add_subcommand(
        "export", "Copy the frames of a time range out of segments (asf, avi or qrf) into one file");
    // Binding a vector lets the positional take several files, kept in the order typed, which has
    // to be the segments' own order. It is not marked required, since --journal can name the
    // segments instead.
    exportCommand->add_option("SEGMENT", exportRange.segments,
                              "the segments in their order (a segment still being written: up to its last whole "
                              "frame)");
    exportCommand->add_option("--journal", exportRange.journal,
                              "the recording's journal (.PATTERN.journal) in place of the segments; --from and --to "
                              "may then be times of day. SEGMENTs given beside it follow its last segment (the one "
                              "still being written, by its partial name)");
    // Both limits stay unchecked text in the struct, because their reading depends on --journal:
    // seconds from the first segment's first frame without it, possibly a time of day with it. A
    // validator such as kTime or kIsoTime would cover just one of the two forms.
    exportCommand->add_option("--from", exportRange.from, "the range begins at the last key frame at or before TIME")
        ->required();
    exportCommand->add_option("--to", exportRange.to, "and takes the frames that begin before TIME")->required();
    exportCommand->add_option("-o,--output", exportRange.output, "the .asf, .avi or .qrf file to write")->required();
    exportCommand->add_option("--format", exportRange.format, "asf, avi or qrf (default: from the output's extension)")
        ->check(CLI::IsMember({"asf", "avi", "qrf"}, CLI::ignore_case));
    exportCommand->add_flag("--force", exportRange.force, "replace an existing output");
    exportCommand->add_flag("-q,--quiet", exportRange.quiet, "no summary");
    exportCommand->footer(
        std::string("TIME is ISO 8601 (2027-03-28T00:59:50Z; with --journal), or seconds from the first segment's "
                    "first frame\n(12, 1.5m, 2h). The frames keep their times from the key frame the range begins at; "
                    "the time between\nsegments that do not meet stays between their frames. The video bytes are "
                    "copied as they are; the first\nframe gets the stream's parameter sets in front where it lacks "
                    "them. Without a journal, a segment whose\ntimestamps go back (another run) follows the one "
                    "before directly.\n\n") +
        kOutputHelp + "\n\n" + kStopHelp + "\n\nExit status: " + kExitStatusHelp);

    RepairOptions repair;
    CLI::App* repairCommand =
        app.add_subcommand("repair", "Complete an interrupted asf, avi or qrf recording (in place unless -o is given)");
    repairCommand->add_option("FILE", repair.input, "the asf, avi or qrf file")->required();
    // Not required, unlike the -o of record and export: left out, repair.output stays at its
    // default and FILE is completed in place.
    repairCommand->add_option("-o,--output", repair.output, "write the repaired file here instead");
    repairCommand->add_flag("--force", repair.force, "replace an existing output");
    repairCommand->add_flag("-q,--quiet", repair.quiet, "no summary");
    repairCommand->footer(std::string("With -o OUT: ") + kOutputHelp + "\n\nExit status: " + kExitStatusHelp);

    UploadOptions upload;
    CLI::App* uploadCommand = app.add_subcommand(
        "upload", "Upload recordings to an S3-compatible object store (AWS S3, a Ceph gateway, MinIO)");
    // Neither this nor --journal is marked required, because one of the two is enough and
    // required() speaks of a single option. The test for it comes after the parse, before
    // Upload_run.
    uploadCommand->add_option("SEGMENT", upload.files, "the files; each becomes PREFIX plus its file name");
    uploadCommand->add_option("--journal", upload.journal,
                              "a recording's journal (.PATTERN.journal): its pending segments, whose lines then say "
                              "uploaded (not while that recording runs)");
    uploadCommand->add_option("--to", upload.to, "s3://BUCKET/PREFIX/")->required();
    uploadCommand->add_option("--s3-endpoint", upload.endpoint, "the store's URL, in place of AWS_ENDPOINT_URL");
    uploadCommand->add_flag("--then-delete", upload.thenDelete, "remove each file here once the store has confirmed it");
    uploadCommand->add_flag("-q,--quiet", upload.quiet, "no line for each file uploaded");
    uploadCommand->footer(std::string(
                          "The configuration and the rules are those of record --upload: AWS_ACCESS_KEY_ID,\n"
                          "AWS_SECRET_ACCESS_KEY, AWS_SESSION_TOKEN, AWS_REGION (default us-east-1), AWS_ENDPOINT_URL\n"
                          "or --s3-endpoint; one PUT up to 16 MiB, else a multipart upload (aborted when it fails); the\n"
                          "store is asked first what it holds, so nothing is uploaded twice; a failure that may pass is\n"
                          "tried five times with a backoff (about 4 s). Each file uploaded gets one line with its ETag;\n"
                          "each failure one line that names its cause (no such bucket, access denied, wrong credentials,\n"
                          "endpoint unreachable), and the file stays here.\n\n"
                          "Exit status: 0 when every file is uploaded, 1 when one is not, 2 when the command line is wrong."));

    // Kept apart from InspectOptions, since one set of options serves the whole list of files.
    std::vector<std::string> inspectPaths;
    InspectOptions inspect;
    CLI::App* inspectCommand =
        app.add_subcommand("inspect", "Print the structure of asf, avi or qrf files and check their consistency");
    inspectCommand->add_option("FILE", inspectPaths, "the files to inspect")->required();
    inspectCommand->add_flag("--json", inspect.json,
                             "print JSON, one object per file (several files give an array), as the JSON Schema "
                             "share/zentap/inspect.schema.json of the installation describes it (schema version 2); "
                             "with --frames, one JSON object a line");
    inspectCommand->add_flag("--frames", inspect.frames,
                             "list every frame instead: CSV of offset, timeMs, stream (video or audio), size and key");
    inspectCommand->add_option("--plot", inspect.plot,
                               "draw the files' timeline instead into this SVG file: bit rates, frame sizes, key "
                               "frames, gaps, clock jumps, segment boundaries and the audio-to-video offset")
        ->type_name("OUT.svg");
    inspectCommand->footer(kInspectExitStatusHelp);

    // Catches a mistyped command before CLI11 does, so that the message can quote the word:
    // "zentap recrod in.h264" ends here. A first argument with a dash, such as --version, is left
    // to the parser. The test of argc comes first because argv[1] holds no text when no argument
    // was given.
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        // The empty filter matters: get_subcommands({}) lists the commands declared above, while
        // get_subcommands() lists those already parsed, none at this point. New commands are
        // therefore known here without a second list to keep.
        for (const CLI::App* command : app.get_subcommands({})) known = known || command->check_name(argv[1]);
        if (!known) {
            std::cerr << "zentap: unknown command \"" << Text_oneLine(argv[1])
                      << "\"\nRun \"zentap --help\" for the commands and options.\n";
            return EXIT_USAGE;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Requests for help and for the version come as exceptions too, with the success code;
        // app.exit() prints their text and returns 0.
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(error);
        }
        // The parser's own error codes start at 100. Returning EXIT_USAGE in their place gives a
        // wrong command line one status, whichever option caused it, as the help promises.
        std::cerr << "zentap: " << Text_oneLine(error.what())
                  << "\nRun \"zentap --help\" for the commands and options.\n";
        return EXIT_USAGE;
    }

    // The commands exclude one another, as exactly one was demanded above, so the order of these
    // tests is free. The quantities have to be converted before Record_run, which sees the struct
    // and not the texts.
    if (recordCommand->parsed()) {
        takeRecordQuantities(recordFps, duration, maxSize, segmentTime, segmentSize, maxFrameSize, record);
        std::string ignored;
        if (!keepSize.empty()) Quantity_parseSize(keepSize, record.keepBytes, ignored);
        if (!keepTime.empty()) Quantity_parseTime(keepTime, record.keepMs, ignored);
        if (!minFree.empty()) Quantity_parseSize(minFree, record.minFreeBytes, ignored);
        if (!preRoll.empty()) Quantity_parseTime(preRoll, record.preRollMs, ignored);
        if (!postRoll.empty()) Quantity_parseTime(postRoll, record.postRollMs, ignored);
        // The flag needs two facts in order: a time was given, and it parsed. For an absent option
        // the && stops before Time_parseIso, so startTimeMs keeps its default and the flag, not
        // some special number, says that no time was given.
        record.startTimeGiven = !startTime.empty() && Time_parseIso(startTime, record.startTimeMs, ignored);
        // Zero is handled apart because kWaitTime admits it on zeroTime's word. "--upload-wait 0s"
        // sets 0, "2m" goes to the parser, and an absent option enters neither branch, so the
        // default stands.
        if (!uploadWait.empty() && zeroTime(uploadWait)) record.uploadWaitMs = 0;
        else if (!uploadWait.empty()) Quantity_parseTime(uploadWait, record.uploadWaitMs, ignored);
        return Record_run(record, std::cout, std::cerr);
    }
    if (convertCommand->parsed()) return Convert_run(convert, std::cout, std::cerr);
    if (repairCommand->parsed()) return Repair_run(repair, std::cout, std::cerr);
    if (exportCommand->parsed()) return Export_run(exportRange, std::cout, std::cerr);
    if (uploadCommand->parsed()) {
        // Stands in for required(): an empty list together with an empty journal leaves nothing to
        // upload, and that is reported as a usage error before Upload_run starts.
        if (upload.files.empty() && upload.journal.empty()) {
            std::cerr << "zentap: upload: name the files, or a journal with --journal\n";
            return EXIT_USAGE;
        }
        return Upload_run(upload, std::cout, std::cerr);
    }
    if (inspectCommand->parsed()) return Inspect_files(inspectPaths, inspect, std::cout, std::cerr);
    // Not reached while require_subcommand(1) holds and each command has its test above, since the
    // parse fails without a command. A command declared without a dispatch line would end here,
    // with the usage status and no message.
    return EXIT_USAGE;
}
