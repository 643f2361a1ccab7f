/*
 * Tests CFileTransferAccounts, a store of named transfer accounts kept in xfile.dat under the test
 * data folder. Each test builds accounts with the Account helper, then saves or loads them. The
 * file is checked either as exact bytes or through stores.py, a Python script that reads and
 * writes the same layout as a list of typed items apart from the C++ code. Later tests use a saved
 * store for the outbound and inbound queries and for the address built from registry settings. The
 * last test drives the static DecodeAttachments, which writes mail attachments into a target
 * folder and reports the names it chose.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "base/fileutil.h"
#include "mailrobot/filetransferaccounts.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DataDir;
using testenv::Hex;

namespace {

// The store's file: Save writes it and Load reads it, and every test below inspects or replaces it
// through this path.
std::string StorePath() { return DataDir() + "/xfile.dat"; }

// Runs stores.py check on the file with a JSON list of [letter, value] items in file order and
// returns what it prints. The tests expect exactly "OK\n", which they take to mean every item
// matched.
std::string CheckItems(const std::string& path, const std::string& json)
{
    auto r = testenv::Python("mailrobot/stores.py", {"check", path, json});
    return r.out;
}

// Builds one account from the fields the tests vary. The folder is taken as UTF-8 so a non-ASCII
// path keeps its characters. The subject embeds the name, so each account's items can be told
// apart in the checked layout. Mask defaults to "*", and Archive is always off here.
t_CFileTransferInfo Account(const char* name, const std::string& folder, int direction, bool enabled,
                            const char* mask = "*", bool immediate = false)
{
    t_CFileTransferInfo i;
    i.Enabled = enabled;
    i.Account = name;
    i.Folder = wxString::FromUTF8(folder);
    i.Mask = mask;
    i.RemoteEmail = "office@shore.example";
    i.Subject = wxString::Format("files from %s", name);
    i.Direction = direction;
    i.XFerImmediately = immediate;
    i.Archive = false;
    return i;
}

} // namespace

// A store with no accounts still writes a fixed run of bytes. Comparing all of them pins the
// header and count encoding, so any change to either shows up here first.
TEST(FileTransferAccounts, EmptyStoreIsTheFixedTwentyThreeBytes)
{
    CFileTransferAccounts store;
    ASSERT_TRUE(store.Save());
    EXPECT_EQ(Hex(testenv::ReadText(StorePath())),
              "00 00 00 00 00 00 00 01 6C 43 21 12 34 6C 00 00 00 02 6C 00 00 00 00");
}

TEST(FileTransferAccounts, SavedLayoutIsReadByAnIndependentReaderAndRoundTrips)
{
    CFileTransferAccounts store;
    // "photos" has an empty mask and a folder with a non-ASCII letter and a trailing slash. "logs"
    // is disabled, immediate and archived. Together they move nearly every field away from its
    // default.
    t_CFileTransferInfo a = Account("photos", "/srv/Fotos é/", 0, true, "");
    t_CFileTransferInfo b = Account("logs", "/var/log/boat", 1, false, "*.log", true);
    b.Archive = true;
    b.ArchivePath = "/var/archive";
    ASSERT_TRUE(store.Add(a));
    ASSERT_TRUE(store.Add(b));
    ASSERT_TRUE(store.Save());

    // Accounts in name order; the folder is stored without its trailing "/".
    EXPECT_EQ(CheckItems(StorePath(), R"([["l",1126240820],["l",2],["l",2],
        ["s","logs"],["b",false],["s","logs"],["s","/var/log/boat"],["s","*.log"],
        ["s","office@shore.example"],["s","files from logs"],["i",1],["b",true],["b",true],
        ["s","/var/archive"],
        ["s","photos"],["b",true],["s","photos"],["s","/srv/Fotos é"],["s",""],
        ["s","office@shore.example"],["s","files from photos"],["i",0],["b",false],["b",false],
        ["s",""]])"),
              "OK\n");

    // A fresh instance reads the file back, so the round trip goes through the bytes on disk
    // rather than the first object's memory.
    CFileTransferAccounts again;
    ASSERT_TRUE(again.Load());
    CMapStringToFileInfo all;
    again.CopyTo(all);
    ASSERT_EQ(all.size(), 2u);
    const t_CFileTransferInfo& l = all["logs"];
    EXPECT_FALSE(l.Enabled);
    EXPECT_EQ(l.Mask, "*.log");
    EXPECT_EQ(l.Direction, 1);
    EXPECT_TRUE(l.XFerImmediately);
    EXPECT_TRUE(l.Archive);
    EXPECT_EQ(l.ArchivePath, "/var/archive");
    // The folder comes back without the trailing slash it was added with, matching the item
    // checked in the layout above.
    EXPECT_EQ(all["photos"].Folder, wxString::FromUTF8("/srv/Fotos é"));
    // Only the others-write bit is checked: the saved file must not be writable by other users.
    EXPECT_EQ(fs::status(StorePath()).permissions() & fs::perms::others_write, fs::perms::none);
}

TEST(FileTransferAccounts, VersionOneFileLoadsEnabledAndIsSavedAsVersionTwo)
{
    // The file is written in the version 1 form: the second header item is 1, and each account
    // lacks the boolean that follows its name in version 2. The third item, 2, matches the two
    // accounts.
    testenv::Python("mailrobot/stores.py", {"write", StorePath(), R"([["l",1126240820],["l",1],["l",2],
        ["s","in"],["s","in"],["s","/in"],["s",""],["s",""],["s",""],["i",0],["b",false],["b",false],["s",""],
        ["s","out"],["s","out"],["s","/out"],["s","*"],["s","a@b"],["s","s"],["i",1],["b",true],["b",false],["s",""]])"});
    CFileTransferAccounts store;
    ASSERT_TRUE(store.Load());
    // Both accounts load as enabled even though version 1 stores no such flag.
    EXPECT_TRUE(store.Get("in").Enabled);
    EXPECT_TRUE(store.Get("out").Enabled);
    EXPECT_EQ(store.Get("out").RemoteEmail, "a@b");
    ASSERT_TRUE(store.Save());
    // Saving rewrites the file as version 2. Each account gains an explicit true after its name,
    // and every other item is kept as it was read.
    EXPECT_EQ(CheckItems(StorePath(), R"([["l",1126240820],["l",2],["l",2],
        ["s","in"],["b",true],["s","in"],["s","/in"],["s",""],["s",""],["s",""],["i",0],["b",false],["b",false],["s",""],
        ["s","out"],["b",true],["s","out"],["s","/out"],["s","*"],["s","a@b"],["s","s"],["i",1],["b",true],["b",false],["s",""]])"),
              "OK\n");
}

TEST(FileTransferAccounts, DamagedOrForeignFilesKeepWhatWasReadCompletely)
{
    CFileTransferAccounts store;
    store.Add(Account("a", "/a", 1, true));
    store.Add(Account("b", "/b", 1, true));
    ASSERT_TRUE(store.Save());
    std::string bytes = testenv::ReadText(StorePath());
    // Cutting the last 12 bytes leaves the second account incomplete. Load still reports success
    // and keeps only "a", the account read in full.
    testenv::WriteText(StorePath(), bytes.substr(0, bytes.size() - 12));
    ASSERT_TRUE(store.Load());
    CMapStringToFileInfo all;
    store.CopyTo(all);
    EXPECT_EQ(all.size(), 1u);
    EXPECT_EQ(all.count("a"), 1u);

    // Changing one byte near the start of the header makes Load fail. CopyTo then leaves the map
    // empty, so the failed load kept no accounts, and CopyTo replaces the map's earlier contents
    // rather than adding to them.
    testenv::WriteText(StorePath(), bytes.substr(0, 9) + std::string("\x99", 1) + bytes.substr(10));
    EXPECT_FALSE(store.Load());
    store.CopyTo(all);
    EXPECT_TRUE(all.empty());
    // A missing file also makes Load return false.
    fs::remove(StorePath());
    EXPECT_FALSE(store.Load());
}

TEST(FileTransferAccounts, AddRefusesADuplicateName)
{
    CFileTransferAccounts store;
    ASSERT_TRUE(store.Add(Account("x", "/one", 1, true)));
    // Add returns false for a name already present and keeps the first entry unchanged.
    EXPECT_FALSE(store.Add(Account("x", "/two", 0, false)));
    EXPECT_EQ(store.Get("x").Folder, "/one");
    // Get on an unknown name does not fail; it returns an entry whose account name is empty.
    EXPECT_EQ(store.Get("none").Account, "");
}

TEST(FileTransferAccounts, QuestionsOfTheTransferAndTheWatcher)
{
    const std::string send = DataDir() + "/send", off = DataDir() + "/off", recv = DataDir() + "/recv";
    fs::create_directories(send + "/sub");
    fs::create_directories(off);
    fs::create_directories(recv);
    // Both outbound folders hold a matching .log file: send only inside a subfolder, off directly.
    // Even so, only the enabled account is returned below.
    testenv::WriteText(send + "/sub/deep.log", "x");
    testenv::WriteText(off + "/waiting.log", "x");
    {
        CFileTransferAccounts store;
        store.Add(Account("logs", send, 1, true, "*.log", true));
        store.Add(Account("old", off, 1, false, "*.log", true));
        store.Add(Account("Photos", recv, 0, true));
        ASSERT_TRUE(store.Save());
    }
    CFileTransferAccounts store;
    std::vector<wxString> folders, masks;
    // Only "logs" is both enabled and outbound (direction 1). The map is keyed from 0, and folders
    // and masks are filled in step with its entries.
    CMapLongToFileInfo out = store.GetOutboundAccounts(folders, masks);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Account, "logs");
    EXPECT_EQ(folders, std::vector<wxString>{wxString::FromUTF8(send)});
    EXPECT_EQ(masks, std::vector<wxString>{"*.log"});

    // The folder string must match exactly: the same path with a trailing slash gives false, and
    // the disabled immediate account "old" does not count.
    EXPECT_TRUE(store.IsImmediateFolder(wxString::FromUTF8(send)));
    EXPECT_FALSE(store.IsImmediateFolder(wxString::FromUTF8(send + "/")));
    EXPECT_FALSE(store.IsImmediateFolder(wxString::FromUTF8(off)));

    // A recipient matches an account either by the part after "+" or by the bare name, in any
    // case, so "crew+PHOTOS" finds "Photos". "logs" and "old" are direction 1, so only the
    // direction 0 account gives a folder. No match gives an empty string.
    struct Case {
        const char* recipient;
        std::string folder;
    } cases[] = {
        {"crew+photos", recv}, {"photos", recv}, {"crew+PHOTOS", recv},
        {"crew+logs", ""},     {"crew+old", ""}, {"crew+nobody", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store.FindInboundFolder(c.recipient), wxString::FromUTF8(c.folder)) << c.recipient;

    // AccountAddress joins the gateway username, "+", the given name, "@" and the domain. An empty
    // username simply leaves the result starting with "+".
    GetRegistry().Assign(GetRegistry().m_GatewayInfo.username, "crew");
    GetRegistry().Assign(GetRegistry().domain, "boat.example");
    EXPECT_EQ(store.AccountAddress("photos"), "crew+photos@boat.example");
    GetRegistry().Assign(GetRegistry().m_GatewayInfo.username, "");
    EXPECT_EQ(store.AccountAddress("photos"), "+photos@boat.example");
}

TEST(FileTransferAccounts, DecodesAttachmentsSafelyWithoutReplacingFiles)
{
    const std::string work = DataDir() + "/work";
    const std::string target = DataDir() + "/inbound";
    fs::create_directories(work);
    fs::create_directories(target);
    const std::string text = testenv::WriteText(work + "/a.txt", "first file\n");
    // A JPEG start followed by 3000 bytes that include zero and high values, so the decoder must
    // pass binary data through byte for byte.
    std::string jpeg("\xFF\xD8\xFF\xE0", 4);
    for (int i = 0; i < 3000; ++i)
        jpeg.push_back(static_cast<char>(i * 7));
    const std::string image = testenv::WriteText(work + "/b.jpg", jpeg);
    const std::string other = testenv::WriteText(work + "/other.txt", "second a.txt\n");

    const std::string mail1 = work + "/1.Mail";
    // build_mail.py writes a MIME mail carrying one attachment for each name and file pair after
    // the output path.
    ASSERT_EQ(testenv::Python("mailrobot/build_mail.py", {mail1, "a.txt", text, "b.jpg", image}).status, 0);
    wxString message;
    std::vector<wxString> names;
    ASSERT_TRUE(CFileTransferAccounts::DecodeAttachments(wxString::FromUTF8(mail1), wxString::FromUTF8(target + "/"),
                                                         message, names));
    // Each decoded name is appended as a space, the name and a comma after "Successfully decoded:
    // ". That is why two spaces come before the first name.
    EXPECT_EQ(message, "Successfully decoded:  a.txt, b.jpg,");
    EXPECT_EQ(names, (std::vector<wxString>{"a.txt", "b.jpg"}));
    EXPECT_EQ(testenv::ReadText(target + "/a.txt"), "first file\n");
    EXPECT_EQ(testenv::ReadText(target + "/b.jpg"), jpeg);

    // Names from outside: no way out of the folder, no hidden files, and a
    // clash takes a numbered name instead of replacing the file.
    const std::string mail2 = work + "/2.Mail";
    ASSERT_EQ(testenv::Python("mailrobot/build_mail.py",
                              {mail2, "../../escape.txt", other, "a.txt", other, ".profile", other})
                  .status,
              0);
    names.clear();
    ASSERT_TRUE(CFileTransferAccounts::DecodeAttachments(wxString::FromUTF8(mail2), wxString::FromUTF8(target + "/"),
                                                         message, names));
    // Directory parts are dropped and a leading dot is removed. A clash number goes before the
    // extension, so the second a.txt is saved as a (1).txt.
    EXPECT_EQ(names, (std::vector<wxString>{"escape.txt", "a (1).txt", "profile"}));
    EXPECT_EQ(message, "Successfully decoded:  escape.txt, a (1).txt, profile,");
    EXPECT_EQ(testenv::ReadText(target + "/a.txt"), "first file\n");
    EXPECT_EQ(testenv::ReadText(target + "/a (1).txt"), "second a.txt\n");
    // Neither the data folder above the target nor the home folder received the file named with
    // "../".
    EXPECT_FALSE(testenv::Exists(DataDir() + "/escape.txt"));
    EXPECT_FALSE(testenv::Exists(testenv::Home() + "/escape.txt"));
    // The target holds exactly these five files, so nothing else was written beside them.
    EXPECT_EQ(testenv::ListFiles(target),
              (std::vector<std::string>{"a (1).txt", "a.txt", "b.jpg", "escape.txt", "profile"}));

    // A uuencoded part written by the real uuencode tool.
    const std::string mail3 = work + "/3.Mail";
    // The shell writes headers, a blank line and plain text, then uuencode output that names the
    // part report.bin. This makes DecodeAttachments find uuencoded data inside a plain body as
    // well as in MIME parts.
    auto r = testenv::Run("{ printf 'From: robot@provider.example\\nSubject: report\\n\\nHere:\\n\\n'; "
                          "uuencode " +
                          testenv::ShellQuote(image) + " report.bin; } > " + testenv::ShellQuote(mail3));
    ASSERT_EQ(r.status, 0);
    names.clear();
    ASSERT_TRUE(CFileTransferAccounts::DecodeAttachments(wxString::FromUTF8(mail3), wxString::FromUTF8(target + "/"),
                                                         message, names));
    EXPECT_EQ(names, std::vector<wxString>{"report.bin"});
    EXPECT_EQ(testenv::ReadText(target + "/report.bin"), jpeg);

    // Two attachments with the same name of the longest length the file
    // system takes: the second one gets a numbered name that still fits.
    const std::string longName = std::string(251, 'n') + ".txt";
    const std::string mail5 = work + "/5.Mail";
    // Each part is a base64 text attachment under the long name. The two bodies differ, so the
    // contents checked at the end show which file came from which part.
    auto part = [&](const std::string& body64) {
        return "--b\nContent-Type: text/plain\nContent-Transfer-Encoding: base64\n"
               "Content-Disposition: attachment; filename=\"" +
            longName + "\"\n\n" + body64 + "\n";
    };
    testenv::WriteText(mail5,
                       "From: a@b.example\nSubject: long\nMIME-Version: 1.0\n"
                       "Content-Type: multipart/mixed; boundary=\"b\"\n\n" +
                           part("Zmlyc3QgZmlsZQo=") + part("c2Vjb25kIGEudHh0Cg==") + "--b--\n");
    names.clear();
    ASSERT_TRUE(CFileTransferAccounts::DecodeAttachments(wxString::FromUTF8(mail5), wxString::FromUTF8(target + "/"),
                                                         message, names));
    ASSERT_EQ(names.size(), 2u) << message;
    EXPECT_NE(names[0], names[1]);
    for (const wxString& n : names) {
        // The limit applies to the UTF-8 byte length of the name, not to its character count.
        EXPECT_LE(n.utf8_string().size(), 255u);
        EXPECT_TRUE(n.EndsWith(".txt")) << n;
    }
    EXPECT_EQ(testenv::ReadText(target + "/" + names[0].utf8_string()), "first file\n");
    EXPECT_EQ(testenv::ReadText(target + "/" + names[1].utf8_string()), "second a.txt\n");

    // A mail with nothing to decode, and one that cannot be read.
    names.clear();
    const std::string plain = testenv::WriteText(work + "/4.Mail", "Subject: hi\n\nno files\n");
    // A mail with no attachments still succeeds, leaving only the fixed prefix in the message and
    // no names.
    EXPECT_TRUE(CFileTransferAccounts::DecodeAttachments(wxString::FromUTF8(plain), wxString::FromUTF8(target + "/"),
                                                         message, names));
    EXPECT_EQ(message, "Successfully decoded: ");
    EXPECT_TRUE(names.empty());
    // A missing mail file returns false. The message then holds "Could not load", the path and a
    // reason.
    EXPECT_FALSE(CFileTransferAccounts::DecodeAttachments(wxString::FromUTF8(work + "/none.Mail"),
                                                          wxString::FromUTF8(target + "/"), message, names));
    EXPECT_TRUE(message.StartsWith("Could not load " + wxString::FromUTF8(work) + "/none.Mail: ")) << message;
}
