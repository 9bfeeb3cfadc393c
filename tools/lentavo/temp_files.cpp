#include "temp_files.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tool_error.h"

namespace temp_files {
namespace {

// A slot is filled by one thread at a time and read by the signal handler,
// which may run on any thread; the state tells the handler when the path is
// complete. Only lock-free atomics and unlink are used from the handler.
enum SlotState : int { kFree = 0, kFilling = 1, kArmed = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the signal handler needs lock-free atomics");

// Set once before threads start and never freed: the handler may run at any
// moment until the process ends.
Slot* g_slots = nullptr;
unsigned g_slotCount = 0;

// Every signal whose default action ends the process (SIGKILL aside, which
// cannot be caught), from a user's kill to `ulimit -f`'s SIGXFSZ; the
// real-time signals are added at run time.
constexpr int kFatalSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGPROF, SIGIO,  SIGSYS,  SIGVTALRM,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// A file exists from the moment mkostemp makes it, before its slot is armed.
// Threads in that window are counted, and the handler waits for them; once
// it has begun, no thread opens a new window.
std::atomic<int> g_creating{0};
std::atomic<bool> g_dying{false};
// A fault (SIGSEGV, SIGABRT, ...) cannot be blocked: its handler may run in
// the very thread that holds the window open, which must not wait for itself.
thread_local bool t_creating = false;

template <typename Visit>
void ForEachFatalSignal(Visit visit)
{
    for (const int sig : kFatalSignals) {
        visit(sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        visit(sig);
    }
}

sigset_t FatalSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    ForEachFatalSignal([&set](int sig) { sigaddset(&set, sig); });
    return set;
}

// Fills a free slot with path (shorter than PATH_MAX) and arms it; returns
// the slot's index, or -1 when every slot is taken. Allocates nothing, so
// that nothing can throw while a file is made but not yet registered.
int Register(const char* path)
{
    for (unsigned i = 0; i < g_slotCount; ++i) {
        int expected = kFree;
        if (g_slots[i].state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire)) {
            std::memcpy(g_slots[i].path, path, std::strlen(path) + 1);
            g_slots[i].state.store(kArmed, std::memory_order_release);
            return static_cast<int>(i);
        }
    }
    return -1;
}

extern "C" void RemoveTempFilesAndDie(int sig)
{
    const int savedErrno = errno;
    g_dying.store(true);
    // The creating thread blocks these signals in its window, so, but for a
    // fault of its own, it is not this one and goes on running.
    while (!t_creating && g_creating.load() != 0) {
    }
    for (unsigned i = 0; i < g_slotCount; ++i) {
        if (g_slots[i].state.load(std::memory_order_acquire) == kArmed) {
            unlink(g_slots[i].path);
        }
    }
    errno = savedErrno;
    // The handler was installed with SA_RESETHAND, so the default action is
    // back; the signal stays blocked until the handler returns, then kills.
    raise(sig);
}

}  // namespace

void InstallSignalCleanup(unsigned concurrent)
{
    g_slotCount = concurrent;
    g_slots = new Slot[concurrent];
    struct sigaction action {};
    action.sa_handler = RemoveTempFilesAndDie;
    action.sa_flags = SA_RESETHAND;
    action.sa_mask = FatalSignalSet();
    ForEachFatalSignal([&action](int sig) {
        struct sigaction previous {};
        // Only a default action is replaced: a signal the parent set to be
        // ignored stays ignored (nohup; a shell that ignores SIGPIPE, so that
        // the process sees EPIPE instead; SIGXFSZ ignored, so that a write
        // past `ulimit -f` fails with EFBIG), and a handler installed before
        // main (a sanitizer's, for faults) stays in charge.
        if (sigaction(sig, nullptr, &previous) != 0 || (previous.sa_flags & SA_SIGINFO) != 0 ||
            previous.sa_handler != SIG_DFL) {
            return;
        }
        sigaction(sig, &action, nullptr);
    });
}

CreatedFile CreateRegistered(const std::string& pattern)
{
    if (pattern.size() >= PATH_MAX) {
        throw ToolError("path too long for a temporary file", pattern);
    }
    // Everything that allocates is done outside the window, so that nothing
    // can throw while it is open.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    CreatedFile created;
    created.path.reserve(pattern.size());
    const sigset_t fatal = FatalSignalSet();
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &fatal, &previous);
    g_creating.fetch_add(1);
    if (g_dying.load()) {
        // A handler is removing the files and ends the process at once.
        g_creating.fetch_sub(1);
        for (;;) {
            pause();
        }
    }
    t_creating = true;
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    const int createError = errno;
    const int ticket = fd >= 0 ? Register(name.data()) : -1;
    if (fd >= 0 && ticket < 0) {
        unlink(name.data());
        close(fd);
    }
    t_creating = false;
    g_creating.fetch_sub(1);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (fd >= 0 && ticket < 0) {
        throw ToolError("too many temporary files at once", pattern);
    }
    created.fd = fd;
    created.ticket = ticket;
    if (fd >= 0) {
        created.path.assign(name.data(), pattern.size());  // within the reserved room
    }
    errno = createError;
    return created;
}

void Forget(int ticket)
{
    if (ticket >= 0 && static_cast<unsigned>(ticket) < g_slotCount) {
        g_slots[ticket].state.store(kFree, std::memory_order_release);
    }
}

void BlockSignalsInThisThread()
{
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

namespace {

// $TMPDIR, or /tmp when it is unset or empty.
std::string TemporaryDirectory()
{
    const char* env = std::getenv("TMPDIR");
    return env != nullptr && *env != '\0' ? std::string(env) : std::string("/tmp");
}

}  // namespace

std::string TemporaryDirectoryForMessages()
{
    const char* env = std::getenv("TMPDIR");
    return env != nullptr && *env != '\0' ? "$TMPDIR (" + std::string(env) + ")" : std::string("/tmp");
}

int CreateAnonymous(const std::string& purpose)
{
    const std::string dir = TemporaryDirectory();
    // O_TMPFILE gives a file without a name; where the file system lacks
    // it, a named file is unlinked at once.
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) {
        std::string pattern = dir + "/lentavo-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        fd = mkstemp(name.data());
        if (fd >= 0) {
            unlink(name.data());
        }
    }
    if (fd < 0) {
        const int error = errno;
        throw ToolError(purpose + ": cannot create a temporary file in " + TemporaryDirectoryForMessages() + ": " +
                        std::strerror(error));
    }
    return fd;
}

}  // namespace temp_files
