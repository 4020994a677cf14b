#include "platform/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace kel {
namespace {

using Clock = BackgroundJob::Clock;
using namespace std::chrono_literals;

// Needs `steps` steps; notes each one and the deadline it was given.
class CountedJob final : public BackgroundJob {
  public:
    explicit CountedJob(int steps, std::chrono::microseconds each = 0us)
        : steps_(steps), each_(each) {}
    bool Step(Clock::time_point deadline) override {
        lastDeadline = deadline;
        stepsRun.fetch_add(1);
        if (each_ > 0us) std::this_thread::sleep_for(each_);
        return stepsRun.load() >= steps_;
    }
    std::atomic<int> stepsRun{0};
    Clock::time_point lastDeadline{};

  private:
    const int steps_;
    const std::chrono::microseconds each_;
};

// Notes the thread it ends on.
class EndingJob final : public BackgroundJob {
  public:
    explicit EndingJob(std::atomic<std::thread::id>& endedOn) : endedOn_(endedOn) {}
    ~EndingJob() override { endedOn_ = std::this_thread::get_id(); }
    bool Step(Clock::time_point) override { return true; }

  private:
    std::atomic<std::thread::id>& endedOn_;
};

const WorkMode kModes[] = {WorkMode::Thread, WorkMode::Slices};
constexpr int kSteps[] = {1, 5, 40};

TEST(BackgroundWork, JobsRunToTheirEndInEitherMode) {
    for (const WorkMode mode : kModes) {
        SCOPED_TRACE(mode == WorkMode::Thread ? "thread" : "slices");
        BackgroundWork work(mode, false);
        EXPECT_EQ(work.Mode(), mode);
        std::vector<std::shared_ptr<CountedJob>> jobs;
        for (const int steps : kSteps) {
            jobs.push_back(std::make_shared<CountedJob>(steps));
            work.Post(jobs.back());
        }
        if (mode == WorkMode::Slices) {
            // Nothing runs until a slice is given.
            EXPECT_EQ(jobs[0]->stepsRun.load(), 0);
            EXPECT_EQ(work.Pending(), 3u);
            for (int slice = 0; slice < 1000 && work.Pending() > 0; ++slice) work.RunSlices(1ms);
        } else {
            work.Drain();
        }
        EXPECT_EQ(work.Pending(), 0u);
        for (size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_TRUE(BackgroundWork::Done(*jobs[i]));
            EXPECT_EQ(jobs[i]->stepsRun.load(), kSteps[i]);
        }
        // A job posted twice runs once.
        work.Post(jobs[0]);
        work.Drain();
        EXPECT_EQ(jobs[0]->stepsRun.load(), 1);
    }
}

TEST(BackgroundWork, ASliceEndsAtItsBudget) {
    BackgroundWork work(WorkMode::Slices, false);
    const auto job = std::make_shared<CountedJob>(1000, 300us);
    work.Post(job);
    const Clock::time_point before = Clock::now();
    work.RunSlices(2ms);
    const Clock::time_point after = Clock::now();
    // The step was told the slice's end, and no step began after it.
    EXPECT_GE(job->lastDeadline - before, 2ms);
    EXPECT_LE(job->lastDeadline - after, 2ms);
    EXPECT_GE(job->stepsRun.load(), 1);
    EXPECT_LE(job->stepsRun.load(), 2 * 2000 / 300 + 1);
    EXPECT_FALSE(BackgroundWork::Done(*job));
    // A thread takes no slices: RunSlices leaves its work to it.
    BackgroundWork thread(WorkMode::Thread, false);
    const auto other = std::make_shared<CountedJob>(3);
    thread.Post(other);
    thread.Drain();
    const Clock::time_point start = Clock::now();
    thread.RunSlices(1s);
    EXPECT_LT(Clock::now() - start, 500ms);
}

TEST(BackgroundWork, ACancelledJobIsTouchedNoMore) {
    for (const WorkMode mode : kModes) {
        SCOPED_TRACE(mode == WorkMode::Thread ? "thread" : "slices");
        BackgroundWork work(mode, false);
        const auto queued = std::make_shared<CountedJob>(1);
        const auto running = std::make_shared<CountedJob>(1'000'000, 200us);
        work.Post(running);
        work.Post(queued);
        if (mode == WorkMode::Slices) work.RunSlices(1ms);
        while (running->stepsRun.load() == 0) std::this_thread::sleep_for(100us);
        work.Cancel(queued);
        work.Cancel(running);  // in a step on the thread, or between slices
        const int stepsAtCancel = running->stepsRun.load();
        for (int i = 0; i < 20; ++i) work.RunSlices(1ms);
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(running->stepsRun.load(), stepsAtCancel);
        EXPECT_EQ(queued->stepsRun.load(), 0);
        EXPECT_FALSE(BackgroundWork::Done(*running));
        EXPECT_EQ(work.Pending(), 0u);
        // Finishing or cancelling again, or a job never posted, changes nothing and waits for
        // nothing.
        work.Finish(running);
        work.Cancel(running);
        const auto never = std::make_shared<CountedJob>(1);
        work.Finish(never);
        EXPECT_EQ(never->stepsRun.load(), 0);
    }
}

TEST(BackgroundWork, AwaitFinishesTheJobOnlyUnderAVirtualClock) {
    for (const WorkMode mode : kModes) {
        SCOPED_TRACE(mode == WorkMode::Thread ? "thread" : "slices");
        BackgroundWork real(mode, false);
        const auto blocked = std::make_shared<CountedJob>(1'000'000, 100us);
        const auto job = std::make_shared<CountedJob>(10);
        real.Post(blocked);  // ahead of `job` for as long as the test needs
        real.Post(job);
        EXPECT_FALSE(real.Await(job));
        real.Cancel(blocked);
        real.Finish(job);
        EXPECT_TRUE(BackgroundWork::Done(*job));
        EXPECT_EQ(job->stepsRun.load(), 10);
        EXPECT_TRUE(real.Await(job));

        BackgroundWork virtualClock(mode, true);
        const auto waited = std::make_shared<CountedJob>(10);
        virtualClock.Post(waited);
        EXPECT_TRUE(virtualClock.Await(waited));
        EXPECT_EQ(waited->stepsRun.load(), 10);
    }
}

TEST(BackgroundWork, QueuedJobsFinishBeforeTheWorkEnds) {
    for (const WorkMode mode : kModes) {
        SCOPED_TRACE(mode == WorkMode::Thread ? "thread" : "slices");
        std::atomic<std::thread::id> endedOn{};
        std::shared_ptr<CountedJob> kept;
        {
            BackgroundWork work(mode, false);
            kept = std::make_shared<CountedJob>(20);
            work.Post(kept);
            work.Post(std::make_shared<EndingJob>(endedOn));  // its owner let go at once
            if (mode == WorkMode::Thread) {
                while (endedOn.load() == std::thread::id{}) std::this_thread::sleep_for(100us);
                // A job nobody holds ends where it ran: a large slide is freed off the frame.
                EXPECT_NE(endedOn.load(), std::this_thread::get_id());
            }
        }
        EXPECT_TRUE(BackgroundWork::Done(*kept));
        EXPECT_NE(endedOn.load(), std::thread::id{});
    }
}

TEST(BackgroundTask, LettingGoTakesTheJobBack) {
    BackgroundWork work(WorkMode::Slices, false);
    const auto first = std::make_shared<CountedJob>(5);
    const auto second = std::make_shared<CountedJob>(5);
    {
        BackgroundTask task(work, first);
        EXPECT_TRUE(task);
        EXPECT_FALSE(task.Done());
        BackgroundTask moved = std::move(task);
        EXPECT_FALSE(task);  // NOLINT: the moved-from task is empty
        EXPECT_EQ(work.Pending(), 1u);
        moved = BackgroundTask(work, second);  // the first is taken back
        EXPECT_EQ(work.Pending(), 1u);
        moved.Finish();
        EXPECT_TRUE(moved.Done());
        EXPECT_TRUE(moved.Await());
    }
    EXPECT_EQ(work.Pending(), 0u);
    work.Drain();
    EXPECT_EQ(first->stepsRun.load(), 0);
    EXPECT_EQ(second->stepsRun.load(), 5);
    // An empty task is never done and waits for nothing.
    BackgroundTask none;
    EXPECT_FALSE(none.Await());
    none.Finish();
    none.Cancel();
}

}  // namespace
}  // namespace kel
