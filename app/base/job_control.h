// JobControl: the control block of one background job (a detection run, an
// export, an HTML export, a thumbnail worker). It carries the job's cancel
// request and whether its worker still runs, so that one job's end can never
// cancel another and a window can wait, with a bound, for the worker it
// started.
//
// Ownership: held by shared reference (JobControlRef) by the worker and by
// whoever may cancel or wait for it; it lives as long as the longest holder.
// Every member is thread-safe.
//
// The worker registry keeps a weak reference to every registered job so that
// the program can stop all of them before it leaves (StopAllWorkers).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

class JobControl {
public:
    JobControl() = default;
    JobControl(const JobControl&) = delete;
    JobControl& operator=(const JobControl&) = delete;

    // Any thread. The worker sees it at its next check (within one chunk of
    // a copy, one step of a detection).
    void RequestCancel();
    bool IsCancelled() const;

    // Set by the starter before the worker thread runs, cleared by Finish().
    void MarkRunning();
    bool IsRunning() const;

    // Worker, last thing it does with the job: marks it ended and wakes
    // every waiter. The job's results are complete before this call.
    void Finish();

    // Waits until the worker has called Finish() or `timeout_ms` passed
    // (negative: no bound). True when no worker runs any more.
    bool WaitFinished(int timeout_ms);

private:
    mutable std::mutex mutex_;
    std::condition_variable finished_;
    bool cancelled_ = false;
    bool running_ = false;
};

typedef std::shared_ptr<JobControl> JobControlRef;

// Adds `job` to the registry (weakly held; ended jobs drop out by
// themselves). Any thread.
void RegisterWorker(const JobControlRef& job);

// Requests cancellation of every registered job that still runs, then waits
// until all have finished or `timeout_ms` passed. True when none runs.
// Called when the program closes its main window.
bool StopAllWorkers(int timeout_ms);

// Number of registered jobs still running (for tests and the window's
// command states).
int RunningWorkerCount();
