/*
 * Exercises CSubAccounts, a store of sub-account passwords keyed "primary+sub", against a per-test
 * data folder supplied by testenv. The store saves to and loads from one binary file, and Python
 * helper scripts write that file by hand or decode it, so the format is checked from outside the
 * class. Further tests cover name validation, dropping keys whose primary user is unknown,
 * creating mailbox folders with fixed modes, and delivering broadcast and welcome mail. They also
 * cover CSV import and mail removal, which waits for Save and must never follow symbolic links.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "base/fileutil.h"
#include "mailservice/subaccounts.h"
#include "settings/init.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

std::string U8(const wxString& s) { return fileutil::ToUtf8(s); }
wxString W(const std::string& s) { return fileutil::FromUtf8(s); }
std::string Data() { return testenv::DataDir(); }
// The file that Save writes and Load reads; the Python helpers are pointed at the same path.
std::string SubFile() { return Data() + "/xsubacc.dat"; }

// Returns only the permission bits, or -1 when stat fails, so a missing path never matches an
// octal mode such as 0600.
int ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Writes the ini through testenv, then registers each name with password "pw", so that Load and
// GetPrimaryUser can recognise these primaries.
void SeedUsers(std::initializer_list<const char*> users)
{
    testenv::SeedPelmoIni();
    CInit init;
    for (const char* u : users)
        init.AddUser(u, "pw");
}

// Writes "xsubacc.dat" with Python's struct: the pairs given as JSON.
void WriteByHand(const std::string& pairsJson, const std::string& count = "-", int cut = 0)
{
    // count and cut reach the script as text; the first test uses count to claim more pairs than
    // the file holds and cut to end the file inside its pairs.
    auto r =
        testenv::Python("mailservice/subacc_archive.py", {"write", SubFile(), pairsJson, count, std::to_string(cut)});
    // A fatal assertion inside a void helper returns only from the helper, so the calling test
    // keeps running after a failure here.
    ASSERT_EQ(r.status, 0);
}

// Joins the entries in the order given, each followed by ";"; the order comes from the std::map
// that callers fill, e.g. {"ab=pw1","last=pwlast"} gives "ab=pw1;last=pwlast;".
std::string Sorted(const std::vector<std::string>& v)
{
    std::string out;
    for (const auto& s : v)
        out += s + ";";
    return out;
}

// Prefixes each listed file name with the folder, so results can be passed straight to ModeOf or
// the Python scripts.
std::vector<std::string> MailFilesIn(const std::string& folder)
{
    std::vector<std::string> out;
    for (const auto& f : testenv::ListFiles(folder))
        out.push_back(folder + "/" + f);
    return out;
}

} // namespace

TEST(SubAccounts, FileWrittenIsReadByStructAndHandWrittenFileLoads)
{
    CSubAccounts store;
    ASSERT_TRUE(store.Add("Bob", "Crew1", "secret1"));
    ASSERT_TRUE(store.Add("bob", "deck", "pw two"));
    ASSERT_TRUE(store.Add("alice", "cook", "x"));
    ASSERT_TRUE(store.Save());
    // Save must leave the file readable by its owner only and leave no temporary file behind in
    // the data folder.
    EXPECT_EQ(ModeOf(SubFile()), 0600);
    EXPECT_TRUE(testenv::NoTempFiles(testenv::DataDir()));

    auto r = testenv::Python("mailservice/subacc_archive.py", {"read", SubFile()});
    ASSERT_EQ(r.status, 0) << r.out;
    // The decoded pairs show that keys are stored in lower case ("Bob","Crew1" becomes
    // "bob+crew1") and written in key order.
    EXPECT_EQ(r.out,
              "{\"head\": \"0000000000000001\", \"pairs\": [[\"alice+cook\", \"x\"], "
              "[\"bob+crew1\", \"secret1\"], [\"bob+deck\", \"pw two\"]]}\n");

    // A file written by hand: a later pair with the same key wins.
    WriteByHand(R"([["ann+a", "1"], ["ann+b", "2"], ["ann+a", "3"]])");
    CSubAccounts loaded;
    ASSERT_TRUE(loaded.Load());
    wxString pw;
    ASSERT_TRUE(loaded.GetPassword("ann+a", pw));
    EXPECT_EQ(pw, "3");
    EXPECT_TRUE(loaded.Exists("ann+b"));
    EXPECT_FALSE(loaded.Exists("bob+crew1")); // loading empties the map first

    // Zero pairs: an empty store and true. A file that ends inside its
    // pairs: the pairs read and false. A count far beyond the file: false,
    // quickly. A missing file: false and empty.
    WriteByHand("[]");
    EXPECT_TRUE(loaded.Load());
    EXPECT_FALSE(loaded.Exists("ann+a"));
    // Cutting the file leaves the first pair whole and the second one broken, so Load keeps
    // "ann+a", drops "ann+b" and reports false.
    WriteByHand(R"([["ann+a", "1"], ["ann+b", "2"]])", "-", 3);
    EXPECT_FALSE(loaded.Load());
    EXPECT_TRUE(loaded.Exists("ann+a"));
    EXPECT_FALSE(loaded.Exists("ann+b"));
    // Only one pair follows a count of 4000000000; Load must stop at the end of the data and
    // report failure rather than try to read that many.
    WriteByHand(R"([["ann+a", "1"]])", "4000000000");
    EXPECT_FALSE(loaded.Load());
    EXPECT_TRUE(loaded.Exists("ann+a"));
    // With the file gone, Load fails and leaves the store empty.
    fs::remove(SubFile());
    EXPECT_FALSE(loaded.Load());
    EXPECT_FALSE(loaded.Exists("ann+a"));
}

TEST(SubAccounts, KeysPasswordsAndLookups)
{
    CSubAccounts store;
    ASSERT_TRUE(store.Add("Bob", "Crew1", "one"));
    EXPECT_TRUE(store.Exists("bob+crew1"));
    EXPECT_FALSE(store.Exists("Bob+Crew1")); // keys are looked up as given
    // The second Add lowercases to the same key as the first, so it is refused and the password
    // "one" is kept.
    EXPECT_FALSE(store.Add("bob", "crew1", "other"));
    wxString pw = "untouched";
    ASSERT_TRUE(store.GetPassword("bob+crew1", pw));
    EXPECT_EQ(pw, "one");

    // An empty password counts as absent; a later Add may set it.
    ASSERT_TRUE(store.Add("bob", "later", ""));
    EXPECT_FALSE(store.Exists("bob+later"));
    pw = "untouched";
    // On a miss GetPassword leaves its output argument as it was.
    EXPECT_FALSE(store.GetPassword("bob+later", pw));
    EXPECT_EQ(pw, "untouched");
    ASSERT_TRUE(store.Add("bob", "later", "set"));
    EXPECT_TRUE(store.Exists("bob+later"));

    // Looking up an unknown key enters nothing.
    EXPECT_FALSE(store.Exists("bob+ghost"));
    std::map<wxString, wxString> subs;
    // Only sub-accounts whose primary is exactly "bob" are returned, keyed by the sub name alone;
    // "bobby" would not match.
    store.GetSubAccounts("bob", subs);
    EXPECT_EQ(subs.size(), 2u);
    EXPECT_EQ(subs["crew1"], "one");
    store.GetSubAccounts("Bob", subs); // a primary name with capitals finds them too
    EXPECT_EQ(subs.size(), 2u);
    // The map is empty afterwards although it held two entries, so GetSubAccounts clears it before
    // filling, and "bo" does not match "bob" as a prefix.
    store.GetSubAccounts("bo", subs);
    EXPECT_TRUE(subs.empty());

    // Names that cannot be folder names are refused.
    for (const char* bad : {"", "../../x", "..", ".", ".hidden", "a/b", "a\\b", "tab\there"}) {
        EXPECT_FALSE(store.Add("bob", bad, "pw")) << bad;
        EXPECT_FALSE(store.Add(bad, "crew", "pw")) << bad;
    }
    // The explicit length of 8 keeps the embedded NUL and the "../x" after it inside the string.
    EXPECT_FALSE(store.Add("bob", wxString("nul\0../x", 8), "pw"));
    EXPECT_FALSE(store.Add("a+b", "crew", "pw"));
}

TEST(SubAccounts, OrphansAndPrimaryUsers)
{
    SeedUsers({"alice", "Bob"});
    // Only "alice+x" and "bob+y" have a seeded primary; the keys for carol, the key without '+',
    // the empty primary and "=+=+w" are all dropped on load.
    WriteByHand(R"([["alice+x", "1"], ["bob+y", "2"], ["carol+z", "3"], ["nopluskey", "4"],
                   ["+orphan", "5"], ["=+=+w", "6"]])");
    CSubAccounts store;
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(store.GetCount(), 2u);
    EXPECT_TRUE(store.Exists("alice+x"));
    EXPECT_TRUE(store.Exists("bob+y")); // the user Bob owns the lower-case key
    EXPECT_FALSE(store.Exists("carol+z"));
    EXPECT_FALSE(store.Exists("nopluskey"));
    EXPECT_FALSE(store.Exists("+orphan"));

    wxString primary;
    // The primary comes back lower case although the user was seeded as "Bob".
    EXPECT_TRUE(CSubAccounts::GetPrimaryUser("bob+Crew1", primary));
    EXPECT_EQ(primary, "bob");
    // A bare user name without '+' is accepted when it matches a seeded user, whatever its case.
    EXPECT_TRUE(CSubAccounts::GetPrimaryUser("ALICE", primary));
    EXPECT_FALSE(CSubAccounts::GetPrimaryUser("+x", primary));
    EXPECT_FALSE(CSubAccounts::GetPrimaryUser("carol+z", primary));
    EXPECT_FALSE(CSubAccounts::GetPrimaryUser("Postmaster", primary));
}

TEST(SubAccounts, MailboxFolders)
{
    const std::string d = Data();
    // Both folder levels are lowercased, created with mode 0700, and returned with a trailing
    // slash.
    EXPECT_EQ(U8(CSubAccounts::GetMailDir("Anna+Crew")), d + "/anna/crew/");
    EXPECT_EQ(ModeOf(d + "/anna"), 0700);
    EXPECT_EQ(ModeOf(d + "/anna/crew"), 0700);
    // Only the first '+' splits the key, so "crew+deck" stays a single folder name.
    EXPECT_EQ(U8(CSubAccounts::GetMailDir(W(d + "/"), "anna+crew+deck")), d + "/anna/crew+deck/");
    EXPECT_EQ(U8(CSubAccounts::GetMailDir("BOB")), d + "/bob/");
    // The wxFileName overload returns a directory whose GetPath has no trailing separator.
    wxFileName fn = CSubAccounts::GetMailDir(wxFileName::DirName(W(d)), "anna+crew");
    EXPECT_EQ(U8(fn.GetPath()), d + "/anna/crew");

    fs::create_directories(testenv::Home() + "/outside");
    fs::create_directory_symlink(testenv::Home() + "/outside", d + "/linked");
    // Each of these names is refused with an empty result, including names that pass through the
    // link in the data folder, and nothing is created outside it.
    for (const char* bad : {"", "+x", "anna+", "..", "../x", "anna+../x", "anna+.x", "linked", "linked+sub", "a/b"})
        EXPECT_EQ(CSubAccounts::GetMailDir(bad), "") << bad;
    EXPECT_TRUE(fs::is_empty(testenv::Home() + "/outside"));
}

TEST(SubAccounts, BroadcastAndWelcomeLandInEachMailbox)
{
    CSubAccounts store;
    for (const char* sub : {"deck", "galley", "Engine"})
        ASSERT_TRUE(store.Add("bob", sub, "pw"));
    ASSERT_TRUE(store.Add("bobby", "other", "pw"));

    // A primary without sub-accounts gets no mail and no folder.
    store.Broadcast("nobody", "example.com", "Ignored", "x");
    store.Broadcast("bob", "example.com", "Hello crew", "Line one\nLine two");
    std::vector<std::string> files;
    // "Engine" was added with a capital but its mail lands in "engine".
    for (const char* sub : {"deck", "galley", "engine"}) {
        auto here = MailFilesIn(Data() + "/bob/" + sub);
        ASSERT_EQ(here.size(), 1u) << sub;
        EXPECT_TRUE(here[0].ends_with(".Mail"));
        EXPECT_EQ(ModeOf(here[0]), 0600);
        files.push_back(here[0]);
    }
    EXPECT_FALSE(testenv::Exists(Data() + "/bobby"));
    EXPECT_FALSE(testenv::Exists(Data() + "/nobody"));
    // Distinct names even within one second.
    std::set<std::string> names;
    for (const auto& f : files)
        names.insert(fs::path(f).filename().string());
    EXPECT_EQ(names.size(), 3u);

    auto r = testenv::Python("mailservice/mailcheck.py", files);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string common = "\"from\": \"bob@example.com\", ";
    const std::string rest = "\"subject\": \"Hello crew\", \"mailer\": \"Pelmo\", \"date_ok\": true, "
                             "\"body\": \"Line one\\nLine two\\n\"}";
    // Each message is from primary@domain and addressed to primary+sub@domain; its body gains a
    // final "\n"; the entries follow the order of files.
    EXPECT_EQ(r.out,
              "[{" + common + "\"to\": \"bob+deck@example.com\", " + rest + ", {" + common +
                  "\"to\": \"bob+galley@example.com\", " + rest + ", {" + common +
                  "\"to\": \"bob+engine@example.com\", " + rest + "]\n");

    // Welcome: each line followed by "\n" (the last one too, though the
    // file has no final line end), then the extra "\n".
    const std::string welcome = testenv::WriteText(testenv::Home() + "/Welcome.txt", "Welcome aboard\r\nRules:\rnone");
    // "newbie" was never added, yet its folder is created for the welcome mail.
    ASSERT_TRUE(store.SendWelcome("bob", "example.com", "newbie", "Welcome", W(welcome)));
    auto here = MailFilesIn(Data() + "/bob/newbie");
    ASSERT_EQ(here.size(), 1u);
    r = testenv::Python("mailservice/mailcheck.py", here);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("\"to\": \"bob+newbie@example.com\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"body\": \"Welcome aboard\\nRules:\\nnone\\n\\n\""), std::string::npos) << r.out;
    // An empty path or a missing file returns false and writes no mail.
    EXPECT_FALSE(store.SendWelcome("bob", "example.com", "newbie", "Welcome", ""));
    EXPECT_FALSE(store.SendWelcome("bob", "example.com", "newbie", "Welcome", W(testenv::Home() + "/none.txt")));
    EXPECT_EQ(MailFilesIn(Data() + "/bob/newbie").size(), 1u);
}

TEST(SubAccounts, CsvImportRefusesNamesThatLeaveTheMailPath)
{
    // The expected result "ab=pw1;last=pwlast;three=p3;" shows that the quoted "a b" loses its
    // space. Lines without a comma, with an empty name or an empty password, or with a dot or
    // slash in the name are skipped. An extra field is ignored, and the last line is read without
    // a final line end.
    const std::string csv = testenv::WriteText(testenv::Home() + "/crew.csv",
                                               "\"a b\",\"pw1\"\n"
                                               "semi;colon\n"
                                               ",leading\n"
                                               "three,p3,extra\n"
                                               "../../x,secret12\r\n"
                                               "..,secret\n"
                                               ".hidden,pw\n"
                                               "evil/name,pw\n"
                                               "noPassword,\n"
                                               "Last,pwlast");
    CSubAccounts store;
    ASSERT_TRUE(store.ImportCsv("bob", W(csv)));
    std::map<wxString, wxString> subs;
    store.GetSubAccounts("bob", subs);
    std::vector<std::string> got;
    for (const auto& [k, v] : subs)
        got.push_back(U8(k) + "=" + U8(v));
    EXPECT_EQ(Sorted(got), "ab=pw1;last=pwlast;three=p3;");

    // Nothing was created or deleted outside the mail path, and the store
    // saves and removes mail only inside it.
    ASSERT_TRUE(store.Save());
    store.RemoveAll("bob", true);
    ASSERT_TRUE(store.Save());
    EXPECT_FALSE(testenv::Exists(testenv::Home() + "/x"));
    EXPECT_FALSE(testenv::Exists(fs::path(Data()).parent_path().string() + "/x"));
    EXPECT_TRUE(testenv::Exists(csv));

    // A line naming an existing sub-account ends the import with false;
    // the lines before it stay added.
    ASSERT_TRUE(store.Add("bob", "ab", "pw1"));
    const std::string again = testenv::WriteText(testenv::Home() + "/again.csv", "fresh,pw\nab,other\nafter,pw\n");
    EXPECT_FALSE(store.ImportCsv("bob", W(again)));
    wxString pw;
    ASSERT_TRUE(store.GetPassword("bob+ab", pw));
    EXPECT_EQ(pw, "pw1");
    EXPECT_TRUE(store.Exists("bob+fresh"));
    EXPECT_FALSE(store.Exists("bob+after"));
    EXPECT_FALSE(store.ImportCsv("bob", W(testenv::Home() + "/none.csv")));
}

TEST(SubAccounts, RemovalDeletesMailButNeverFollowsLinks)
{
    const std::string d = Data();
    const std::string outside = testenv::Home() + "/outside";
    fs::create_directories(outside);
    testenv::WriteText(outside + "/keep.Mail", "precious");

    CSubAccounts store;
    for (const char* key : {"a", "b"})
        ASSERT_TRUE(store.Add("bob", key, "pw"));
    ASSERT_TRUE(store.Add("bobby", "c", "pw"));
    ASSERT_TRUE(store.Add("bob", "d", "pw"));
    testenv::WriteText(U8(CSubAccounts::GetMailDir("bob+a")) + "1.Mail", "x");
    testenv::WriteText(U8(CSubAccounts::GetMailDir("bob+a")) + ".hidden", "x");
    testenv::WriteText(U8(CSubAccounts::GetMailDir("bob+b")) + "nested/2.Mail", "x");
    testenv::WriteText(U8(CSubAccounts::GetMailDir("bobby+c")) + "3.Mail", "x");
    // A link inside bob/a points outside, so deleting that folder must remove the link without
    // emptying its target.
    fs::create_directory_symlink(outside, d + "/bob/a/link");

    // Queue d, then put a link to the outside folder in its place.
    EXPECT_EQ(store.Remove("bob", "d", true), 1);
    fs::remove_all(d + "/bob/d");
    // The queued folder is swapped for a link after queuing, so Save must not delete through it.
    fs::create_directory_symlink(outside, d + "/bob/d");

    store.RemoveAll("bob", true);
    EXPECT_FALSE(store.Exists("bob+a"));
    EXPECT_TRUE(store.Exists("bobby+c"));
    EXPECT_TRUE(testenv::Exists(d + "/bob/a/1.Mail")); // nothing deleted before Save
    ASSERT_TRUE(store.Save());

    // The hidden file and the nested folder go with their sub-account folders, while the bob
    // folder itself stays.
    EXPECT_FALSE(testenv::Exists(d + "/bob/a"));
    EXPECT_FALSE(testenv::Exists(d + "/bob/b"));
    EXPECT_TRUE(fs::is_directory(d + "/bob"));
    EXPECT_TRUE(testenv::Exists(d + "/bobby/c/3.Mail"));
    EXPECT_EQ(testenv::ReadText(outside + "/keep.Mail"), "precious");
    // The link put in place of bob/d is left where it is and its target is untouched.
    EXPECT_TRUE(fs::is_symlink(d + "/bob/d"));

    CSubAccounts reloaded;
    ASSERT_TRUE(reloaded.Load());
    EXPECT_TRUE(reloaded.Exists("bobby+c"));
    EXPECT_FALSE(reloaded.Exists("bob+a"));
    // Remove returns 0 for a key that is not stored.
    EXPECT_EQ(reloaded.Remove("bob", "a", false), 0);
}
