// What the windowless code needs of the running application: the well-known
// paths, the busy flag and the held link of the main window, the sink of the
// workers' events, asking for a send/receive or the window, running a
// program on the GUI thread, the gateway signal, restarting the local
// servers and the automatic-transfer timer, and the help. The application
// object implements it at start-up; tests install a fake.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>
#include <wx/string.h>

class wxEvtHandler;

class AppContext {
public:
    virtual ~AppContext() = default;

    // The per-user data folder (the user's local data folder with ".d"
    // appended), without a trailing separator.
    virtual wxString DataDir() const = 0;
    // Full path of "Pelmo.Ini" in the data folder.
    virtual wxString IniFile() const = 0;
    // Full path of "Net.Ini" in the data folder.
    virtual wxString NetIniFile() const = 0;
    // The application folder as found at start-up.
    virtual wxString AppDir() const = 0;
    // The resources folder.
    virtual wxString ResourcesDir() const = 0;
    // Full path of "snapshot.ini" in the data folder.
    virtual wxString SnapshotFile() const = 0;

    // The main window's busy flag: true while a send/receive or a held link
    // runs. Callable from any thread.
    virtual bool IsBusy() const = 0;
    // Ask the main window to start a send/receive (command 10033). Does
    // nothing when a transfer is already running. Callable from any thread.
    virtual void PostStartTransfer() = 0;
    // Ask the application object to show its main window (10101).
    virtual void PostShowWindow() = 0;
    // Start a program (or open a document) with one argument and a working
    // folder, on the GUI thread; waits for the result when called elsewhere.
    virtual bool RunOnMainThread(const wxString& program, const wxString& argument, const wxString& workDir) = 0;
    // The handler that worker threads post their events to; may be null.
    virtual wxEvtHandler* EventSink() const = 0;

    // The gateway signal to local programs that share the dial device:
    // 1 just before an operating-system dial-up takes the device, 2 when a
    // server link goes. Does nothing while there is no main window.
    // Callable from any thread; never blocks.
    virtual void SignalLocal(int signal) {}
    // True while the main window holds a link open for another program;
    // a transfer then never hangs up. Callable from any thread.
    virtual bool HoldsLink() const { return false; }
    // Stop the automatic-transfer timer and, when automatic transfers are
    // on, start it again with the stored interval. GUI thread.
    virtual void StartUpdateTimer() {}
    // Stop the local POP3 and SMTP servers and start them again with the
    // ports and log switches now in the settings. GUI thread.
    virtual void RestartServers() {}
    // Open the help book at its contents page; false when there is no help
    // to show. GUI thread.
    virtual bool ShowHelpContents() { return false; }
};

// The one context of the process. Set once at start-up (or by a test).
AppContext& GetAppContext();
void SetAppContext(AppContext* context);
bool HasAppContext();
// The context when one is set, else null: one look, so it cannot go
// between a check and its use.
AppContext* FindAppContext();

// Why the data folder is away now, "" while it is there (or no context is
// set): it is not there as a folder (its disk pulled, the folder gone), or
// it holds nothing at all and is another folder than the one seen holding
// the program's files under its name, as the empty folder a disk is
// mounted on is while the disk is out. While it is away nothing is written
// or made in it: a folder or file made there would hold the mount point,
// and would be taken for the data.
std::string DataFolderAway();
// DataFolderAway() when `path` is the data folder or lies in it, else "".
std::string AwayWithDataFolder(const std::string& path);
// Opens `path` as open(2) does. One that lies in the data folder is opened
// only while the folder is there, and through the very folder looked at, so
// that a disk pulled between the look and the open (its empty mount point
// under the name) gets nothing made in it: -1 with `away` saying why (as
// DataFolderAway does) when it is away.
int OpenWithDataFolder(const std::string& path, int flags, mode_t mode, std::string& away);
// Makes the folder `path` as mkdir(2) does, the same way.
int MakeFolderWithDataFolder(const std::string& path, mode_t mode, std::string& away);
// Runs `act(folder, name)` for `path` the same way, for a few calls in a row
// (a file written aside and renamed): `folder` the descriptor of the data
// folder looked at and `name` the path in it where `path` lies in it, else
// AT_FDCWD and `path` itself; `act` returns what the last call returned.
int ActWithDataFolder(const std::string& path, std::string& away,
                      const std::function<int(int folder, const char* name)>& act);
// Test knob: forgets which folders were seen holding the program's files,
// as a new process does.
void ForgetSeenDataFolders();

// Why `folder`, known to have held the program's files before this run (the
// settings show an earlier start), is away: not there, unreadable, or
// empty; "" while it holds something. Needs no context: start-up asks it
// before the data folder is prepared.
std::string HeldFolderAway(const std::string& folder);
// Notes that `folder` held the program's files before this run: until it
// is seen holding something, an empty folder under its name is away (the
// mount point of a disk that was out at the start).
void NoteDataFolderHeldBefore(const std::string& folder);
// What the user is told of the data folder away: `why` (as DataFolderAway
// gives it) and what that means until it is back.
wxString DataFolderAwayText(const std::string& why);
inline constexpr const char* kDataFolderAwayCaption = "Data Folder Away";
// Tells the user `text` in a box that leaves the window working, once while
// the data folder is away: again only after it has been seen back.
void TellDataFolderAway(const wxString& text);
