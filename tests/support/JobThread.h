// A thread that lives as long as its owner and runs the jobs it is handed, one at a time: a host's audio thread
// in the real-time tests, which hand it blocks while their own thread serves JUCE's message loop. start() hands a
// job over without waiting; the owner waits as it must until isBusy() answers false. Jobs are started from one
// thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace velmora::test {

class JobThread {
public:
    JobThread() : thread([this] { serve(); }) {}
    ~JobThread()
    {
        start({});
        thread.join();
    }
    JobThread(const JobThread&) = delete;
    JobThread& operator=(const JobThread&) = delete;

    // An empty job ends the thread.
    void start(std::function<void()> job)
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending = std::move(job);
        hasJob = true;
        busy.store(true);
        wake.notify_one();
    }
    bool isBusy() const noexcept { return busy.load(); }

private:
    void serve()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [this] { return hasJob; });
                job = std::move(pending);
                hasJob = false;
            }
            if (!job)
                return;
            job();
            busy.store(false);
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> pending;
    bool hasJob = false;
    std::atomic<bool> busy { false };
    std::thread thread;
};

} // namespace velmora::test
