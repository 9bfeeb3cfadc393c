// Temporary files that a fatal signal must not leave behind.
//
// A job registers each temporary file it creates under a name and forgets it
// once the file is renamed into place or removed. Every signal whose default
// action ends the process (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ from
// `ulimit -f`, SIGUSR1, SIGALRM, the real-time ones, ...) then removes every
// registered file before the process dies of the signal, so that the shell
// sees the usual 128 + signal status.
#pragma once

#include <string>

namespace temp_files {

// Sets up room for `concurrent` files registered at once and installs the
// handlers. Call once, before any thread starts.
void InstallSignalCleanup(unsigned concurrent);

struct CreatedFile {
    int fd = -1;  // -1 with errno set when the file could not be made
    int ticket = -1;
    std::string path;
};

// Makes a file from a mkostemp pattern (ending in XXXXXX) and registers it
// for removal on a fatal signal in one step, so that no signal finds the file
// made but not registered; the ticket is for Forget. Throws ToolError, having
// removed the file, when the path is too long or more files than announced
// are registered at once.
CreatedFile CreateRegistered(const std::string& pattern);

// The file has been renamed or removed; a signal no longer touches it.
void Forget(int ticket);

// Blocks every signal in the calling thread, for helper threads that must
// leave signals to the main thread (a SIGPIPE on their own pipe then shows up
// as EPIPE instead of killing the process).
void BlockSignalsInThisThread();

// "$TMPDIR (/var/tmp)", or "/tmp" when $TMPDIR is unset: where CreateAnonymous
// makes its files, for messages.
std::string TemporaryDirectoryForMessages();

// A file in $TMPDIR (or /tmp) that is already unlinked: nothing of it can
// survive the process. `purpose` words the error, as in "cannot spool the
// input". Throws ToolError naming $TMPDIR when it cannot be created.
int CreateAnonymous(const std::string& purpose);

}  // namespace temp_files
