// Work done away from the frame: the slideshow's next picture decoded ahead, a large slide
// given back to the system. Where the platform has threads it runs on one worker thread for
// the whole process; where it has none (a browser), or when a test asks for it, it runs on
// the frame thread in slices of a few milliseconds between frames. The app creates the one
// BackgroundWork and hands it to the engine; nothing below the app starts a thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace kel {

class BackgroundWork;

// One piece of background work, done in steps.
class BackgroundJob {
  public:
    using Clock = std::chrono::steady_clock;

    BackgroundJob() = default;
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;
    virtual ~BackgroundJob() = default;

    // Does some of the work and returns once `deadline` has passed (a row of a picture
    // later at most), or earlier when all of it is done; true then. It may run on the
    // worker's thread: it touches only what it owns and what stays unchanged meanwhile.
    virtual bool Step(Clock::time_point deadline) = 0;

  private:
    friend class BackgroundWork;
    enum class State : uint8_t { Idle, Queued, Running, Done, Cancelled };
    State state_ = State::Idle;      // guarded by the work's mutex
    std::atomic<bool> done_{false};  // all steps done: the results may be read
};

enum class WorkMode : uint8_t {
    Thread,  // one worker thread
    Slices,  // on the frame thread, in RunSlices between frames
};

// Whether this build can start a thread (a browser build without threads cannot).
bool ThreadsAvailable();

class BackgroundWork {
  public:
    // `virtualClock`: time passes only when the loop moves it (a headless run), so waiting
    // for a job costs the presentation nothing and Await finishes the job first.
    // WorkMode::Thread where there are no threads gives slices.
    BackgroundWork(WorkMode mode, bool virtualClock);
    // Finishes every job still queued, then stops the thread.
    ~BackgroundWork();
    BackgroundWork(const BackgroundWork&) = delete;
    BackgroundWork& operator=(const BackgroundWork&) = delete;

    WorkMode Mode() const { return mode_; }

    // Queues the job behind the others. A job is posted once.
    void Post(std::shared_ptr<BackgroundJob> job);
    // Whether all of the job's steps are done; its results may then be read.
    static bool Done(const BackgroundJob& job) { return job.done_.load(std::memory_order_acquire); }
    // Done(job); under a virtual clock the job is finished first.
    bool Await(const std::shared_ptr<BackgroundJob>& job);
    // Finishes the job now: waits for the thread, or runs its remaining steps here.
    void Finish(const std::shared_ptr<BackgroundJob>& job);
    // Takes the job back: off the queue, or, when it is in a step on the thread, after that
    // step (a few milliseconds at most). The work touches it no more.
    void Cancel(const std::shared_ptr<BackgroundJob>& job);
    // Slices: runs queued jobs here until `budget` has passed or none is left. A thread
    // needs no slices: nothing happens.
    void RunSlices(std::chrono::microseconds budget);
    // Finishes every queued job.
    void Drain();
    // Jobs queued or in a step.
    size_t Pending();

  private:
    void Loop();
    bool RunFront(BackgroundJob::Clock::time_point deadline, std::unique_lock<std::mutex>& lock);

    const WorkMode mode_;
    const bool virtualClock_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::shared_ptr<BackgroundJob>> queue_;
    std::shared_ptr<BackgroundJob> running_;
    bool stopping_ = false;
    std::thread thread_;
};

// A job its owner posted and takes back (cancels) when it lets go of it, so that a job
// never outlives what it reads. Empty without work: the owner does the work itself.
class BackgroundTask {
  public:
    BackgroundTask() = default;
    BackgroundTask(BackgroundWork& work, std::shared_ptr<BackgroundJob> job);
    ~BackgroundTask() { Cancel(); }
    BackgroundTask(BackgroundTask&& other) noexcept;
    BackgroundTask& operator=(BackgroundTask&& other) noexcept;

    explicit operator bool() const { return job_ != nullptr; }
    BackgroundJob* Job() const { return job_.get(); }
    bool Done() const { return job_ && BackgroundWork::Done(*job_); }
    // BackgroundWork::Await.
    bool Await() { return job_ && work_->Await(job_); }
    // BackgroundWork::Finish.
    void Finish() {
        if (job_) work_->Finish(job_);
    }
    // Takes the job back; the task is empty afterwards.
    void Cancel();

  private:
    BackgroundWork* work_ = nullptr;
    std::shared_ptr<BackgroundJob> job_;
};

}  // namespace kel
