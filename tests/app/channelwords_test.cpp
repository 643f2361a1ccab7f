// The words of the single-instance channel and the commands they become.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/core/appids.h"
#include "app/core/channelwords.h"
#include "platform/events.h"
#include "support/testenv.h"

// Each case is traced through FindChannelCommand: the word must be known, and the command it
// yields must carry the listed id, the listed receiver and the dialing flag, which only "dialup"
// is expected to set.
TEST(ChannelWords, EachWordPostsItsCommandToItsReceiver)
{
    using R = ChannelReceiver;
    // One row per word: the command id expected, whether Application or Window receives it, and
    // whether the command is marked as showing the dialing state.
    struct Case {
        const char* word;
        int id;
        R receiver;
        bool dialing;
    };
    // The empty word is a known word too and maps to showing the application window; "settings"
    // and "setup" share ID_PREFERENCES but go to different receivers.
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
        // ASSERT rather than EXPECT, so an unknown word stops this case before command is
        // dereferenced.
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(c.id, command->id);
        EXPECT_EQ(c.receiver, command->receiver);
        EXPECT_EQ(c.dialing, command->showsDialing);
    }
}

// Matching is exact: another case, a leading or trailing space or newline, a prefix or a longer
// word each finds nothing.
TEST(ChannelWords, OnlyWholeWordsInTheirOwnCaseAreKnown)
{
    for (const char* word : {"GO", "Go", "go ", " go", "gox", "kil", "killall", "x", "exit\n"})
        EXPECT_FALSE(FindChannelCommand(word).has_value()) << "'" << word << "'";
}

// A launch that cannot hand its word over says which process holds the lock
// and what became of the request on the channel, whatever its state.
TEST(ChannelWords, AnUnansweredLaunchNamesTheHolderOfTheLock)
{
    // The lock file is 3021.lock inside the .Dunvay.ipc folder of the test home; its text is
    // written only so the file exists for the holder to open.
    const std::string folder = testenv::Home() + "/.Dunvay.ipc";
    std::filesystem::create_directories(folder);
    const std::string lock = folder + "/3021.lock";
    testenv::WriteText(lock, "1\n");
    // The holder: a process of its own that holds the flock until killed.
    int ready[2];
    // The pipe carries one byte from the child: 1 if it opened the lock and took the flock, 0
    // otherwise.
    ASSERT_EQ(0, ::pipe(ready));
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int fd = ::open(lock.c_str(), O_RDWR);
        // LOCK_NB makes flock fail at once instead of waiting if the lock is already held, so the
        // child always reports.
        const char ok = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        [[maybe_unused]] const ssize_t n = ::write(ready[1], &ok, 1);
        // The child never returns into the test; it sleeps until the SIGKILL at the end, keeping
        // the flock held for every row.
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(1, ::read(ready[0], &ok, 1));
    ::close(ready[0]);
    ASSERT_EQ(1, ok);
    // The holder's command name as the kernel reports it; the file ends in a newline, which the
    // expected text strips with substr.
    const std::string comm = testenv::ReadText("/proc/" + std::to_string(holder) + "/comm");

    // A listening socket where the channel's is.
    const std::string socketPath = folder + "/3021";
    // This socket is bound and listening but never accepts; it stands at the path the third row
    // hands over.
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(0, ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, ::listen(listening, 1));

    // Each also says that the request was not carried out, and what the
    // user can do about it.
    struct Row {
        const char* name;
        std::string socket;
        std::string says;
        std::string can;
    };
    // The rows differ only in the socket path handed over: empty, a path where nothing listens,
    // and the listening socket above.
    const Row rows[] = {
        {"no private folder", "",
         "Its command channel needs the folder " + folder + ", which is not a folder of yours",
         "Use the running instance's own window, or end it (Exit in its Program menu), make " + folder +
             " a folder of yours that only you can change, and start the program again."},
        {"no channel open", folder + "/other", "It has no command channel open at " + folder + "/other.",
         "Use the running instance's own window, or end it (Exit in its Program menu) and start the program "
         "again."},
        {"a channel that refused", socketPath, "Its command channel at " + socketPath + " refused the request",
         "Close the dialog open in the running instance, or wait until it has started or ended, then launch "
         "again."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same lock and folder are used for every row, so the holder's sentence must appear in
        // each message whatever the socket state.
        const std::string text =
            UnansweredInstanceMessage(lock, wxString::FromUTF8(row.socket), wxString::FromUTF8(folder)).utf8_string();
        EXPECT_NE(text.find("It is process " + std::to_string(holder) + " (" + comm.substr(0, comm.size() - 1) +
                            "), which holds the lock " + lock + "."),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find(row.says), std::string::npos) << text;
        EXPECT_NE(text.find("This launch's request was not carried out. " + row.can), std::string::npos) << text;
    }
    ::close(listening);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
}
