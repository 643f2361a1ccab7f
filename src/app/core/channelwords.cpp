#include "app/core/channelwords.h"

#include <iterator>

#include "app/core/appids.h"
#include "platform/events.h"

namespace {

struct Entry {
    const char* word;
    ChannelCommand command;
};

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
    for (const Entry& e : kWords)
        if (word == wxString::FromUTF8(e.word))
            return e.command;
    return std::nullopt;
}
