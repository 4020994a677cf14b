/*
 * Runs queued jobs step by step, on a thread of its own or in slices the caller grants through
 * RunSlices. Post queues an idle job; RunFront steps the front one and puts it back at the front
 * if unfinished. One mutex guards the queue, running_ and the job states but is released during a
 * step, and changed_ wakes those waiting on them. BackgroundTask posts its job when built and
 * hands the duty of cancelling it on when moved.
 */
#include "platform/worker.h"

#include <algorithm>

namespace kel {

namespace {

using Clock = BackgroundJob::Clock;

// How long one step on the thread lasts: what Cancel may wait at most, give or take a row.
constexpr auto kThreadStep = std::chrono::milliseconds(2);

}  // namespace

bool ThreadsAvailable() {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    return false;
#else
    return true;
#endif
}

// Asking for a thread where none can start falls back to slices, so the rest tests mode_ alone.
BackgroundWork::BackgroundWork(WorkMode mode, bool virtualClock)
    : mode_(mode == WorkMode::Thread && ThreadsAvailable() ? WorkMode::Thread : WorkMode::Slices),
      virtualClock_(virtualClock) {
    if (mode_ == WorkMode::Thread) thread_ = std::thread([this] { Loop(); });
}

BackgroundWork::~BackgroundWork() {
    if (thread_.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            // Set under the lock, so the thread cannot miss it between testing its condition and
            // going to sleep.
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();  // the thread empties the queue first
    }
    // In slice mode the jobs still queued are run to their end here.
    Drain();
}

void BackgroundWork::Post(std::shared_ptr<BackgroundJob> job) {
    if (!job) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Posting twice changes nothing, and a finished or cancelled job is not run again.
        if (job->state_ != BackgroundJob::State::Idle) return;
        job->state_ = BackgroundJob::State::Queued;
        queue_.push_back(std::move(job));
    }
    changed_.notify_all();
}

bool BackgroundWork::Await(const std::shared_ptr<BackgroundJob>& job) {
    if (!job) return false;
    if (Done(*job)) return true;
    // With a real clock the caller is not held up. With a virtual one the job is finished on the
    // spot, so the answer does not depend on the machine's speed.
    if (!virtualClock_) return false;
    Finish(job);
    return Done(*job);
}

// Expects the lock held and the queue not empty; the lock is held again on return.
bool BackgroundWork::RunFront(Clock::time_point deadline, std::unique_lock<std::mutex>& lock) {
    std::shared_ptr<BackgroundJob> job = std::move(queue_.front());
    queue_.pop_front();
    job->state_ = BackgroundJob::State::Running;
    running_ = job;
    lock.unlock();
    const bool finished = job->Step(deadline);
    lock.lock();
    running_.reset();
    // Cancel may have set this during the step; the job is then dropped, even if it had just
    // finished.
    if (job->state_ == BackgroundJob::State::Cancelled) {
        job.reset();  // its owner still holds it: Cancel is waiting
    } else if (finished) {
        job->state_ = BackgroundJob::State::Done;
        // Release order lets a reader that loads the flag with acquire also see what the job
        // wrote.
        job->done_.store(true, std::memory_order_release);
    } else {
        job->state_ = BackgroundJob::State::Queued;
        queue_.push_front(job);
    }
    changed_.notify_all();
    if (job) {
        // A job its owner let go of ends here, outside the lock: freeing a large slide is
        // what it is for.
        lock.unlock();
        job.reset();
        lock.lock();
    }
    return finished;
}

void BackgroundWork::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Woken with an empty queue, the thread must be stopping; with jobs left it works on, so
        // stopping loses none.
        if (queue_.empty()) return;
        RunFront(Clock::now() + kThreadStep, lock);
    }
}

void BackgroundWork::Finish(const std::shared_ptr<BackgroundJob>& job) {
    if (!job) return;
    std::unique_lock<std::mutex> lock(mutex_);
    if (mode_ == WorkMode::Thread) {
        // True at once for a job never posted, so waiting on one does not hang.
        changed_.wait(lock, [&job] {
            return job->state_ != BackgroundJob::State::Queued &&
                   job->state_ != BackgroundJob::State::Running;
        });
        return;
    }
    if (job->state_ != BackgroundJob::State::Queued) return;
    // A job marked Queued is in the queue while the lock is held, so find succeeds.
    queue_.erase(std::find(queue_.begin(), queue_.end(), job));
    job->state_ = BackgroundJob::State::Running;
    lock.unlock();
    while (!job->Step(Clock::time_point::max())) {
    }
    lock.lock();
    job->state_ = BackgroundJob::State::Done;
    job->done_.store(true, std::memory_order_release);
}

void BackgroundWork::Cancel(const std::shared_ptr<BackgroundJob>& job) {
    if (!job) return;
    std::unique_lock<std::mutex> lock(mutex_);
    switch (job->state_) {
        case BackgroundJob::State::Queued:
            queue_.erase(std::find(queue_.begin(), queue_.end(), job));
            job->state_ = BackgroundJob::State::Cancelled;
            break;
        case BackgroundJob::State::Running:
            job->state_ = BackgroundJob::State::Cancelled;
            // The owner may free what the job uses once Cancel returns, so the step in progress
            // has to end first.
            changed_.wait(lock, [this, &job] { return running_ != job; });
            break;
        case BackgroundJob::State::Idle:
        case BackgroundJob::State::Done:
        case BackgroundJob::State::Cancelled:
            break;
    }
}

void BackgroundWork::RunSlices(std::chrono::microseconds budget) {
    if (mode_ == WorkMode::Thread) return;
    const Clock::time_point deadline = Clock::now() + budget;
    std::unique_lock<std::mutex> lock(mutex_);
    // At least one step runs, even with a budget of 0. Jobs share the deadline: if the first ends
    // after 1 of 4 ms, the next has 3.
    while (!queue_.empty()) {
        RunFront(deadline, lock);
        if (Clock::now() >= deadline) break;
    }
}

void BackgroundWork::Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (mode_ == WorkMode::Thread && thread_.joinable()) {
        // A job being stepped is not in the queue, so both are tested.
        changed_.wait(lock, [this] { return queue_.empty() && !running_; });
        return;
    }
    while (!queue_.empty()) RunFront(Clock::time_point::max(), lock);
}

size_t BackgroundWork::Pending() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size() + (running_ ? 1 : 0);
}

BackgroundTask::BackgroundTask(BackgroundWork& work, std::shared_ptr<BackgroundJob> job)
    : work_(&work), job_(std::move(job)) {
    work_->Post(job_);
}

BackgroundTask::BackgroundTask(BackgroundTask&& other) noexcept
    : work_(other.work_), job_(std::move(other.job_)) {
    other.work_ = nullptr;
}

BackgroundTask& BackgroundTask::operator=(BackgroundTask&& other) noexcept {
    if (this != &other) {
        // The job held so far is cancelled before the other is taken over; the self check keeps a
        // task from cancelling its own.
        Cancel();
        work_ = other.work_;
        job_ = std::move(other.job_);
        other.work_ = nullptr;
    }
    return *this;
}

void BackgroundTask::Cancel() {
    if (job_ && work_) work_->Cancel(job_);
    job_.reset();
    work_ = nullptr;
}

}  // namespace kel
