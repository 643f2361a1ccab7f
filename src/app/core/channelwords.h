// The words a second launch hands to the running instance, and the command
// each one becomes there.
#pragma once

#include <optional>
#include <string>
#include <wx/string.h>

// Who handles the command of a word.
enum class ChannelReceiver {
    Application, // the application object
    Window,      // the main window (dropped while there is none)
};

struct ChannelCommand {
    int id;                   // command id posted to the receiver
    ChannelReceiver receiver; //
    bool showsDialing;        // the "Dialing..." box follows the post
};

// The command of a word, compared whole and case-sensitively; nothing for a
// word that is not in the table.
std::optional<ChannelCommand> FindChannelCommand(const wxString& word);

// The words of a launch that found the lock at `lockPath` held and could
// not hand its word over on the channel's socket (`socket`, "" without the
// channel's folder `folder`): which process holds the lock, and what
// became of the request.
wxString UnansweredInstanceMessage(const std::string& lockPath, const wxString& socket, const wxString& folder);
// The caption of the box that says so: the program's name.
inline constexpr const char* kUnansweredInstanceCaption = "Pelmo Wireless Gateway";
