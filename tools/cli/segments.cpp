/*
 * Writes a recording to one output file or to a run of segments. prepare picks a free name and
 * sets up the OutputFile, begin starts a FrameSender on it, and close finishes the sender, commits
 * the file and enters it in the journal when there is one. next chains close, prepare and begin at
 * a single timestamp, while finish is a close alone. The back of list_ is the current segment, so
 * prepare has to come before begin, and begin before next or finish. Retention works from the
 * journal rather than from list_, which lets it reach segments of earlier runs.
 */
#include "cli/segments.h"

#include "cli/posix_io.h"
#include "quoted_name.h"

#include <cerrno>
#include <cstring>

#include "zentap/asf_reader.hpp"
#include "zentap/avi_reader.hpp"
#include "zentap/qrf_reader.hpp"

namespace zentap_tool {

namespace {

// The frames of the file at `path` when it reads as a complete recording of
// its type, every rule of the readers applied.
bool completeFrames(Container container, const std::string& path, uint64_t& frames) {
    // `frames` is set only on the paths that return true; a file that does not open, or an Unknown
    // container, leaves it as the caller had it.
    switch (container) {
        case Container::Avi: {
            zentap::avi::Reader reader;
            if (!reader.open(path).ok()) return false;
            frames = reader.layout().frames;
            return true;
        }
        case Container::Asf: {
            zentap::asf::Reader reader;
            if (!reader.open(path).ok()) return false;
            frames = reader.layout().frames;
            return true;
        }
        case Container::Qrf: {
            zentap::qrf::Reader reader;
            if (!reader.open(path).ok()) return false;
            frames = reader.frameCount();
            return true;
        }
        case Container::Unknown: break;
    }
    return false;
}

}  // namespace

Segments::Segments(const std::string& path, bool force) : segmented_(false), path_(path), force_(force) {}

// The address of `warnings` is kept, so the stream has to outlive this object. The single-file
// constructor leaves warnings_ null, hence the checks before each use.
Segments::Segments(const SegmentNames& names, bool force, const RetentionRules& rules, std::ostream& warnings)
    : segmented_(true), names_(names), force_(force), rules_(rules), warnings_(&warnings) {}

std::string Segments::nextName(uint32_t clash) const {
    int64_t ms = utcMs(nameTimestamp_);
    // Rounds down, also before 1970, where plain division would round towards zero: -1 ms gives 0
    // - 1 = -1, and -2000 ms has no remainder and stays -2.
    int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
    return names_.name(number_, seconds, clash);
}

std::string Segments::takenBy(const std::string& path, bool orItsPartial) const {
    struct stat info;
    if (Posix_statName(path, info) == 0) {
        // With force a regular file counts as free at once, and its partial name is not looked at.
        if (S_ISREG(info.st_mode)) return force_ ? std::string() : "exists";
        if (S_ISDIR(info.st_mode)) return "is a directory";
        return "is taken by something that is not a regular file";
    }
    if (!orItsPartial) return std::string();
    // The partial name the output would get, as the output file makes it.
    OutputPlace place;
    std::string ignored;
    if (!Output_locate(path, place, ignored)) return std::string();  // the output's own check says why
    const std::string partialName = Output_partialName(place.name, Output_nameMax(place));
    // Looked up through the place's open directory, so it has to come before the release.
    const bool leftover = Output_kindAt(place, partialName) != FileKind::Missing;
    const std::string partial = Output_pathOf(place, partialName);
    Output_release(place);
    if (leftover) return "has a partial file " + Name_quoted(partial) + " left by an interrupted run";
    return std::string();
}

bool Segments::prepare(std::string& problem) {
    Segment segment;
    if (segmented_) {
        // The journal is opened by the first prepare and reused by the later ones, so the
        // numbering below is raised only once.
        if ((rules_.any() || uploads_ != nullptr) && journal_ == nullptr) {
            journal_ = std::make_unique<SegmentJournal>();
            if (!journal_->open(names_, problem)) {
                // The entry gives current() something to name, the pattern itself, although no
                // segment was made.
                Segment failed;
                failed.path = names_.pattern();
                list_.push_back(failed);
                return false;
            }
            if (journal_->leftOut() > 0 && warnings_ != nullptr) {
                *warnings_ << "zentap: warning: " << Name_quoted(journal_->path()) << ": " << journal_->leftOut()
                           << " lines left out (damaged, or their files gone or replaced)\n";
            }
            // A restarted recording numbers on after the segments of the
            // runs before, so that the numbers keep their order.
            uint64_t number = 0;
            // Ends one past the highest number listed, whatever the order: entries 7 and 3 with
            // number_ at 0 give 8, and 3 no longer counts. UINT64_MAX is left out because adding
            // one would wrap to 0.
            for (const JournalEntry& entry : journal_->entries()) {
                if (names_.numberOf(journal_->directory() + entry.name, number) && number >= number_ &&
                    number != UINT64_MAX) {
                    number_ = number + 1;
                }
            }
            if (uploads_ != nullptr) uploads_->attach(*journal_);
        }
        std::string firstTaken, why;
        uint64_t passed = 0;
        // Tries names until one is free. A pattern with a number moves on by number_, one without
        // by `clash`, since its name would otherwise come out the same each time.
        for (uint32_t clash = 0;; ++passed) {
            segment.path = nextName(clash);
            std::string taken = takenBy(segment.path, true);
            // Needed besides takenBy: with force an existing regular file is no obstacle, and
            // without this check and the journal's below a segment could replace an earlier one.
            // Segments that retention removed are still in list_, so their names are not used
            // again either.
            for (const Segment& earlier : list_) {
                if (earlier.path == segment.path) taken = "is a segment of this recording";
            }
            if (journal_ != nullptr) {
                for (const JournalEntry& entry : journal_->entries()) {
                    if (journal_->directory() + entry.name == segment.path) taken = "is a segment in the journal";
                }
            }
            if (taken.empty()) break;
            if (passed == 0) {
                firstTaken = segment.path;
                why = taken;
            }
            if (names_.hasNumber()) ++number_;
            else ++clash;
        }
        // If 4 and 5 were taken, the segment gets 6, preparedNumber_ is 6 and number_ is 7. begin
        // needs the 6 to make the name again.
        preparedNumber_ = number_;
        ++number_;
        if (passed > 0 && warnings_ != nullptr) {
            *warnings_ << "zentap: warning: " << Name_quoted(firstTaken) << ": " << why << "; ";
            if (passed > 1) *warnings_ << "it and the " << passed - 1 << " names after it are passed over, ";
            else *warnings_ << "passed over, ";
            *warnings_ << "this segment is " << Name_quoted(segment.path) << '\n';
        }
    } else {
        segment.path = path_;
    }
    output_ = std::make_unique<OutputFile>();
    // Listed before the output is prepared, so that current() names this segment even when that
    // fails.
    list_.push_back(segment);
    return output_->prepare(segment.path, force_, problem);
}

bool Segments::begin(const StreamSetup& setup, uint32_t firstTimestamp, std::string& problem) {
    setup_ = setup;
    // The first segment's name was made before its first frame's time was
    // known: made again for that time when it differs.
    if (segmented_ && names_.hasTime() && list_.size() == 1) {
        // Goes back to the number the name was made with, so that only the time can change it.
        // With 6 prepared and number_ at 7, a new name starts from 6 again instead of leaving a
        // gap; an unchanged name puts the 7 back.
        const uint64_t number = number_;
        number_ = preparedNumber_;
        nameTimestamp_ = firstTimestamp;
        if (nextName(0) != current().path) {
            output_.reset();
            list_.pop_back();
            if (!prepare(problem)) return false;
        } else {
            number_ = number;
        }
    }
    current().firstTimestamp = firstTimestamp;
    sender_ = std::make_unique<FrameSender>();
    if (!sender_->begin(*output_, setup_, problem)) return false;
    // A restarted recording applies retention to the segments of the runs
    // before at once.
    if (segmented_ && list_.size() == 1) retain(firstTimestamp);
    return true;
}

void Segments::keepAfterFailure(std::string& problem) {
    // The sender was started on *output_, so it is stopped and dropped before the output is
    // touched.
    if (sender_ != nullptr) sender_->stop();
    sender_.reset();
    // Every way out below resets output_, so a second call returns here and adds nothing to
    // `problem`.
    if (output_ == nullptr) return;
    Segment& segment = current();
    const std::string partial = output_->temporaryPath();
    // Read back through a name of the very file written; a partial name that
    // no longer holds it is another's file, neither kept nor put in place.
    std::string ignored;
    const std::string written = output_->reopenName(ignored);
    uint64_t frames = 0;
    if (written.empty() || !output_->holdsPartial()) {
        output_.reset();
        return;
    }
    // The order matters: commit is tried only once the file has read back complete with at least
    // one frame. If commit fails too, the partial file is kept instead.
    if (completeFrames(setup_.container, written, frames) && frames > 0 && output_->commit(ignored)) {
        problem += "; " + Name_quoted(segment.path) + " is complete with the " + std::to_string(frames) +
                   " frames that reached the disk";
    } else {
        output_->keep();
        problem += "; what reached the disk is kept in " + Name_quoted(partial) + ", for \"zentap repair " + partial +
                   " -o " + segment.path + "\"";
    }
    output_.reset();
}

bool Segments::close(uint32_t endTimestamp, std::string& problem) {
    Segment& segment = current();
    segment.endTimestamp = endTimestamp;
    if (!sender_->finish(problem)) {
        keepAfterFailure(problem);
        return false;
    }
    // Dropped before finishedBytes_ grows, so that bytesWritten() does not count this segment
    // twice.
    sender_.reset();
    struct stat info;
    // The identity is taken under the temporary name, while it is still this run's file; a rename
    // keeps device and inode.
    if (Posix_statName(output_->temporaryPath(), info) == 0) {
        segment.identified = true;
        segment.device = static_cast<uint64_t>(info.st_dev);
        segment.inode = static_cast<uint64_t>(info.st_ino);
    }
    if (!output_->commit(problem)) {
        const std::string partial = output_->temporaryPath();
        // The partial name is not checked here, because this segment's own file is the one holding
        // it. A single output gets an empty reason, so its failed commit is a failure of the
        // recording.
        const std::string taken = segmented_ ? takenBy(segment.path, false) : std::string();
        if (taken.empty() || !File_exists(partial)) {
            keepAfterFailure(problem);
            return false;
        }
        // Something took the segment's name while it was recorded: the
        // segment stays under its partial name, complete, and the recording
        // goes on.
        output_->keep();
        if (warnings_ != nullptr) {
            *warnings_ << "zentap: warning: " << Name_quoted(segment.path) << ": " << taken
                       << " since this segment began; it is kept, complete, as " << partial << '\n';
        }
        // The size, the journal entry and retention below then follow the file where it really is.
        segment.path = partial;
    }
    output_.reset();
    if (::stat(segment.path.c_str(), &info) == 0) segment.bytes = static_cast<uint64_t>(info.st_size);
    finishedBytes_ += segment.bytes;
    if (journal_ != nullptr) {
        JournalEntry entry;
        if (uploads_ != nullptr) entry.state = kPendingState;
        // The directory is a prefix of the path, and joining the two again gives the path: "rec/"
        // and "rec/a.avi" leave "a.avi".
        entry.name = segment.path.substr(journal_->directory().size());
        entry.size = segment.bytes;
        entry.firstMs = utcMs(segment.firstTimestamp);
        entry.lastMs = utcMs(segment.endTimestamp);
        entry.inode = segment.inode;
        // The modification time is recorded only if the path still leads to the inode written.
        if (::stat(segment.path.c_str(), &info) == 0 && static_cast<uint64_t>(info.st_ino) == segment.inode) {
            entry.mtimeNs = File_mtimeNs(info);
        }
        std::string why;
        // A journal that cannot be updated costs a warning, not the recording.
        if (!journal_->add(entry, why) && warnings_ != nullptr) *warnings_ << "zentap: warning: " << why << '\n';
        if (uploads_ != nullptr) uploads_->added(entry);
    }
    return true;
}

void Segments::checkRetention(uint32_t timestamp) {
    constexpr uint32_t kRetentionIntervalMs = 10000;
    if (uploads_ != nullptr) uploads_->poll();
    // Unsigned subtraction stays right when the stream time wraps: from 4294960000 to 4000 it
    // gives 11296, which is past the interval.
    if (journal_ == nullptr || timestamp - lastRetention_ < kRetentionIntervalMs) return;
    retain(timestamp);
}

void Segments::retain(uint32_t timestamp) {
    constexpr uint32_t kShortWarningIntervalMs = 60000;
    lastRetention_ = timestamp;
    if (journal_ == nullptr) return;
    uint64_t free = 0;
    const bool freeKnown = rules_.minFreeBytes != 0 && Retention_freeBytes(journal_->directory(), free);
    std::vector<RetainedSegment> finished;
    if (uploads_ != nullptr) uploads_->poll();
    // `finished` keeps the order of the journal's entries, so the plan's indexes fit both.
    for (const JournalEntry& entry : journal_->entries()) {
        finished.push_back(
            RetainedSegment{entry.size, entry.lastMs, uploads_ != nullptr && uploads_->holds(entry)});
    }
    const RetentionPlan plan =
        Retention_plan(rules_, finished, sender_ ? sender_->bytesWritten() : 0, utcMs(timestamp), freeKnown, free);
    // The newest first, so that the indexes of the older ones stay.
    for (size_t k = plan.remove; k-- > 0;) {
        // Read before the removal, after which the index no longer leads to this entry.
        const std::string path = journal_->directory() + journal_->entries()[plan.indexes[k]].name;
        SegmentJournal::Removal removal = SegmentJournal::Removal::Gone;
        std::string why;
        const bool saved = journal_->remove(plan.indexes[k], removal, why);
        std::string rule = plan.rules[k];
        if (rule == "--max-files") rule += " " + std::to_string(rules_.maxFiles);
        if (removal == SegmentJournal::Removal::Removed) {
            // Segments of earlier runs are in the journal but not in list_, so for them nothing is
            // marked.
            for (Segment& segment : list_) {
                if (segment.path == path && !segment.removed) {
                    segment.removed = true;
                    segment.removedBy = rule;
                }
            }
        } else if (removal == SegmentJournal::Removal::Replaced && warnings_ != nullptr) {
            *warnings_ << "zentap: warning: " << Name_quoted(path) << ": not removed (" << plan.rules[k]
                       << "): it is no longer the file this run wrote\n";
        }
        if (!saved && warnings_ != nullptr) *warnings_ << "zentap: warning: " << why << '\n';
    }
    if (plan.satisfied) {
        // Once the rules are met again, the next shortfall is told at once instead of waiting out
        // the minute.
        warnedShort_ = false;
        return;
    }
    if (warnedShort_ && timestamp - lastShortWarning_ < kShortWarningIntervalMs) return;
    warnedShort_ = true;
    lastShortWarning_ = timestamp;
    if (warnings_ != nullptr && plan.held > 0) {
        *warnings_ << "zentap: warning: retention cannot keep " << plan.broken << ": " << plan.held
                   << " segments not uploaded yet are kept until the store has them; the recording goes on\n";
    } else if (warnings_ != nullptr) {
        *warnings_ << "zentap: warning: retention cannot keep " << plan.broken
                   << ": what is left of this recording is the segment in progress, which is kept, and files it "
                      "did not write; the recording goes on\n";
    }
}

bool Segments::next(uint32_t timestamp, std::string& problem) {
    // Set before prepare, which makes the new name from it.
    nameTimestamp_ = timestamp;
    if (!close(timestamp, problem) || !prepare(problem)) return false;
    if (!begin(setup_, timestamp, problem)) return false;
    // begin applies retention only for the first segment, so later ones get it here, with the
    // segment just closed already in the journal.
    retain(timestamp);
    return true;
}

bool Segments::finish(uint32_t endTimestamp, std::string& problem) { return close(endTimestamp, problem); }

}  // namespace zentap_tool
