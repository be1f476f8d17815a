#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace tessel::render
{
// Runs one job at a time on a thread of its own, so file access overlaps the chain.
class FileWorker
{
public:
    FileWorker() : thread ([this] { run(); }) {}

    ~FileWorker()
    {
        {
            const std::lock_guard lock (mutex);
            pending = nullptr; // a job not yet started is dropped; a running one is finished
            quitting = true;
        }

        wake.notify_all();
        thread.join();
    }

    void start (std::function<void()> job)
    {
        {
            const std::lock_guard lock (mutex);
            pending = std::move (job);
            busy = true;
        }

        wake.notify_all();
    }

    // Waits for the last job given and throws what it threw.
    void finish()
    {
        std::unique_lock lock (mutex);
        done.wait (lock, [this] { return ! busy; });

        if (auto thrown = std::exchange (error, nullptr))
            std::rethrow_exception (thrown);
    }

private:
    void run()
    {
        for (;;)
        {
            std::function<void()> job;

            {
                std::unique_lock lock (mutex);
                wake.wait (lock, [this] { return quitting || pending != nullptr; });

                if (pending == nullptr)
                    return;

                job = std::exchange (pending, nullptr);
            }

            std::exception_ptr thrown;

            try
            {
                job();
            }
            catch (...)
            {
                thrown = std::current_exception();
            }

            {
                const std::lock_guard lock (mutex);
                error = thrown;
                busy = false;
            }

            done.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, done;
    std::function<void()> pending;
    std::exception_ptr error;
    bool busy = false, quitting = false;
    std::thread thread; // last: started once everything it uses exists
};
} // namespace tessel::render
