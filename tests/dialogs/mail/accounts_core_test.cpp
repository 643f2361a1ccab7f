/*
 * Tests the account editor's core logic against the seeded users and passwords files. It covers
 * the checks on a typed entry, adding and deleting users, and looking up and setting passwords.
 * Each fixture test starts from mailseed::Reset. It then drives one CAccountsCore through Load and
 * the call under test, and reads the files back to see what reached disk. The tests treat
 * CheckEntry's returned message as the verdict: an empty string means accepted, and anything else
 * starts with the reason for refusing.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileutil.h"
#include "dialogs/mail/accounts_core.h"
#include "dialogs/mail/mailseed.h"
#include "mailservice/subaccounts.h"
#include "settings/init.h"

namespace fs = std::filesystem;

namespace {

// Joins the names with a trailing ';' after each one, so an empty list gives "" and one name gives
// "alice;".
std::string Join(const std::vector<wxString>& v)
{
    std::string out;
    for (const wxString& s : v)
        out += fileutil::ToUtf8(s) + ";";
    return out;
}

// Returns the whole raw users file, so a test can compare every line, including the Count key and
// any entries kept past it.
std::string UsersFile() { return testenv::ReadText(testenv::DataDir() + "/users.ini"); }

// Builds a new CInit on each call instead of reusing one, so each check sees the passwords as they
// stand after the preceding step.
std::optional<wxString> PasswordOf(const char* user)
{
    CInit init;
    return init.GetPassword(user);
}

// Resets the seeded data before each test, so one test's added or deleted users never leak into
// the next.
class AccountsCore : public ::testing::Test {
protected:
    void SetUp() override { mailseed::Reset(); }
};

} // namespace

TEST(UserEditor, ChecksInTheirOrder)
{
    using Entry = CAccountsCore::Entry;
    struct Case {
        Entry entry;
        const char* message; // "" accepted
        const char* name;    // the name handed back
    } cases[] = {
        {{"Carol", "", "secret1", "secret1", "", false, false}, "", "carol"},
        {{"Dan@Boat.example", "", "secret1", "secret1", "", false, false}, "", "dan"},
        {{"abc", "", "123456", "123456", "", false, false}, "", "abc"},
        {{"ab", "", "12345", "x", "", false, false}, "Username must be 3 characters or longer.", nullptr},
        {{"ab@cdef", "", "secret1", "secret1", "", false, false}, "Username must be 3 characters or longer.", nullptr},
        {{"abc", "", "12345", "12345", "", false, false}, "Passwords must be 6 characters or longer.", nullptr},
        {{"abc", "", "secret1", "secret2", "", false, false}, "Passwords do not match", nullptr},
        {{"bob+crew", "", "secret1", "secret1", "", false, false}, "A user name cannot hold", nullptr},
        {{"a=b[c]", "", "secret1", "secret1", "", false, false}, "A user name cannot hold", nullptr},
        {{"../x", "", "secret1", "secret1", "", false, false}, "A user name cannot hold", nullptr},
        // The data folder's own entries are no mailbox names.
        {{"tmp", "", "secret1", "secret1", "", false, false}, "The user name tmp is the name of one", nullptr},
        {{"OutBox", "", "secret1", "secret1", "", false, false}, "The user name OutBox is the name of one", nullptr},
        {{"REFUSED", "", "secret1", "secret1", "", false, false}, "The user name REFUSED is the name of one", nullptr},
        {{"passwords.ini", "", "secret1", "secret1", "", false, false}, "The user name passwords.ini is", nullptr},
        {{"fetchmail.dat", "", "secret1", "secret1", "", false, false}, "The user name fetchmail.dat is", nullptr},
        {{"Profile.DEzaz", "", "secret1", "secret1", "", false, false}, "The user name Profile.DEzaz is", nullptr},
        // Where an answer by mail is kept that was taken only in part.
        {{"Snapshot-From-Mail.ini", "", "secret1", "secret1", "", false, false},
         "The user name Snapshot-From-Mail.ini is",
         nullptr},
        {{"snapshot-from-support.ini", "", "secret1", "secret1", "", false, false},
         "The user name snapshot-from-support.ini is",
         nullptr},
        // Change mode: the old password must match exactly, the name stays as listed.
        {{"Alice", "ALICEPW1", "secret1", "secret1", "alicepw1", true, true}, "Invalid password entered", nullptr},
        {{"Alice", "alicepw1", "secret1", "secret2", "alicepw1", true, true}, "Passwords do not match", nullptr},
        {{"Alice", "alicepw1", "secret1", "secret1", "alicepw1", true, true}, "", "Alice"},
        // A listed user without a password: a new one, no old one asked.
        {{"Alice", "", "secret1", "secret1", "", false, true}, "", "Alice"},
    };
    // A refusal is matched only on its opening words, so the rest of the message can name the user
    // or the file without breaking the test.
    for (Case& c : cases) {
        const std::string typed = fileutil::ToUtf8(c.entry.userName);
        const wxString message = CAccountsCore::CheckEntry(c.entry);
        // An accepted entry must also carry the rewritten name back in entry.userName, because
        // CheckEntry changes the entry in place.
        if (*c.message == 0) {
            EXPECT_TRUE(message.empty()) << typed << ": " << message;
            EXPECT_EQ(c.entry.userName, c.name) << typed;
        } else {
            EXPECT_TRUE(message.StartsWith(c.message)) << typed << ": " << message;
        }
    }
}

// The seed starts with bob as the main identity and alice as the only listed user.
TEST_F(AccountsCore, AddWritesBothFilesAtOnceAndRefusesTakenNames)
{
    CAccountsCore core;
    core.Load();
    EXPECT_EQ(core.MainIdentity(), "bob");
    EXPECT_EQ(Join(core.ListedUsers()), "alice;");

    EXPECT_EQ(core.Add("carol", "carolpw1"), "");
    EXPECT_EQ(Join(core.ListedUsers()), "alice;carol;");
    EXPECT_EQ(UsersFile(), "[User]\nCount=4\nUser0=Postmaster\nUser1=bob\nUser2=alice\nUser3=carol\n");
    EXPECT_EQ(PasswordOf("carol"), wxString("carolpw1"));

    // A name already taken is refused whatever its case. Here "CAROL" clashes with carol and "Bob"
    // clashes with the main identity, and a refused add leaves carol's password as it was.
    EXPECT_EQ(core.Add("CAROL", "otherpw1"), "Username must be unique.");
    EXPECT_EQ(core.Add("Bob", "otherpw1"),
              "The main identity user already exists. Use the options->settings menu to change its properties.");
    EXPECT_EQ(PasswordOf("carol"), wxString("carolpw1"));

    // A password that would break the passwords file is not stored.
    EXPECT_FALSE(core.Add("dave", "two\nlines").empty());
    EXPECT_EQ(Join(core.ListedUsers()), "alice;carol;");
}

// Sub-accounts are seeded for alice, bob and an unknown owner, to show that only the deleted
// user's sub-accounts go.
TEST_F(AccountsCore, DeleteRemovesNamePasswordAndOnlyThatUsersSubAccounts)
{
    CSubAccounts seed;
    seed.Add("alice", "cook", "cookpass");
    seed.Add("bob", "crew1", "crewpass1");
    seed.Add("ghost", "x", "orphanpw"); // not this dialog's business
    ASSERT_TRUE(seed.Save());
    testenv::WriteText(testenv::DataDir() + "/alice/inbox.Mail", "Subject: x\n\nbody\n");

    CAccountsCore core;
    core.Load();
    EXPECT_FALSE(core.Delete("bob")) << "the gateway account is not listed";
    ASSERT_TRUE(core.Delete("alice"));
    EXPECT_EQ(Join(core.ListedUsers()), "");
    // The stale User2 line stays in the file; Count=2 alone decides how many entries are read.
    EXPECT_EQ(UsersFile(), "[User]\nCount=2\nUser0=Postmaster\nUser1=bob\nUser2=alice\n")
        << "the count ends the list; Postmaster stays";
    EXPECT_FALSE(PasswordOf("alice").has_value());
    EXPECT_EQ(PasswordOf("bob"), wxString("bobpass1"));

    CSubAccounts after;
    after.Load();
    EXPECT_FALSE(after.Exists("alice+cook"));
    EXPECT_TRUE(after.Exists("bob+crew1"));
    EXPECT_TRUE(after.Exists("ghost+x"));
    EXPECT_TRUE(fs::exists(testenv::DataDir() + "/alice/inbox.Mail")) << "the mailbox stays";
}

TEST_F(AccountsCore, UsersWithoutPasswordEntryCanBeDeletedAndGetOne)
{
    // This seed has no Postmaster and no password entry for Eve, so it covers a listed user with
    // nothing stored.
    mailseed::Reset("[User]\nCount=2\nUser0=bob\nUser1=Eve\n", "[Passwords]\nbob=bobpass1\n");
    CAccountsCore core;
    core.Load();
    wxString pw = "untouched";
    EXPECT_EQ(core.LookupPassword("Eve", pw), CAccountsCore::Stored::NoEntry);
    EXPECT_EQ(core.SetPassword("Eve", "evepass1"), "");
    EXPECT_EQ(core.LookupPassword("Eve", pw), CAccountsCore::Stored::Password);
    EXPECT_EQ(pw, "evepass1");
    ASSERT_TRUE(core.Delete("Eve"));
    EXPECT_EQ(UsersFile(), "[User]\nCount=1\nUser0=bob\nUser1=Eve\n") << "no Postmaster was there, none is added";

    // "zed=" exists but holds no value, and LookupPassword reports it as Empty, apart from NoEntry
    // for a missing key.
    testenv::WriteText(testenv::DataDir() + "/passwords.ini", "[Passwords]\nbob=bobpass1\nzed=\n");
    EXPECT_EQ(core.LookupPassword("zed", pw), CAccountsCore::Stored::Empty);
}
