// Runs a test's JACK server and, however it ends, takes back what it left in /dev/shm. A server
// that dies without closing (SIGKILL, a crash) keeps its slot in JACK's shared registry and its
// segments (about 100 MB each); JACK reclaims a slot only for a server of the same name, and a
// test's server has a name of its own, so after 8 such servers every JACK test on the machine
// fails with "Too many servers already active".
//
//   TesselJackServer jackd <argument>...   runs the server named by JACK_DEFAULT_SERVER
//   TesselJackServer --list                prints the registry: "server <pid> <prefix>" and
//                                          "segment <allocator> <name>" lines
//
// The server runs as this program's child and dies with it. This program ends the server when
// the test that started it ends (SIGTERM, SIGINT, SIGHUP, or the test process itself going away),
// and cleans up once the server is gone, whether it ended by itself, was stopped or was killed:
// its registry slot, the segments it allocated and the files named after it, and nothing else,
// all while it is still unreaped so that its pid cannot stand for another process meanwhile. It
// ends with the server's status (128 + the signal for a server killed by one).

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
// JACK 2's registry (common/shm.h, common/shm.c in jackd2 1.9.21), as laid out on Linux.
constexpr const char* registryPath = "/dev/shm/jack-shm-registry";
constexpr const char* shmDirectory = "/dev/shm";
constexpr uint32_t registryMagic = 0x4a41434b; // "KCAJ"
constexpr key_t registryLockKey = 0x282929;
constexpr int maxServers = 8, maxSegments = 256;
constexpr int serverNameSize = 256, segmentNameSize = 255;

struct RegistryServer
{
    pid_t pid;
    char prefix[serverNameSize + 1];
};

struct RegistryHeader
{
    uint32_t magic;
    uint16_t protocol;
    int32_t type;
    int32_t size;
    int32_t headerLength;
    int32_t entryLength;
    RegistryServer servers[maxServers];
};

struct RegistryEntry
{
    int16_t index;
    pid_t allocator;
    int32_t size;
    char name[segmentNameSize];
};

static_assert (sizeof (RegistryHeader) == 2136 && sizeof (RegistryEntry) == 268, "JACK 2's layout on Linux");

// JACK's own lock on the registry: a System V semaphore every JACK process shares.
class RegistryLock
{
public:
    RegistryLock()
    {
        semaphore = semget (registryLockKey, 0, 0);
        locked = semaphore != -1 && change (-1);
    }

    ~RegistryLock()
    {
        if (locked)
            change (1);
    }

    bool held() const { return locked; }

    RegistryLock (const RegistryLock&) = delete;
    RegistryLock& operator= (const RegistryLock&) = delete;

private:
    bool change (int by)
    {
        sembuf operation { 0, static_cast<short> (by), SEM_UNDO };

        while (semop (semaphore, &operation, 1) == -1)
            if (errno != EINTR)
                return false;

        return true;
    }

    int semaphore = -1;
    bool locked = false;
};

// The registry mapped for reading and writing, when there is one of the layout above.
class Registry
{
public:
    Registry()
    {
        const int file = open (registryPath, O_RDWR);

        if (file == -1)
            return;

        struct stat status {};

        if (fstat (file, &status) == 0 && static_cast<size_t> (status.st_size) >= length)
        {
            void* mapped = mmap (nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);

            if (mapped != MAP_FAILED)
            {
                memory = static_cast<char*> (mapped);

                if (header().magic != registryMagic || header().headerLength != (int32_t) sizeof (RegistryHeader)
                    || header().entryLength != (int32_t) sizeof (RegistryEntry))
                {
                    std::fprintf (stderr, "TesselJackServer: %s is not laid out as JACK 2's, left as it is\n", registryPath);
                    munmap (memory, length);
                    memory = nullptr;
                }
            }
        }

        close (file);
    }

    ~Registry()
    {
        if (memory != nullptr)
            munmap (memory, length);
    }

    bool valid() const { return memory != nullptr; }
    RegistryHeader& header() { return *reinterpret_cast<RegistryHeader*> (memory); }
    RegistryEntry& entry (int i) { return reinterpret_cast<RegistryEntry*> (memory + sizeof (RegistryHeader))[i]; }

    Registry (const Registry&) = delete;
    Registry& operator= (const Registry&) = delete;

private:
    static constexpr size_t length = sizeof (RegistryHeader) + sizeof (RegistryEntry) * maxSegments;
    char* memory = nullptr;
};

std::string segmentName (const RegistryEntry& entry)
{
    return std::string (entry.name, strnlen (entry.name, sizeof entry.name));
}

// A segment's name as JACK gives it ("/jack-<uid>-<index>"): a file straight in /dev/shm.
bool isSegmentName (const std::string& name)
{
    return name.rfind ("/jack-", 0) == 0 && name.find ('/', 1) == std::string::npos && name.find ("..") == std::string::npos;
}

int list()
{
    Registry registry;

    if (! registry.valid())
        return 0;

    const RegistryLock lock;

    for (const auto& server : registry.header().servers)
        if (server.pid != 0)
            std::printf ("server %d %s\n", (int) server.pid, std::string (server.prefix, strnlen (server.prefix, sizeof server.prefix)).c_str());

    for (int i = 0; i < maxSegments; ++i)
        if (registry.entry (i).allocator != 0)
            std::printf ("segment %d %s\n", (int) registry.entry (i).allocator, segmentName (registry.entry (i)).c_str());

    return 0;
}

// Everything the server with this pid and name left; the server must be gone (and unreaped).
void cleanUpAfter (pid_t server, const std::string& name)
{
    int slots = 0, segments = 0, files = 0;

    {
        Registry registry;
        const RegistryLock lock;

        if (registry.valid() && lock.held())
        {
            for (auto& slot : registry.header().servers)
            {
                if (slot.pid == server)
                {
                    std::memset (&slot, 0, sizeof slot);
                    ++slots;
                }
            }

            for (int i = 0; i < maxSegments; ++i)
            {
                auto& entry = registry.entry (i);

                if (entry.allocator != server)
                    continue;

                if (const auto segment = segmentName (entry); isSegmentName (segment))
                    unlink ((shmDirectory + segment).c_str());

                // As JACK releases an entry: the index stays.
                entry.size = 0;
                entry.allocator = 0;
                std::memset (entry.name, 0, sizeof entry.name);
                ++segments;
            }
        }
    }

    // Its sockets ("jack_<server>_<uid>_<n>") and semaphores ("jack_sem.<uid>_<server>_<client>").
    const std::string socketPrefix = "jack_" + name + "_";
    const std::string semaphorePrefix = "jack_sem." + std::to_string (getuid()) + "_" + name + "_";

    if (auto* directory = opendir (shmDirectory))
    {
        while (auto* file = readdir (directory))
        {
            const std::string fileName = file->d_name;

            if (fileName.rfind (socketPrefix, 0) == 0 || fileName.rfind (semaphorePrefix, 0) == 0)
                if (unlink ((std::string (shmDirectory) + "/" + fileName).c_str()) == 0)
                    ++files;
        }

        closedir (directory);
    }

    if (slots + segments + files > 0)
        std::fprintf (stderr, "TesselJackServer: took back what server %s (pid %d) left: %d registry slot(s), %d segment(s), %d file(s)\n",
                      name.c_str(), (int) server, slots, segments, files);
}

// A name JACK takes as one path component, as the test scripts give it.
bool isPlainName (const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;

    for (const char c : name)
        if (! (std::isalnum ((unsigned char) c) || c == '-' || c == '.'))
            return false;

    return name.find ("..") == std::string::npos;
}

// Waits for the server to end, without reaping it; false if it has not after `timeout`.
bool waitForEnd (pid_t server, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;

    for (;;)
    {
        siginfo_t info {};

        if (waitid (P_PID, (id_t) server, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == server)
            return true;

        if (std::chrono::steady_clock::now() > end)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 2 && std::strcmp (argv[1], "--list") == 0)
        return list();

    const char* serverName = std::getenv ("JACK_DEFAULT_SERVER");

    if (argc < 2 || serverName == nullptr || ! isPlainName (serverName))
    {
        std::fprintf (stderr, "usage: JACK_DEFAULT_SERVER=<name> TesselJackServer jackd <argument>...\n"
                              "       TesselJackServer --list\n"
                              "(the name: letters, digits, '-' and '.')\n");
        return 2;
    }

    const std::string name = serverName;
    const pid_t test = getppid();

    sigset_t endSignals;
    sigemptyset (&endSignals);
    for (const int signal : { SIGTERM, SIGINT, SIGHUP })
        sigaddset (&endSignals, signal);
    sigprocmask (SIG_BLOCK, &endSignals, nullptr);

    // The test going away tells this program as a SIGTERM.
    prctl (PR_SET_PDEATHSIG, SIGTERM);

    if (getppid() != test)
        return 1;

    const pid_t self = getpid();
    const pid_t server = fork();

    if (server == -1)
    {
        std::perror ("TesselJackServer: fork");
        return 1;
    }

    if (server == 0)
    {
        prctl (PR_SET_PDEATHSIG, SIGKILL);

        if (getppid() != self)
            _exit (1);

        sigprocmask (SIG_UNBLOCK, &endSignals, nullptr);
        execvp (argv[1], argv + 1);
        std::perror ("TesselJackServer: exec");
        _exit (127);
    }

    // Until the server ends by itself, or the test asks it to end.
    const timespec poll { 0, 50 * 1000 * 1000 };

    for (;;)
    {
        if (waitForEnd (server, std::chrono::milliseconds (0)))
            break;

        if (sigtimedwait (&endSignals, nullptr, &poll) > 0)
        {
            kill (server, SIGTERM);

            // A server with a client that stopped answering may not end on SIGTERM alone.
            if (! waitForEnd (server, std::chrono::seconds (3)))
            {
                kill (server, SIGKILL);
                waitForEnd (server, std::chrono::seconds (10));
            }

            break;
        }
    }

    cleanUpAfter (server, name);

    int status = 0;

    while (waitpid (server, &status, 0) == -1 && errno == EINTR)
    {
    }

    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}
