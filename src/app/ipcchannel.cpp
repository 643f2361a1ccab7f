#include "app/ipcchannel.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "app/core/channelwords.h"
#include "app/pelmoapp.h"
#include "app/pelmoframe.h"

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
    struct stat st {};
    if (::lstat(folder.fn_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return wxString();
    if ((st.st_mode & 077) != 0 && ::chmod(folder.fn_str(), 0700) != 0)
        return wxString();
    return folder;
}

wxConnectionBase* stServer::OnAcceptConnection(const wxString& topic)
{
    if (topic != kChannelTopic)
        return nullptr;
    if (wxGetApp().IsModalDialogShown())
        return nullptr;
    return new stConnection;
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
    if (!command)
        return false;
    PelmoApp& app = wxGetApp();
    wxEvtHandler* receiver = command->receiver == ChannelReceiver::Application
        ? static_cast<wxEvtHandler*>(&app)
        : static_cast<wxEvtHandler*>(app.GetFrame());
    if (receiver)
        wxQueueEvent(receiver, new wxCommandEvent(wxEVT_MENU, command->id));
    if (command->showsDialing) {
        // Shown once this request has been answered, not inside it.
        app.CallAfter([] { wxMessageBox("Dialing...", "Message", wxOK | wxCENTRE); });
    }
    return true;
}

wxConnectionBase* stClient::OnMakeConnection() { return new stConnection; }
