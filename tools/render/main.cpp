#include "AudioFiles.h"
#include "CommandLine.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace
{
// How long a run has, after a signal, to stop by itself before it is stopped.
constexpr auto gracePeriod = std::chrono::milliseconds (1000);

std::atomic<bool> cancelled { false };

std::mutex finishedLock;
std::condition_variable finishedChanged;
bool finished = false;

// One thread takes the signals instead of a handler. A run stops between chunks and between
// phases and removes its temporary files itself; a phase stuck inside a library call that never
// returns is stopped here, its temporary files removed, so no signal is ever ignored.
void watchSignals (sigset_t signals)
{
    int received = 0;

    if (sigwait (&signals, &received) != 0)
        return;

    cancelled.store (true);

    std::unique_lock lock (finishedLock);

    if (finishedChanged.wait_for (lock, gracePeriod, [] { return finished; }))
        return;

    tessel::render::removeTemporaryFiles();
    static constexpr char message[] = "tessel-render: interrupted; no output written\n";
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, sizeof message - 1);
    ::_exit (tessel::render::exitCode::interrupted);
}
} // namespace

int main (int argc, char* argv[])
{
    // Blocked before any other thread exists (JUCE starts some), so every thread inherits it and
    // only the watcher ever receives these signals.
    sigset_t signals;
    sigemptyset (&signals);

    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&signals, signal);

    pthread_sigmask (SIG_BLOCK, &signals, nullptr);
    std::thread (watchSignals, signals).detach();

    // The processor's parameter tree expects JUCE's message machinery to exist.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const auto code = tessel::render::runCommandLine (arguments, std::cout, std::cerr, isatty (STDERR_FILENO) != 0, cancelled);

    {
        const std::scoped_lock lock (finishedLock);
        finished = true;
    }

    finishedChanged.notify_all();
    return code;
}
