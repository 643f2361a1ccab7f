// The words of the single-instance channel and the commands they become.
#include <gtest/gtest.h>

#include "app/core/appids.h"
#include "app/core/channelwords.h"
#include "platform/events.h"
#include "support/testenv.h"

TEST(ChannelWords, EachWordPostsItsCommandToItsReceiver)
{
    using R = ChannelReceiver;
    struct Case {
        const char* word;
        int id;
        R receiver;
        bool dialing;
    };
    const Case cases[] = {
        {"", ID_APP_SHOW_WINDOW, R::Application, false},  {"settings", ID_PREFERENCES, R::Application, false},
        {"exit", ID_APP_ASK_EXIT, R::Application, false}, {"minimized", ID_APP_HIDE_WINDOW, R::Application, false},
        {"kill", ID_APP_SHUTDOWN, R::Application, false}, {"go", ID_TOOL_START, R::Window, false},
        {"setup", ID_PREFERENCES, R::Window, false},      {"lumo", ID_TOOL_BROWSE, R::Window, false},
        {"dezaz", ID_TOOL_EMAIL, R::Window, false},       {"dialup", EVT_IPC_DIALUP, R::Window, true},
        {"hangup", EVT_IPC_HANGUP, R::Window, false},     {"status", EVT_NETWORK_STATUS, R::Window, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        auto command = FindChannelCommand(c.word);
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(c.id, command->id);
        EXPECT_EQ(c.receiver, command->receiver);
        EXPECT_EQ(c.dialing, command->showsDialing);
    }
}

TEST(ChannelWords, OnlyWholeWordsInTheirOwnCaseAreKnown)
{
    for (const char* word : {"GO", "Go", "go ", " go", "gox", "kil", "killall", "x", "exit\n"})
        EXPECT_FALSE(FindChannelCommand(word).has_value()) << "'" << word << "'";
}
