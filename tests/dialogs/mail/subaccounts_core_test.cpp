/*
 * Exercises CSubAccountsCore, the model behind the sub-account manager, against a real store file
 * and real mailbox folders in the test data folder. The fixture resets the data folder, stores
 * bob's crew1 and alice's cook, and puts a mail into crew1's mailbox. Each test opens a core,
 * changes its rows, and then checks two things: that nothing reaches the disk before Save, and
 * what Save does with the store and the folders. The disk side is read through a separate
 * CSubAccounts load and the file system. The core's rows are only the primary user's, while store
 * keys take the form user+sub.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fileutil.h"
#include "dialogs/mail/mailseed.h"
#include "dialogs/mail/subaccounts_core.h"
#include "mailservice/subaccounts.h"

namespace fs = std::filesystem;

namespace {

// Converts a UTF-8 std::string to wxString for the core's calls.
wxString W(const std::string& s) { return fileutil::FromUtf8(s); }

// "name:password;" for every row, in list order.
std::string RowsOf(const CSubAccountsCore& core)
{
    std::string out;
    for (const auto& row : core.Rows())
        out += fileutil::ToUtf8(row.name) + ":" + fileutil::ToUtf8(row.password) + ";";
    return out;
}

// The store as the file holds it.
bool OnDisk(const char* key)
{
    // A separate CSubAccounts reads the file, so it sees only what a Save wrote, not the core's
    // unsaved copy.
    CSubAccounts store;
    store.Load();
    return store.Exists(key);
}

class SubAccountsCore : public ::testing::Test {
protected:
    // Also called again inside tests, to put crew1 and its mail back after a step removed them.
    void SetUp() override
    {
        mailseed::Reset();
        CSubAccounts seed;
        seed.Add("bob", "crew1", "crewpass1");
        seed.Add("alice", "cook", "cookpass");
        ASSERT_TRUE(seed.Save());
        // Mail already waiting in crew1's mailbox.
        testenv::WriteText(mailseed::Mailbox("bob", "crew1") + "/old.Mail", "Subject: kept\n\nhello\n");
    }
};

} // namespace

// CheckEntry cuts the name at "@" and lowers its case in place. It then refuses a name under 3
// characters, a password under 6, and names starting with "." or holding "/". For "ab@cdef" with
// password "1", the name is cut to "ab", so the name message comes first although the password is
// also short.
TEST(SubAccountsEditor, ChecksAndNormalisesTheEntry)
{
    struct Case {
        const char* name;
        const char* password;
        const char* message; // "" accepted
        const char* result;  // the name handed back
    } cases[] = {
        {"Crew2@Boat.example", "secret12", "", "crew2"},
        {"abc", "123456", "", "abc"},
        {"A b+C", "Pass Word", "", "a b+c"}, // blanks and "+" pass; the password keeps its case
        {"ab", "secret12", "Username must be 3 characters or longer.", nullptr},
        {"ab@cdef", "1", "Username must be 3 characters or longer.", nullptr}, // cut first; the name rule wins
        {"@abc", "secret12", "Username must be 3 characters or longer.", nullptr},
        {"abc", "12345", "Passwords must be 6 characters or longer.", nullptr},
        {".hidden", "secret12", "A sub account name cannot begin", nullptr},
        {"../../etc", "secret12", "A sub account name cannot begin", nullptr},
        {"a/bc", "secret12", "A sub account name cannot begin", nullptr},
    };
    for (const Case& c : cases) {
        wxString name = c.name;
        const wxString message = CSubAccountsCore::CheckEntry(name, c.password);
        // An empty expected message marks an accepted entry, whose normalised name is then
        // compared.
        if (*c.message == 0) {
            EXPECT_TRUE(message.empty()) << c.name << ": " << message;
            EXPECT_EQ(name, c.result) << c.name;
        } else {
            EXPECT_TRUE(message.StartsWith(c.message)) << c.name << ": " << message;
        }
    }
}

// Each line is split at commas into name and password, with quotes and blanks dropped and anything
// after a second comma ignored, so a quoted "x,y" gives just x. Lines without a comma, and names
// the editor's rules refuse, are skipped and counted, while empty lines are not counted. Short
// passwords such as pw3 are taken. A name already present, in any case, stops the import at that
// line: rows before it stay and later ones are not imported. Rows come back sorted by name.
TEST(SubAccountsEditor, CsvImport)
{
    struct Case {
        const char* csv;
        const char* rows;    // bob's sub-accounts afterwards
        const char* message; // start of the message, "" none
    } cases[] = {
        {"\"anna\",\"pw one\"\r\n\"ben\",\"x,y\"\n", "anna:pwone;ben:x;crew1:crewpass1;", ""},
        {"name,password\ncarl,pw3", "carl:pw3;crew1:crewpass1;name:password;", ""}, // a heading is a line like any
        {"a b, c d\nnocomma\n\n", "ab:cd;crew1:crewpass1;", "1 sub accounts imported. 1 lines were skipped"},
        {"..,pw\n.x,pw\ngood,pw\n", "crew1:crewpass1;good:pw;", "1 sub accounts imported. 2 lines were skipped"},
        {"dan,pw\nCREW1,other\neve,pw\n", "crew1:crewpass1;dan:pw;",
         "The import stopped at line 2: that sub account already exists. 1 sub accounts"},
    };
    for (const Case& c : cases) {
        mailseed::Reset();
        CSubAccounts seed;
        seed.Add("bob", "crew1", "crewpass1");
        ASSERT_TRUE(seed.Save());
        CSubAccountsCore core;
        core.Open();
        const std::string path = testenv::WriteText(testenv::Home() + "/import.csv", c.csv);
        wxString message;
        core.Import(W(path), message);
        EXPECT_EQ(RowsOf(core), c.rows) << c.csv;
        if (*c.message == 0)
            EXPECT_TRUE(message.empty()) << c.csv << ": " << message;
        else
            EXPECT_TRUE(message.StartsWith(c.message)) << c.csv << ": " << message;
        // Import changes only the core's rows; the file gets bob+dan only through a Save.
        EXPECT_FALSE(OnDisk("bob+dan")) << "nothing reaches the file before OK";
    }
    CSubAccountsCore core;
    core.Open();
    wxString message;
    // A file that cannot be read returns false, with a message naming it.
    EXPECT_FALSE(core.Import(W(testenv::Home() + "/missing.csv"), message));
    EXPECT_TRUE(message.StartsWith("Could not read ")) << message;
}

// Delete with the remove-mail option queues crew1's folder. What happens to the folder is decided
// only when Save runs, whose argument stands for the user's answer about removing the mail.
TEST_F(SubAccountsCore, DeleteWithMailIsDoneOnlyBySaveAndTheFoldersOnlyWhenConfirmed)
{
    const std::string crew1 = mailseed::Mailbox("bob", "crew1");
    {
        CSubAccountsCore cancelled;
        cancelled.Open();
        ASSERT_TRUE(cancelled.Delete("crew1", true));
        EXPECT_TRUE(cancelled.HasDeleted());
        EXPECT_TRUE(cancelled.HasQueuedFolders());
        EXPECT_EQ(RowsOf(cancelled), "");
    } // Cancel: the copy goes unsaved
    // Destroying a core without Save stands for Cancel, leaving both the store entry and the mail.
    EXPECT_TRUE(OnDisk("bob+crew1"));
    EXPECT_TRUE(fs::exists(crew1 + "/old.Mail"));

    {
        CSubAccountsCore answeredNo;
        answeredNo.Open();
        answeredNo.Delete("crew1", true);
        // Save(false) drops the entry from the store but keeps the queued folder on disk.
        ASSERT_TRUE(answeredNo.Save(false));
    }
    EXPECT_FALSE(OnDisk("bob+crew1"));
    EXPECT_TRUE(OnDisk("alice+cook"));
    EXPECT_TRUE(fs::exists(crew1 + "/old.Mail")) << "No keeps the mailbox";

    // Restores the store entry and the mail for the next step.
    SetUp();
    {
        CSubAccountsCore confirmed;
        confirmed.Open();
        confirmed.Delete("crew1", true);
        // Save(true) removes the sub-account's folder but not bob's own folder above it.
        ASSERT_TRUE(confirmed.Save(true));
    }
    EXPECT_FALSE(OnDisk("bob+crew1"));
    EXPECT_FALSE(fs::exists(crew1));
    EXPECT_TRUE(mailseed::IsFolder(testenv::DataDir() + "/bob"));

    // Without the remove-mail option nothing is queued.
    SetUp();
    {
        CSubAccountsCore keep;
        keep.Open();
        // DeleteAll(false) removes the rows without queuing folders, so even Save(true) leaves the
        // mail.
        keep.DeleteAll(false);
        EXPECT_FALSE(keep.HasQueuedFolders());
        ASSERT_TRUE(keep.Save(true));
    }
    EXPECT_FALSE(OnDisk("bob+crew1"));
    EXPECT_TRUE(fs::exists(crew1 + "/old.Mail"));
}

// Edit checks the new name before changing anything and moves the mailbox folder only at Save. If
// a folder of the new name already exists, the store is still renamed but neither folder moves.
TEST_F(SubAccountsCore, EditRenamesTheMailboxAtSaveAndNeverLosesTheSubAccount)
{
    const std::string crew1 = mailseed::Mailbox("bob", "crew1");
    CSubAccountsCore core;
    core.Open();
    core.Add("taken", "takenpw1");

    // A taken name is refused before anything changes.
    EXPECT_EQ(core.Edit("crew1", "taken", "newpass1"), CSubAccountsCore::Result::Exists);
    // The refused Edit left both rows as they were.
    EXPECT_EQ(RowsOf(core), "crew1:crewpass1;taken:takenpw1;");

    // Same name, new password, remove-mail irrelevant: the mailbox stays.
    ASSERT_EQ(core.Edit("crew1", "crew1", "newpass1"), CSubAccountsCore::Result::Ok);
    EXPECT_FALSE(core.HasQueuedFolders());
    ASSERT_EQ(core.Edit("crew1", "deck", "newpass2"), CSubAccountsCore::Result::Ok);
    // The row is renamed at once and the rows stay sorted by name.
    EXPECT_EQ(RowsOf(core), "deck:newpass2;taken:takenpw1;");
    EXPECT_TRUE(fs::exists(crew1 + "/old.Mail")) << "nothing moves before OK";

    ASSERT_TRUE(core.Save(true));
    EXPECT_FALSE(OnDisk("bob+crew1"));
    EXPECT_TRUE(OnDisk("bob+deck"));
    EXPECT_FALSE(fs::exists(crew1));
    EXPECT_TRUE(fs::exists(mailseed::Mailbox("bob", "deck") + "/old.Mail"));

    // A rename never goes over an existing folder.
    testenv::WriteText(mailseed::Mailbox("bob", "mast") + "/other.Mail", "x\n");
    CSubAccountsCore again;
    again.Open();
    // Edit still reports Ok; the clash is met at Save by leaving both folders alone.
    ASSERT_EQ(again.Edit("deck", "mast", "newpass3"), CSubAccountsCore::Result::Ok);
    ASSERT_TRUE(again.Save(true));
    EXPECT_TRUE(fs::exists(mailseed::Mailbox("bob", "deck") + "/old.Mail"));
    EXPECT_TRUE(fs::exists(mailseed::Mailbox("bob", "mast") + "/other.Mail"));
}

// Save drops entries whose primary user the users file does not list, but only when that file
// exists.
TEST_F(SubAccountsCore, OrphansArePurgedOnlyWhenTheUsersFileListsUsers)
{
    CSubAccounts seed;
    seed.Load();
    seed.Add("gone", "crew", "pw");
    ASSERT_TRUE(seed.Save());

    // Without users.ini no entry counts as an orphan.
    fs::remove(testenv::DataDir() + "/users.ini");
    {
        CSubAccountsCore core;
        core.Open();
        ASSERT_TRUE(core.Save(true));
    }
    EXPECT_TRUE(OnDisk("gone+crew"));
    EXPECT_TRUE(OnDisk("bob+crew1"));

    // Now gone is not listed, so the next Save drops gone+crew while alice+cook survives.
    testenv::WriteText(testenv::DataDir() + "/users.ini", "[User]\nCount=2\nUser0=bob\nUser1=alice\n");
    CSubAccountsCore core;
    core.Open();
    // The primary user is the gateway account, and the hint shows the sub-account address form on
    // the mail domain.
    EXPECT_EQ(core.PrimaryUser(), "bob");
    EXPECT_EQ(core.AddressHint(), "+user@boat.example");
    // Only the primary user's sub-accounts appear as rows.
    EXPECT_EQ(RowsOf(core), "crew1:crewpass1;");
    ASSERT_TRUE(core.Save(true));
    EXPECT_FALSE(OnDisk("gone+crew"));
    EXPECT_TRUE(OnDisk("alice+cook"));
}

// A Save that cannot write the store also leaves the queued folder untouched.
TEST_F(SubAccountsCore, AFailedSaveChangesNothing)
{
    CSubAccountsCore core;
    core.Open();
    core.Delete("crew1", true);
    // A folder in the place of the file: the store cannot be replaced.
    fs::remove(CSubAccounts::DataFilePath().utf8_string());
    fs::create_directory(CSubAccounts::DataFilePath().utf8_string());
    EXPECT_FALSE(core.Save(true));
    EXPECT_TRUE(fs::exists(mailseed::Mailbox("bob", "crew1") + "/old.Mail"));
}

// CreateWelcomeFile makes a new file readable and writable by its owner only (0600). For an
// existing file it returns false and leaves the contents as they are.
TEST_F(SubAccountsCore, WelcomeFileIsCreatedOwnerOnlyAndNeverReplaced)
{
    const std::string path = testenv::Home() + "/Welcome.txt";
    fs::remove(path);
    ASSERT_TRUE(CSubAccountsCore::CreateWelcomeFile(W(path)));
    EXPECT_EQ(mailseed::ModeOf(path), 0600);
    testenv::WriteText(path, "Hello\n");
    EXPECT_FALSE(CSubAccountsCore::CreateWelcomeFile(W(path)));
    EXPECT_EQ(testenv::ReadText(path), "Hello\n");

    // Add writes the welcome mail at once, also when the manager is
    // cancelled afterwards; an existing name gets none.
    CSubAccountsCore core;
    core.Open();
    core.m_welcomeFile = W(path);
    // Add writes the welcome mail into the new mailbox as soon as it succeeds.
    ASSERT_EQ(core.Add("crew2", "secret12"), CSubAccountsCore::Result::Ok);
    // The name check ignores case, so CREW2 clashes with crew2 and writes no second mail; the
    // mailbox holds one file.
    EXPECT_EQ(core.Add("CREW2", "secret12"), CSubAccountsCore::Result::Exists);
    EXPECT_EQ(testenv::ListFiles(mailseed::Mailbox("bob", "crew2")).size(), 1u);
}
