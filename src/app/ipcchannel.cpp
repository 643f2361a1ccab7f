#include "app/ipcchannel.h"

#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "base/fileutil.h"
#include "platform/descriptors.h"

wxString ChannelSocketPath()
{
    const wxString folder = ChannelFolder();
    return folder.empty() ? folder : folder + "/3021";
}

wxString InstanceLockName() { return "3021.lock"; }

wxString ChannelFolder()
{
    const wxString folder = wxGetHomeDir() + "/.Dunvay.ipc";
    ::mkdir(folder.fn_str(), 0700);
    // The folder itself, or the folder that symbolic links of this user
    // lead to (as dot-file managers make), where no other user can change
    // what the path names: a folder of this user either way, seen and made
    // owner-only through one open of it. The name stays the one in the
    // home folder, which no other user can turn elsewhere now, and which
    // keeps the socket's path short.
    const std::optional<std::string> resolved = fileutil::FolderOnlyTheUserChanges(folder.utf8_string());
    if (!resolved)
        return wxString();
    const int fd = ::open(resolved->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return wxString();
    struct stat st {};
    // Owner-only, and the owner may make the lock and the socket in it.
    const bool usable = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        ((st.st_mode & 0777) == 0700 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return usable ? folder : wxString();
}

bool stServer::Create(const wxString& socketPath)
{
    if (!wxTCPServer::Create(socketPath))
        return false;
    m_socketPath = socketPath.utf8_string();
    KeepSocketsFromChildren();
    return true;
}

void stServer::KeepSocketsFromChildren() const
{
    descriptors::SetCloseOnExec([this](int fd) { return descriptors::IsSocketAt(fd, m_socketPath); });
}

wxConnectionBase* stServer::OnAcceptConnection(const wxString& topic)
{
    KeepSocketsFromChildren();
    if (topic != kChannelTopic)
        return nullptr;
    // Refused while a modal dialog runs, and once the program is ending (the
    // second launch then waits for the end and starts as the instance).
    if (m_host.IsModalDialogShown() || !m_host.ChannelHandler(ChannelReceiver::Application))
        return nullptr;
    return new stConnection(&m_host);
}

bool stConnection::OnExecute(const wxString&, const void* data, size_t size, wxIPCFormat)
{
    // The text ends at its zero byte (or at the end of the data).
    const char* text = static_cast<const char*>(data);
    size_t length = 0;
    while (length < size && text[length] != '\0')
        ++length;
    const wxString word = wxString::FromUTF8(text, length);

    std::optional<ChannelCommand> command = FindChannelCommand(word);
    if (!command || !m_host)
        return false;
    if (wxEvtHandler* receiver = m_host->ChannelHandler(command->receiver))
        wxQueueEvent(receiver, new wxCommandEvent(wxEVT_MENU, command->id));
    wxEvtHandler* app = m_host->ChannelHandler(ChannelReceiver::Application);
    if (command->showsDialing && app) {
        // Shown once this request has been answered, not inside it.
        app->CallAfter([] { wxMessageBox("Dialing...", "Message", wxOK | wxCENTRE); });
    }
    return true;
}

wxConnectionBase* stClient::OnMakeConnection() { return new stConnection; }
