#include "cli/uploads.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "cli/posix_io.h"
#include "quoted_name.h"

namespace zentap_tool {

using zentap_upload::S3Fault;
using zentap_upload::UploadEvent;
using zentap_upload::UploadJob;

Uploads::Uploads(const UploadSettings& settings, std::ostream& messages) : settings_(settings), messages_(messages) {}

Uploads::~Uploads() = default;

void Uploads::attach(SegmentJournal& journal) {
    journal_ = &journal;
    // A run that ended between an upload and the removal it allowed.
    for (size_t k = journal.entries().size(); settings_.thenDelete && k-- > 0;) {
        if (journal.entries()[k].state != kUploadedState) continue;
        SegmentJournal::Removal removal = SegmentJournal::Removal::Gone;
        std::string problem;
        if (!journal.remove(k, removal, problem)) messages_ << "zentap: warning: " << problem << '\n';
        if (removal == SegmentJournal::Removal::Removed) ++deleted_;
    }
    if (!queue_) {
        queue_ = std::make_unique<zentap_upload::UploadQueue>(settings_.config, settings_.location, settings_.policy,
                                                              settings_.queueCapacity);
    }
    offerPending();
}

void Uploads::offerPending() {
    if (journal_ == nullptr || !queue_) return;
    backlog_ = false;
    for (const JournalEntry& entry : journal_->entries()) {
        if (entry.state != kPendingState || inFlight_.count(entry.name) != 0 || refused_.count(entry.name) != 0) {
            continue;
        }
        if (!queue_->offer(UploadJob{journal_->directory() + entry.name, entry.name})) {
            backlog_ = true;
            return;
        }
        inFlight_.insert(entry.name);
    }
}

void Uploads::added(const JournalEntry& entry) {
    if (!queue_ || journal_ == nullptr) return;
    // Older pending segments keep their turn: a new one waits behind them.
    if (backlog_ || !queue_->offer(UploadJob{journal_->directory() + entry.name, entry.name})) {
        backlog_ = true;
        return;
    }
    inFlight_.insert(entry.name);
}

void Uploads::poll() {
    if (!queue_) return;
    bool done = false;
    if (queue_->hasEvents()) {
        UploadEvent event;
        while (queue_->poll(event)) {
            done = done || event.kind == UploadEvent::Kind::Done;
            apply(event);
        }
    }
    // Pending segments the queue had no place for go in as places free.
    if (backlog_ && (done || queue_->outstanding() < settings_.queueCapacity)) offerPending();
}

void Uploads::apply(const UploadEvent& event) {
    const std::string where = settings_.location.text();
    if (event.kind == UploadEvent::Kind::Retrying) {
        if (!retrying_) {
            messages_ << "zentap: warning: uploads to " << where << ": " << event.failure.message
                      << "; the segments stay pending and are retried\n";
        }
        retrying_ = true;
        return;
    }
    inFlight_.erase(event.job.name);
    const zentap_upload::UploadResult& result = event.result;
    if (!result.ok) {
        if (result.failure.fault == S3Fault::Stopped) return;
        refused_.insert(event.job.name);
        if (said_.insert(result.failure.message).second) {
            messages_ << "zentap: " << Name_quoted(event.job.path) << ": not uploaded to " << where << ": "
                      << result.failure.message << "; it stays pending in " << Name_quoted(journal_->path()) << '\n';
        }
        return;
    }
    if (retrying_) messages_ << "zentap: uploads to " << where << " go through again\n";
    retrying_ = false;
    const std::vector<JournalEntry>& entries = journal_->entries();
    for (size_t k = 0; k < entries.size(); ++k) {
        if (entries[k].name != event.job.name) continue;
        JournalEntry entry = entries[k];
        if (entry.size != result.size) {
            // The file changed while it was uploaded: not the segment written.
            messages_ << "zentap: warning: " << Name_quoted(event.job.path)
                      << ": its size changed during its upload; it stays pending\n";
            refused_.insert(entry.name);
            return;
        }
        entry.state = kUploadedState;
        std::vector<std::pair<std::string, std::string>> fields;
        for (const auto& field : entry.fields) {
            if (field.first != "etag" && field.first != "object") fields.push_back(field);
        }
        fields.emplace_back("etag", result.etag);
        fields.emplace_back("object", where + entry.name);
        entry.fields = fields;
        std::string problem;
        if (!journal_->update(entry, problem)) messages_ << "zentap: warning: " << problem << '\n';
        uploaded_.insert(event.job.path);
        if (settings_.thenDelete) {
            SegmentJournal::Removal removal = SegmentJournal::Removal::Gone;
            if (!journal_->remove(k, removal, problem)) messages_ << "zentap: warning: " << problem << '\n';
            if (removal == SegmentJournal::Removal::Removed) ++deleted_;
        }
        return;
    }
}

size_t Uploads::finish() {
    size_t pending = 0;
    if (queue_) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings_.waitMs);
        for (;;) {
            poll();
            if (queue_->outstanding() == 0 && !queue_->hasEvents() && !backlog_) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            queue_->waitForEvent(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(200)));
        }
        // What finished while the thread was told to stop still counts.
        queue_->join();
        std::unique_ptr<zentap_upload::UploadQueue> queue = std::move(queue_);
        UploadEvent event;
        while (queue->poll(event)) apply(event);
    }
    if (journal_ != nullptr) {
        for (const JournalEntry& entry : journal_->entries()) {
            if (entry.state == kPendingState) ++pending;
        }
    }
    return pending;
}

}  // namespace zentap_tool
