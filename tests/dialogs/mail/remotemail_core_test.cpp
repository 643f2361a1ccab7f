/*
 * Checks the logic behind the remote mailbox dialogs without opening a window. It covers the type
 * presets that fill protocol, server, port and SSL, the editor's check of a whole mailbox, and the
 * checks of typed port and message-count text. It also covers the list's cell text and row
 * ordering. Each test builds t_CRemoteMailInfo values by hand and calls the remotemail functions
 * directly from a table of cases, so no state passes between tests.
 */
#include <gtest/gtest.h>

#include <functional>

#include "dialogs/mail/remotemail_core.h"
#include "platform/deployment.h"

// A preset that names a host replaces whatever server was typed, even "x". A preset with an empty
// host leaves the typed server as it was, including an empty one.
TEST(RemoteMailCore, TypePresetsKeepATypedServerWhereTheRowHasNone)
{
    // One row per preset label: the server in the box beforehand, then the protocol, server, port
    // and SSL expected after ApplyType.
    struct Case {
        const char* label;
        const char* startServer;
        const char* protocol;
        const char* server;
        int port;
        bool ssl;
    } cases[] = {
        {"AOL", "", "IMAP", deploy::kAolImapHost, 143, false},
        {"POP3", deploy::kAolImapHost, "POP3", deploy::kAolImapHost, 110, false},
        {"POP3-SSL", "mail.typed.example", "POP3", "mail.typed.example", 995, true},
        {"IMAP-SSL", "", "IMAP", "", 993, true},
        {"Hotmail", "x", "POP3", deploy::kMsnPop3Host, 995, true},
        {"YaHoo", "", "POP3", deploy::kYahooPop3Host, 110, false},
    };
    for (const auto& c : cases) {
        t_CRemoteMailInfo info;
        info.Server = c.startServer;
        // SSL starts as the opposite of the expected value, so a passing check shows that
        // ApplyType set it rather than left it.
        info.SSL = !c.ssl;
        const int row = remotemail::FindType(c.label);
        // FindType gives -1 for an unknown label; stopping here keeps a negative row from being
        // cast to a huge size_t.
        ASSERT_GE(row, 0) << c.label;
        remotemail::ApplyType(static_cast<size_t>(row), info);
        EXPECT_EQ(info.ServerType, c.protocol) << c.label;
        EXPECT_EQ(info.Server, c.server) << c.label;
        EXPECT_EQ(info.TCPPort, c.port) << c.label;
        EXPECT_EQ(info.SSL, c.ssl) << c.label;
    }
    // "imap" in lower case still finds row 1, while "SMTP" matches no row and yields -1.
    EXPECT_EQ(remotemail::FindType("imap"), 1) << "a stored protocol word shows as its plain type";
    EXPECT_EQ(remotemail::FindType("SMTP"), -1);
}

// CheckMailbox returns an empty string for an accepted mailbox, else the message for what is
// wrong.
TEST(RemoteMailCore, EditorRefusesWhatTheStoreCannotCarry)
{
    // A fresh valid mailbox for each case, so the one change is the only thing wrong with it.
    auto box = [] {
        t_CRemoteMailInfo i;
        i.LocalUser = "bob";
        i.ServerType = "POP3";
        i.Server = "mail.example";
        i.Username = "anna";
        i.Password = " ";
        i.TCPPort = 110;
        return i;
    };
    const char* empty = "All fields must have values";
    const char* port = "The TCP port must be a number from 1 to 65535.";
    const char* unusable =
        "No field may hold a line break, and the server name and local user no blank or double quote.";
    struct Case {
        const char* name;
        std::function<void(t_CRemoteMailInfo&)> change;
        const char* message;
    } cases[] = {
        {"a blank password is a value", [](auto&) {}, ""},
        {"no server", [](auto& i) { i.Server.clear(); }, empty},
        {"no user", [](auto& i) { i.Username.clear(); }, empty},
        {"port 0", [](auto& i) { i.TCPPort = 0; }, empty},
        {"negative port", [](auto& i) { i.TCPPort = -5; }, empty},
        {"port too large", [](auto& i) { i.TCPPort = 70000; }, port},
        {"line break in the password", [](auto& i) { i.Password = "a\nb"; }, unusable},
        {"blank in the server", [](auto& i) { i.Server = "mail example"; }, unusable},
        {"quote in the local user", [](auto& i) { i.LocalUser = "bo\"b"; }, unusable},
    };
    // A port of 0 or below is reported as a missing value, while 70000 gets the range message; a
    // single blank as the password counts as a value and passes.
    for (const auto& c : cases) {
        t_CRemoteMailInfo i = box();
        c.change(i);
        EXPECT_EQ(remotemail::CheckMailbox(i), c.message) << c.name;
    }
}

// CellText puts the port in column 4, the SSL flag as YES or NO in column 5, the enabled flag in
// column 0 and the password in column 7, one star per character. CompareRows orders two rows by
// one column, with direction 1 ascending and 0 the reverse.
TEST(RemoteMailCore, CellsAndSortOrder)
{
    t_CRemoteMailInfo a, b;
    a.TCPPort = 1100;
    b.TCPPort = 143;
    a.SSL = true;
    a.Password = "secret";
    EXPECT_EQ(remotemail::CellText(a, 4), "1100");
    EXPECT_EQ(remotemail::CellText(a, 5), "YES");
    EXPECT_EQ(remotemail::CellText(b, 0), "NO");
    EXPECT_EQ(remotemail::CellText(a, 7), "******") << "passwords are masked";
    // As text, "1100" sorts before "143": the first characters tie and '1' is less than '4' at the
    // second.
    EXPECT_LT(remotemail::CompareRows(a, b, 4, 1), 0) << "ports sort as text: 1100 before 143";
    EXPECT_GT(remotemail::CompareRows(a, b, 4, 0), 0);
    EXPECT_GT(remotemail::CompareRows(a, b, 5, 1), 0) << "YES after NO";
    EXPECT_GT(remotemail::CompareRows(a, b, 7, 1), 0) << "sorted by the password itself";
    // Column 9 compares the two rows as equal.
    EXPECT_EQ(remotemail::CompareRows(a, b, 9, 1), 0);
}

// The two number fields of the remote mailbox dialogs take whole numbers
// only: a port of letters or with letters after it once became 0 or its
// digits, a message count of letters 0.
TEST(RemoteMailCore, NumberFieldsRefuseTextThatIsNoNumber)
{
    // CheckPortText only refuses text that is not a whole number once outer blanks are trimmed;
    // empty text and "0" pass it and are left to the mailbox check. MaxMessagesRefusal wants 0 to
    // 9999, so empty text and "10000" fail it.
    const char* port = "The TCP port must be a number from 1 to 65535.";
    struct Case {
        const char* text;
        const char* portMessage;
        bool countPasses;
    } cases[] = {
        {"110", "", true},    {" 995 ", "", true},   {"", "", false},       {"0", "", true},
        {"abc", port, false}, {"110x", port, false}, {"1 10", port, false}, {"10000", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(remotemail::CheckPortText(c.text), c.portMessage);
        // An empty refusal means the count text passes.
        EXPECT_EQ(remotemail::MaxMessagesRefusal(c.text).empty(), c.countPasses);
    }
    EXPECT_EQ(remotemail::MaxMessagesRefusal("abc"),
              "The maximum number of mail messages to fetch at one time must be a number from 0 to 9999.");
}
