#include "AudioFiles.h"
#include "CommandLine.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#ifdef _WIN32
 #define NOMINMAX
 #include <windows.h>
 #include <shellapi.h>
 #include <io.h>
#else
 #include <csignal>
 #include <pthread.h>
 #include <unistd.h>
#endif

namespace
{
// How long a run has, after a signal, to stop by itself before it is stopped.
constexpr auto gracePeriod = std::chrono::milliseconds (1000);

std::atomic<bool> cancelled { false };

std::mutex finishedLock;
std::condition_variable finishedChanged;
bool finished = false;

// After a stop request: a run that does not finish within the grace period is stopped here, its
// temporary files removed.
void stopUnlessFinished()
{
    cancelled.store (true);

    std::unique_lock lock (finishedLock);

    if (finishedChanged.wait_for (lock, gracePeriod, [] { return finished; }))
        return;

    tessel::render::removeTemporaryFiles();
    static constexpr char message[] = "tessel-render: interrupted; no output written\n";
#ifdef _WIN32
    DWORD written = 0;
    WriteFile (GetStdHandle (STD_ERROR_HANDLE), message, sizeof message - 1, &written, nullptr);
    ExitProcess (tessel::render::exitCode::interrupted);
#else
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, sizeof message - 1);
    ::_exit (tessel::render::exitCode::interrupted);
#endif
}

#ifdef _WIN32
// Windows calls this on a thread of its own for Ctrl+C, Ctrl+Break and the console's closing
// (after which it ends the process when the handler returns, so the handler waits for the run).
BOOL WINAPI onConsoleEvent (DWORD)
{
    stopUnlessFinished();
    return TRUE;
}

// main's argv is in the console's code page, which loses most names outside it.
juce::StringArray wideArguments()
{
    juce::StringArray arguments;
    int count = 0;

    if (auto** wide = CommandLineToArgvW (GetCommandLineW(), &count))
    {
        for (int i = 1; i < count; ++i)
            arguments.add (juce::String (wide[i]));

        LocalFree (wide);
    }

    return arguments;
}
#endif

// One thread takes the signals instead of a handler. A run stops between chunks and between
// phases and removes its temporary files itself; a phase stuck inside a library call that never
// returns is stopped here, its temporary files removed, so no signal is ever ignored.
#ifndef _WIN32
void watchSignals (sigset_t signals)
{
    int received = 0;

    if (sigwait (&signals, &received) == 0)
        stopUnlessFinished();
}
#endif
} // namespace

int main ([[maybe_unused]] int argc, [[maybe_unused]] char* argv[])
{
#ifdef _WIN32
    SetConsoleCtrlHandler (onConsoleEvent, TRUE);
    // Names and messages are printed as UTF-8.
    SetConsoleOutputCP (CP_UTF8);
#else
    // Blocked before any other thread exists (JUCE starts some), so every thread inherits it and
    // only the watcher ever receives these signals.
    sigset_t signals;
    sigemptyset (&signals);

    for (const auto signal : { SIGINT, SIGTERM, SIGHUP })
        sigaddset (&signals, signal);

    pthread_sigmask (SIG_BLOCK, &signals, nullptr);
    std::thread (watchSignals, signals).detach();
#endif

    // The processor's parameter tree expects JUCE's message machinery to exist.
    juce::ScopedJuceInitialiser_GUI juce;

#ifdef _WIN32
    const auto arguments = wideArguments();
    const bool errIsTerminal = _isatty (_fileno (stderr)) != 0;
#else
    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    const bool errIsTerminal = isatty (STDERR_FILENO) != 0;
#endif

    const auto code = tessel::render::runCommandLine (arguments, std::cout, std::cerr, errIsTerminal, cancelled);

    {
        const std::scoped_lock lock (finishedLock);
        finished = true;
    }

    finishedChanged.notify_all();
    return code;
}
