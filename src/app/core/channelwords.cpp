/*
 * Maps a second launch's word to the command the running instance posts, and builds the text shown
 * when that instance did not answer. The table is scanned in order and the first whole match wins.
 * The message names the lock's holder by process id and, where the kernel lists it, by program
 * name. It then picks one of three endings from the state of the socket path.
 */
#include "app/core/channelwords.h"

#include <fcntl.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/core/appids.h"
#include "platform/events.h"
#include "platform/instancelock.h"

namespace {

struct Entry {
    const char* word;
    ChannelCommand command;
};

// Two words may share a command id with different receivers, as settings and setup do; only dialup
// asks for the dialing box.
const Entry kWords[] = {
    {"", {ID_APP_SHOW_WINDOW, ChannelReceiver::Application, false}},
    {"settings", {ID_PREFERENCES, ChannelReceiver::Application, false}},
    {"exit", {ID_APP_ASK_EXIT, ChannelReceiver::Application, false}},
    {"minimized", {ID_APP_HIDE_WINDOW, ChannelReceiver::Application, false}},
    {"kill", {ID_APP_SHUTDOWN, ChannelReceiver::Application, false}},
    {"go", {ID_TOOL_START, ChannelReceiver::Window, false}},
    {"setup", {ID_PREFERENCES, ChannelReceiver::Window, false}},
    {"lumo", {ID_TOOL_BROWSE, ChannelReceiver::Window, false}},
    {"dezaz", {ID_TOOL_EMAIL, ChannelReceiver::Window, false}},
    {"dialup", {EVT_IPC_DIALUP, ChannelReceiver::Window, true}},
    {"hangup", {EVT_IPC_HANGUP, ChannelReceiver::Window, false}},
    {"status", {EVT_NETWORK_STATUS, ChannelReceiver::Window, false}},
};

} // namespace

std::optional<ChannelCommand> FindChannelCommand(const wxString& word)
{
    // Each table word is converted from UTF-8 before comparing, so the match is on the whole
    // string with case kept.
    for (const Entry& e : kWords)
        if (word == wxString::FromUTF8(e.word))
            return e.command;
    return std::nullopt;
}

wxString UnansweredInstanceMessage(const std::string& lockPath, const wxString& socket, const wxString& folder)
{
    wxString holder = "another process";
    if (const std::optional<pid_t> pid = InstanceLock::HolderOf(lockPath)) {
        holder = wxString::Format("process %ld", static_cast<long>(*pid));
        // Its program's name, as the kernel lists it.
        const std::string comm = "/proc/" + std::to_string(*pid) + "/comm";
        // One byte is held back from the read so the buffer stays zero-terminated; a failed open
        // leaves n at -1 and the name out.
        char name[64] = {};
        ssize_t n = -1;
        if (const int fd = ::open(comm.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
            n = ::read(fd, name, sizeof name - 1);
            ::close(fd);
        }
        if (n > 0) {
            wxString text = wxString::FromUTF8(name, static_cast<size_t>(n));
            // Trim drops the newline the kernel puts after the name; a name made only of blanks is
            // left out.
            text.Trim();
            if (!text.empty())
                holder += " (" + text + ")";
        }
    }
    wxString message = "Sorry, the running instance did not answer.\n\nIt is " + holder + ", which holds the lock " +
        wxString::FromUTF8(lockPath) + ".\n";
    // Then what became of this launch, and what the user can do.
    struct stat st {};
    // lstat does not follow a link, so only a socket at the path itself counts as an open channel;
    // a missing path or another kind of file gives the middle ending.
    if (socket.empty())
        message += "Its command channel needs the folder " + folder +
            ", which is not a folder of yours (nor a link of yours to one).\n\nThis launch's request was not "
            "carried out. Use the running instance's own window, or end it (Exit in its Program menu), make " +
            folder + " a folder of yours that only you can change, and start the program again.";
    else if (::lstat(socket.fn_str(), &st) != 0 || !S_ISSOCK(st.st_mode))
        message += "It has no command channel open at " + socket +
            ".\n\nThis launch's request was not carried out. Use the running instance's own window, or end "
            "it (Exit in its Program menu) and start the program again.";
    else
        message += "Its command channel at " + socket +
            " refused the request: it does so while the instance starts or ends, or while one of its dialogs "
            "is open.\n\nThis launch's request was not carried out. Close the dialog open in the running "
            "instance, or wait until it has started or ended, then launch again.";
    return message;
}
