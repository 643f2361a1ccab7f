// The words a second launch hands to the running instance, and the command
// each one becomes there.
#pragma once

#include <optional>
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
