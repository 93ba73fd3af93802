/*
 * Runs uploads one at a time on a single thread, between a deque of waiting jobs and a deque of
 * events. One mutex guards both deques and the busy flag, and it is released during an upload, so
 * callers can offer and poll meanwhile. The stop flag is shared with the uploader, which lets
 * stop() reach an upload in progress.
 */
#include "upload_queue.h"

namespace zentap_upload {

UploadQueue::UploadQueue(const S3Config& config, const S3Location& location, const UploadPolicy& policy,
                         size_t capacity)
    : uploader_(config, location, policy, &stop_), capacity_(capacity == 0 ? 1 : capacity) {
    // Started in the body, once every member exists, because run() uses them at once. A capacity
    // of 0 became 1 above, or offer() would refuse every job.
    thread_ = std::thread([this] { run(); });
}

UploadQueue::~UploadQueue() { join(); }

void UploadQueue::join() {
    stop();
    if (thread_.joinable()) thread_.join();
}

bool UploadQueue::offer(const UploadJob& job) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only waiting jobs count: with capacity 2, a third can be in progress and outstanding()
        // returns 3.
        if (stop_.load() || jobs_.size() >= capacity_) return false;
        jobs_.push_back(job);
    }
    wake_.notify_one();
    return true;
}

bool UploadQueue::poll(UploadEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_.empty()) return false;
    event = std::move(done_.front());
    done_.pop_front();
    events_.store(done_.size(), std::memory_order_release);
    return true;
}

size_t UploadQueue::outstanding() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.size() + (busy_ ? 1 : 0);
}

bool UploadQueue::waitForEvent(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    return evented_.wait_until(lock, until, [this] { return !done_.empty(); });
}

void UploadQueue::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex, so the flag cannot change between the thread's test and its sleep,
        // which would lose the wake-up.
        stop_.store(true);
        jobs_.clear();
    }
    wake_.notify_all();
}

void UploadQueue::push(UploadEvent event) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.push_back(std::move(event));
        events_.store(done_.size(), std::memory_order_release);
    }
    evented_.notify_all();
}

void UploadQueue::run() {
    for (;;) {
        UploadJob job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_.load() || !jobs_.empty(); });
            if (stop_.load()) return;
            job = jobs_.front();
            jobs_.pop_front();
            // Set under the same lock as the pop, so outstanding() never misses the job in
            // between.
            busy_ = true;
        }
        UploadEvent event;
        event.job = job;
        event.result = uploader_.upload(job.path, job.name, [this, &job](const S3Failure& failure) {
            UploadEvent retrying;
            retrying.kind = UploadEvent::Kind::Retrying;
            retrying.job = job;
            retrying.failure = failure;
            push(std::move(retrying));
        });
        // Done and its event in one step: a waiter never sees neither.
        {
            std::lock_guard<std::mutex> lock(mutex_);
            busy_ = false;
            done_.push_back(std::move(event));
            events_.store(done_.size(), std::memory_order_release);
        }
        evented_.notify_all();
    }
}

}  // namespace zentap_upload
