// Starting outside programs without a shell. Programs get an argument
// vector and, when asked, their own working folder; the current folder of
// this process is never changed. posix_spawn is used throughout, so these
// work from any thread (the toolkit's own launcher refuses to run off the
// main thread).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace proc {

// Start argv[0] with the arguments argv (argv[0] is searched on PATH when it
// holds no "/"), in `workDir` when that is not empty. The child inherits
// standard input, output and error and no other descriptor. Returns the
// process id, or -1 when the program could not be started.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& workDir = {});

// Start a program that nobody waits for: a background thread reaps it when
// it ends, so it never lingers as a zombie. True when it was started.
bool SpawnDetached(const std::vector<std::string>& argv, const std::string& workDir = {});

// Called when a watched program ends other than with status 0: its exit
// status (-1 when it was ended by a signal) and the last line it wrote to
// its standard error ("" when none).
using FailureReport = std::function<void(int status, const std::string& lastErrorLine)>;

// Like SpawnDetached, but the program's standard error is kept aside and,
// when the program fails, `onFailure` is called on the reaping thread.
bool SpawnWatched(const std::vector<std::string>& argv, FailureReport onFailure);

// Start a program and wait for it. Returns its exit status, or -1 when it
// could not be started or did not exit normally.
int SpawnAndWait(const std::vector<std::string>& argv, const std::string& workDir = {});

// Runs a program (as Spawn does: no shell, the three standard descriptors
// alone) and returns what it writes to its standard output: read until it
// closes that, until more than `maxBytes` came or until `waitMs` pass with
// nothing new. A program still running then is ended (SIGTERM) and reaped.
// "" when it could not be started.
std::string Capture(const std::vector<std::string>& argv, size_t maxBytes = 65536, int waitMs = 10000);

} // namespace proc
