// Uploads on a thread of their own, from a bounded queue, so that the
// thread that offers files never waits for the store: offer() takes a job
// or refuses it at once when the queue is full (the caller keeps it and
// offers it again later), and what the thread did comes back as events that
// the caller collects when it likes (poll). A retried failure is an event
// too (a notice), so that the caller can say the store is down while the
// upload goes on trying.
#ifndef ZENTAP_UPLOAD_UPLOAD_QUEUE_H
#define ZENTAP_UPLOAD_UPLOAD_QUEUE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "object_upload.h"
#include "s3_target.h"

namespace zentap_upload {

struct UploadJob {
    std::string path;  // the file
    std::string name;  // the object's name after the prefix
};

struct UploadEvent {
    enum class Kind { Done, Retrying } kind = Kind::Done;
    UploadJob job;
    UploadResult result;  // Done
    S3Failure failure;    // Retrying: what failed
};

class UploadQueue {
public:
    UploadQueue(const S3Config& config, const S3Location& location, const UploadPolicy& policy, size_t capacity);
    ~UploadQueue();  // stops and joins the thread
    UploadQueue(const UploadQueue&) = delete;
    UploadQueue& operator=(const UploadQueue&) = delete;

    // Queues a job; false at once when the queue is full or stopped.
    bool offer(const UploadJob& job);
    // Takes the next event; false when there is none.
    bool poll(UploadEvent& event);
    // Cheap: whether poll() has something.
    bool hasEvents() const { return events_.load(std::memory_order_acquire) != 0; }
    // Jobs queued or in progress.
    size_t outstanding() const;
    // Waits until an event arrives or `until`; false at `until`.
    bool waitForEvent(std::chrono::steady_clock::time_point until);
    // Gives up: the upload in progress ends (a multipart upload is aborted),
    // the queued jobs are dropped, and the thread ends.
    void stop();
    // Stops and waits for the thread: every event is in poll()'s reach after.
    void join();

private:
    void run();
    void push(UploadEvent event);

    ObjectUploader uploader_;
    size_t capacity_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable wake_;      // the thread: a job or stop
    std::condition_variable evented_;   // a waiter: an event
    std::deque<UploadJob> jobs_;
    std::deque<UploadEvent> done_;
    std::atomic<size_t> events_{0};
    bool busy_ = false;
    std::thread thread_;
};

}  // namespace zentap_upload

#endif
