/*
 * Tests the store of remote mailboxes. Load and Save carry three switches and a message limit
 * beside the mailbox list in a binary file, and BuildFetchConfig turns the enabled mailboxes into
 * one poll line each. The layout is checked byte for byte and by a separate Python reader. Values
 * that could break a poll line are refused by Add and left out again when the lines are built.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "base/fileutil.h"
#include "mailrobot/remotemailaccounts.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DataDir;
using testenv::Hex;

namespace {

std::string StorePath() { return DataDir() + "/fetchmail.dat"; }

// Every mailbox here shares the user name, a password holding a blank and a quote, and port 993,
// so tests differ only in enabled flag, local user, server and SSL.
t_CRemoteMailInfo Mailbox(bool enabled, const char* user, const char* server, bool ssl)
{
    t_CRemoteMailInfo m;
    m.Enabled = enabled;
    m.LocalUser = user;
    m.ServerType = "IMAP";
    m.Username = "anna.k";
    m.Password = "pa ss\"word";
    m.Server = server;
    m.TCPPort = 993;
    m.SSL = ssl;
    return m;
}

} // namespace

TEST(RemoteMailAccounts, MissingFileGivesDefaultsAndNoConfiguration)
{
    CRemoteMailAccounts store;
    // The outputs start opposite to the defaults, so the test sees Load write each of them even
    // though it returns false.
    bool e = false, a = true, d = true;
    int m = 0;
    EXPECT_FALSE(store.Load(e, a, d, m));
    EXPECT_TRUE(e);
    EXPECT_FALSE(a);
    EXPECT_FALSE(d);
    EXPECT_EQ(m, 10);
    EXPECT_FALSE(store.IsFetchingEnabled());
    EXPECT_EQ(store.BuildFetchConfig(), "");
}

TEST(RemoteMailAccounts, EmptyStoreIsTheFixedThirtyFiveOwnerOnlyBytes)
{
    CRemoteMailAccounts store;
    // The default switches with no mailboxes must give exactly these 35 bytes. The file must be
    // readable and writable by its owner only, since mailboxes hold passwords.
    ASSERT_TRUE(store.Save(true, false, false, 10));
    EXPECT_EQ(Hex(testenv::ReadText(StorePath())),
              "00 00 00 00 00 00 00 01 6C 43 21 12 34 6C 00 00 00 01 6C 00 00 00 00 "
              "62 01 62 00 62 00 69 04 00 00 00 0A");
    EXPECT_EQ(fs::status(StorePath()).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(RemoteMailAccounts, LayoutIsReadByAnIndependentReaderAndRoundTrips)
{
    CRemoteMailAccounts store;
    ASSERT_TRUE(store.Add(Mailbox(false, "crew", "mail.one.example", false)));
    ASSERT_TRUE(store.Add(Mailbox(true, "skipper", "imap.two.example", true)));
    ASSERT_TRUE(store.Save(true, true, false, 25));
    // The expected fields show the order on disk. Three longs come first, then the switches and
    // limit in the order Save takes them. Each mailbox follows as Enabled, SSL, local user, server
    // type, port, password, user name and server.
    auto r = testenv::Python("mailrobot/stores.py", {"check", StorePath(), R"([["l",1126240820],["l",1],["l",2],
        ["b",true],["b",true],["b",false],["i",25],
        ["b",false],["b",false],["s","crew"],["s","IMAP"],["i",993],["s","pa ss\"word"],["s","anna.k"],["s","mail.one.example"],
        ["b",true],["b",true],["s","skipper"],["s","IMAP"],["i",993],["s","pa ss\"word"],["s","anna.k"],["s","imap.two.example"]])"});
    EXPECT_EQ(r.out, "OK\n");

    // A second object reads the file, so nothing carries over in memory.
    CRemoteMailAccounts again;
    bool e, a, d;
    int m;
    ASSERT_TRUE(again.Load(e, a, d, m));
    EXPECT_TRUE(e);
    EXPECT_TRUE(a);
    EXPECT_FALSE(d);
    EXPECT_EQ(m, 25);
    EXPECT_EQ(again.MaxMessages, 25);
    ASSERT_EQ(again.GetCount(), 2u);
    EXPECT_EQ(again.GetItem(0).LocalUser, "crew");
    EXPECT_FALSE(again.GetItem(0).Enabled);
    EXPECT_EQ(again.GetItem(1).Server, "imap.two.example");
    EXPECT_TRUE(again.GetItem(1).SSL);
    EXPECT_EQ(again.GetItem(1).Password, "pa ss\"word");

    // Saving the same object with fetching off keeps the list for the dialog
    // but uploads nothing.
    ASSERT_TRUE(again.Save(false, false, false, 10));
    EXPECT_FALSE(again.IsFetchingEnabled());
    EXPECT_EQ(again.GetCount(), 2u);
    EXPECT_EQ(again.BuildFetchConfig(), "");
}

TEST(RemoteMailAccounts, FetchConfigurationLines)
{
    // Each line's to address is the local user at this domain, so the domain is set before the
    // lines are built.
    GetRegistry().Assign(GetRegistry().domain, "boat.example");
    CRemoteMailAccounts store;
    t_CRemoteMailInfo plain = Mailbox(true, "crew", "pop.one.example", false);
    plain.ServerType = "POP3";
    plain.TCPPort = 110;
    plain.Username = "anna k";
    plain.Password = "secret";
    ASSERT_TRUE(store.Add(Mailbox(false, "off", "x.example", false)));
    ASSERT_TRUE(store.Add(plain));
    t_CRemoteMailInfo ssl = Mailbox(true, "skipper", "imap.two.example", true);
    ssl.Username = "a\\b";
    ASSERT_TRUE(store.Add(ssl));
    ASSERT_TRUE(store.Save(true, false, false, 10));

    // The disabled mailbox gives no line. Values are quoted, with a backslash put before each
    // quote and backslash, so a\b is written as a\\b. Only the SSL mailbox ends in ssl; the other
    // keeps a blank before its line end.
    EXPECT_EQ(store.BuildFetchConfig(),
              "poll pop.one.example protocol POP3 port 110 username \"anna k\" password \"secret\" "
              "to crew@boat.example \n"
              "poll imap.two.example protocol IMAP port 993 username \"a\\\\b\" password "
              "\"pa ss\\\"word\" to skipper@boat.example ssl\n");
}

TEST(RemoteMailAccounts, HostileValuesNeverReachTheConfiguration)
{
    GetRegistry().Assign(GetRegistry().domain, "boat.example");
    // Each case spoils one field with a line break, a NUL, a blank in a field written without
    // quotes, or a quote in the protocol. Any of these could let a value start a second poll line
    // or add options.
    struct Case {
        const char* what;
        void (*spoil)(t_CRemoteMailInfo&);
    } cases[] = {
        {"line feed in password", [](t_CRemoteMailInfo& m) { m.Password = "x\npoll evil.example protocol POP3"; }},
        {"carriage return in user", [](t_CRemoteMailInfo& m) { m.Username = "a\rb"; }},
        {"NUL in server", [](t_CRemoteMailInfo& m) { m.Server = wxString("a\0b", 3); }},
        {"blank in server", [](t_CRemoteMailInfo& m) { m.Server = "evil.example protocol"; }},
        {"quote in protocol", [](t_CRemoteMailInfo& m) { m.ServerType = "IMAP\""; }},
        {"blank in local user", [](t_CRemoteMailInfo& m) { m.LocalUser = "root postmaster"; }},
    };
    for (const Case& c : cases) {
        t_CRemoteMailInfo bad = Mailbox(true, "crew", "mail.example", false);
        c.spoil(bad);
        CRemoteMailAccounts store;
        EXPECT_FALSE(store.Add(bad)) << c.what;
        EXPECT_EQ(store.GetCount(), 0u) << c.what;

        // A file written elsewhere (or an edit in place) still cannot put it
        // into the uploaded text; the usable mailbox next to it still goes.
        ASSERT_TRUE(store.Add(Mailbox(true, "crew", "mail.example", false)));
        // Assigning through GetItem skips the check in Add, so only the filtering done while the
        // lines are built keeps this mailbox out.
        store.GetItem(0) = bad;
        ASSERT_TRUE(store.Add(Mailbox(true, "mate", "mail.example", true)));
        ASSERT_TRUE(store.Save(true, false, false, 10));
        // (A NUL does not survive the store's text form; what is read back
        // is a plain name again.)
        const std::string text = fileutil::ToUtf8(store.BuildFetchConfig());
        EXPECT_TRUE(text.ends_with("password \"pa ss\\\"word\" to mate@boat.example ssl\n")) << c.what << text;
        EXPECT_EQ(text.find("evil"), std::string::npos) << c.what;
        EXPECT_EQ(text.find('\r'), std::string::npos) << c.what;
        EXPECT_EQ(text.find('\0'), std::string::npos) << c.what;
        // Every line must begin with poll, so no spoiled value started a line of its own.
        for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
            EXPECT_EQ(text.compare(at, 5, "poll "), 0) << c.what << text;
    }
}
