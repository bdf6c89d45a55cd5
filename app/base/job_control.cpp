// The job control block and the registry of running jobs.
#include "job_control.h"

#include <algorithm>
#include <chrono>
#include <vector>

// Keeps a mutex-guarded cancel flag and running flag per job, plus a process-wide list of weak
// references to jobs. Cancelling only sets a flag that the worker has to poll; the wait ends when
// Finish() clears the running flag. The registry functions take registry_mutex first and a job's
// own mutex inside it, so JobControl members must not call back into the registry.
void JobControl::RequestCancel()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
}

bool JobControl::IsCancelled() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

void JobControl::MarkRunning()
{
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = true;
}

bool JobControl::IsRunning() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void JobControl::Finish()
{
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    // Notified with the mutex still held, so no waiter can return from WaitFinished() before this
    // call is done.
    finished_.notify_all();
}

bool JobControl::WaitFinished(int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (timeout_ms < 0) {
        // The predicate absorbs spurious wakeups and returns at once for a job that was never
        // marked running.
        finished_.wait(lock, [this] { return !running_; });
        return true;
    }
    return finished_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [this] { return !running_; });
}

namespace {

std::mutex registry_mutex;

std::vector<std::weak_ptr<JobControl>>& Registry()
{
    static std::vector<std::weak_ptr<JobControl>> jobs;
    return jobs;
}

// Live jobs that still run; drops the others from the registry. Caller holds
// registry_mutex.
std::vector<JobControlRef> RunningJobs()
{
    std::vector<JobControlRef> running;
    auto& jobs = Registry();
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(),
                              [&running](const std::weak_ptr<JobControl>& weak) {
                                  JobControlRef job = weak.lock();
                                  // A job registered before MarkRunning() is dropped here by the
                                  // next registry call.
                                  if (!job || !job->IsRunning())
                                      return true;
                                  running.push_back(job);
                                  return false;
                              }),
               jobs.end());
    return running;
}

}  // namespace

void RegisterWorker(const JobControlRef& job)
{
    if (!job)
        return;
    std::lock_guard<std::mutex> lock(registry_mutex);
    RunningJobs();
    Registry().push_back(job);
}

bool StopAllWorkers(int timeout_ms)
{
    std::vector<JobControlRef> running;
    {
        std::lock_guard<std::mutex> lock(registry_mutex);
        // Strong references keep the jobs alive after the lock is released, so the waits below
        // don't block RegisterWorker().
        running = RunningJobs();
    }
    for (const JobControlRef& job : running)
        job->RequestCancel();
    // One deadline shared by all jobs: with 1000 ms, if the first takes 700, the second gets at
    // most 300.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    bool all = true;
    for (const JobControlRef& job : running) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!job->WaitFinished(static_cast<int>(std::max<long long>(left.count(), 0))))
            all = false;
    }
    return all;
}

int RunningWorkerCount()
{
    std::lock_guard<std::mutex> lock(registry_mutex);
    return static_cast<int>(RunningJobs().size());
}
