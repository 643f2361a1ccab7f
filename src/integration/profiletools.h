// What the writers of the shipped programs' profiles share: one lock that
// serialises every profile write in the process, the program folders read
// from the settings, and finding and ending the shipped programs that run
// on our profiles.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>
#include <wx/string.h>

// Every write of a shipped program's profile (prefs.js, ScribeOptions.xml,
// wrappers, signature) holds this lock, so an account change applied on a
// worker thread and the settings dialog never interleave their rewrites.
std::recursive_mutex& ProfileWriteLock();

// A program folder from the settings (group Misc), read fresh each time
// and never written back. Its default is `bundleSubdir` in the resources
// folder when that holds `executable`, else `systemDir`.
wxString ProgramFolder(const wxString& key, const wxString& bundleSubdir, const wxString& executable,
                       const wxString& systemDir);

// The folder of the launcher wrappers: "launchers" in the data folder,
// created owner-only when missing.
wxString LaunchersFolder();

// This user's processes (this one left out) whose argument vector passes
// `matches`.
std::vector<pid_t> FindOwnProcesses(const std::function<bool(const std::vector<std::string>& argv)>& matches);

// SIGTERM to each process, then wait until all have ended, at most
// `seconds`. True when none is left.
bool TerminateAndWait(const std::vector<pid_t>& pids, int seconds = 10);

// True when a process with that id runs (a refusal for lack of permission
// counts as running; one that ended and waits to be reaped does not). Ids
// of 0 and below name no process.
bool ProcessExists(pid_t pid);
