/*
 * Tests the file-transfer checks without any window. CheckForm handles required fields, control
 * characters and archive folders. CellText and CompareRows give the list's cells and sort order,
 * CheckRename refuses duplicate names, and CheckFolders keeps sending and receiving folders apart
 * from each other and from the outbox. The folder tests first build real directories and symlinks
 * under the test home, because the checks compare paths as the disk resolves them. The exFAT test
 * mounts a case-insensitive image and skips where the tools or devices are missing.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "base/fileutil.h"
#include "dialogs/mail/filetransfer_core.h"
#include "settings/init.h"
#include "support/testenv.h"

namespace {

// Builds a complete account. Direction 1 shows as "To Server" and 0 as "To Client", and the folder
// carries a trailing separator.
t_CFileTransferInfo Account(const char* name, int direction)
{
    t_CFileTransferInfo a;
    a.Account = name;
    a.Folder = "/data/out/";
    a.Direction = direction;
    a.RemoteEmail = "office@shore.example";
    a.Subject = "files";
    return a;
}

} // namespace

TEST(FileTransferCore, EditorFormTable)
{
    // Exact messages CheckForm returns; an empty string means the form is accepted.
    const char* empty = "All fields must have values";
    const char* control =
        "The Remote EMail Address and the Subject may not hold line breaks or other control characters.";
    struct Case {
        const char* name;
        int direction;
        std::function<void(t_CFileTransferInfo&)> change;
        const char* message;
    } cases[] = {
        {"to client needs only name and folder", 0,
         [](auto& a) {
             a.RemoteEmail.clear();
             a.Subject.clear();
         },
         ""},
        {"to server complete", 1, [](auto&) {}, ""},
        {"to server without subject", 1, [](auto& a) { a.Subject.clear(); }, empty},
        {"to server without address", 1, [](auto& a) { a.RemoteEmail.clear(); }, empty},
        {"no name", 0, [](auto& a) { a.Account.clear(); }, empty},
        {"no folder", 0, [](auto& a) { a.Folder.clear(); }, empty},
        {"line feed in the subject", 1, [](auto& a) { a.Subject = "files\nBcc: x@evil.example"; }, control},
        {"carriage return in the address", 1, [](auto& a) { a.RemoteEmail = "a@b\r"; }, control},
        {"tab in the subject", 1, [](auto& a) { a.Subject = "a\tb"; }, control},
    };
    // Each case starts from a fresh complete account and changes one thing.
    for (const auto& c : cases) {
        t_CFileTransferInfo a = Account("logs", c.direction);
        c.change(a);
        EXPECT_EQ(filetransfer::CheckForm(a), c.message) << c.name;
    }
}

TEST(FileTransferCore, CellsSortAndRename)
{
    t_CFileTransferInfo up = Account("Zeta", 1), low = Account("alpha", 0);
    up.Enabled = true;
    // Column 2 is the direction, 4 the folder without its trailing slash, and 1 the enabled flag.
    EXPECT_EQ(filetransfer::CellText(up, 2), "To Server");
    EXPECT_EQ(filetransfer::CellText(low, 2), "To Client");
    EXPECT_EQ(filetransfer::CellText(up, 4), "/data/out") << "no trailing separator";
    EXPECT_EQ(filetransfer::CellText(up, 1), "YES");
    // The last argument picks the order: 1 ascending, 0 descending. "Zeta" sorts before "alpha"
    // because upper case comes first. A column number the list does not have compares as equal.
    EXPECT_LT(filetransfer::CompareRows(up, low, 0, 1), 0) << "upper case before lower case";
    EXPECT_LT(filetransfer::CompareRows(up, low, 1, 0), 0) << "descending puts YES first";
    EXPECT_EQ(filetransfer::CompareRows(up, low, 12, 1), 0);

    CFileTransferAccounts store;
    ASSERT_TRUE(store.Add(Account("logs", 1)));
    ASSERT_TRUE(store.Add(Account("photos", 0)));
    // Renaming an account to its own name passes. Only another stored account's name is refused.
    EXPECT_EQ(filetransfer::CheckRename(store, "logs", "logs"), "");
    EXPECT_EQ(filetransfer::CheckRename(store, "logs", "charts"), "");
    EXPECT_EQ(filetransfer::CheckRename(store, "logs", "photos"), "An account named photos already exists.");
}

namespace {

// A send account of `folder` that archives into `archive`.
t_CFileTransferInfo Archiving(const std::string& folder, const std::string& archive)
{
    t_CFileTransferInfo a = Account("logs", 1);
    a.Folder = wxString::FromUTF8(folder);
    a.Archive = true;
    a.ArchivePath = wxString::FromUTF8(archive);
    return a;
}

// The exact message CheckForm gives for an archive at or inside a send account's folder.
const char* const kArchiveInside = "The archive folder may not be the Folder nor lie inside it: the copies kept there "
                                   "would be sent again. Choose an archive folder outside it.";

} // namespace

// The archive folder of a send account is compared with its folder as the
// disk has them: the same folder or one inside it, however it is spelled,
// is refused; a folder beside it whose name begins alike is not.
TEST(FileTransferCore, AnArchiveFolderThatIsTheFolderOrInsideItIsRefused)
{
    namespace fs = std::filesystem;
    // Removing the tree first lets a rerun start clean. send2 begins with "send" and Send differs
    // only in case; both are separate folders on a case-sensitive disk. One link points at the
    // folder, the other into it.
    const std::string base = testenv::Home() + "/archives";
    fs::remove_all(base);
    for (const char* d : {"send/kept", "send2", "other", "Send"})
        fs::create_directories(base + "/" + d);
    fs::create_symlink(base + "/send", base + "/link-to-send");
    fs::create_symlink(base + "/send/kept", base + "/other/into-send");
    const std::string send = base + "/send";
    struct Case {
        const char* name;
        std::string folder, archive;
        std::function<void(t_CFileTransferInfo&)> change;
        const char* message;
    };
    const auto same = [](t_CFileTransferInfo&) {};
    // Paths inside the folder are refused even when they do not exist yet, or when the folder
    // itself is missing. send2 passes although "send" is a prefix of its spelling, so the
    // comparison must be made by path components, not by text. Switching the archive off or making
    // the account receiving lifts the rule.
    const Case cases[] = {
        {"the folder itself", send, send, same, kArchiveInside},
        {"the folder with a trailing separator", send, send + "/", same, kArchiveInside},
        {"the folder given with one", send + "/", send, same, kArchiveInside},
        {"a folder inside", send, send + "/kept", same, kArchiveInside},
        {"a folder inside, not made yet", send, send + "/later/deeper", same, kArchiveInside},
        {"inside through \"..\"", send, base + "/other/../send/kept", same, kArchiveInside},
        {"the folder through a link", send, base + "/link-to-send", same, kArchiveInside},
        {"inside through a link to the folder", send, base + "/link-to-send/kept", same, kArchiveInside},
        {"a link elsewhere into the folder", send, base + "/other/into-send", same, kArchiveInside},
        {"the folder given through a link", base + "/link-to-send", send + "/kept", same, kArchiveInside},
        {"a folder that is not there, and inside it", base + "/gone", base + "/gone/kept", same, kArchiveInside},
        {"beside it, its name begun alike", send, base + "/send2", same, ""},
        {"the folder that holds it", send, base, same, ""},
        {"elsewhere", send, base + "/other", same, ""},
        {"another case, another folder on this disk", send, base + "/Send", same, ""},
        {"archive off", send, send, [](auto& a) { a.Archive = false; }, ""},
        {"to the client", send, send, [](auto& a) { a.Direction = 0; }, ""},
    };
    for (const Case& c : cases) {
        t_CFileTransferInfo a = Archiving(c.folder, c.archive);
        c.change(a);
        EXPECT_EQ(filetransfer::CheckForm(a), c.message) << c.name;
    }
}

// On a disk that ignores case (exFAT through FUSE, where the machine has
// it), "send" is the folder "Send".
TEST(FileTransferCore, AnArchiveFolderSpelledInAnotherCaseOnADiskThatIgnoresCase)
{
    namespace fs = std::filesystem;
    // A 4 MB file is formatted as exFAT, attached to a loop device and mounted through FUSE. Each
    // step that fails skips the test.
    const std::string image = testenv::Home() + "/exfat.img", mount = testenv::Home() + "/exfat";
    fs::create_directories(mount);
    if (testenv::Run("truncate -s 4M " + image + " && mkfs.exfat " + image + " >/dev/null 2>&1").status != 0)
        GTEST_SKIP() << "no mkfs.exfat here";
    const testenv::RunResult loop = testenv::Run("losetup -f --show " + image + " 2>&1");
    if (loop.status != 0)
        GTEST_SKIP() << "no loop device here: " << loop.out;
    // losetup --show prints the device name; only its first line is kept.
    const std::string device = loop.out.substr(0, loop.out.find('\n'));
    const testenv::RunResult mounted = testenv::Run("mount.exfat-fuse " + device + " " + mount + " 2>&1");
    if (mounted.status != 0) {
        // Detaches the loop device before skipping, so no device is left attached.
        testenv::Run("losetup -d " + device);
        GTEST_SKIP() << "cannot mount exFAT through FUSE here: " << mounted.out;
    }
    std::error_code ec;
    fs::create_directories(mount + "/Send/Kept", ec);
    EXPECT_FALSE(ec) << ec.message();
    // A folder with letters outside ASCII, used to check case folding beyond A to Z.
    fs::create_directories(mount + "/\u00c9t\u00e9", ec); // "Été"
    EXPECT_FALSE(ec) << ec.message();
    // On this disk "send", "SEND" and "Send" are the same folder, so each of these archive folders
    // is refused. Send2 still passes.
    EXPECT_EQ(filetransfer::CheckForm(Archiving(mount + "/Send", mount + "/send")), kArchiveInside);
    EXPECT_EQ(filetransfer::CheckForm(Archiving(mount + "/Send", mount + "/SEND/kept")), kArchiveInside);
    EXPECT_EQ(filetransfer::CheckForm(Archiving(mount + "/send", mount + "/Send/new")), kArchiveInside);
    EXPECT_EQ(filetransfer::CheckForm(Archiving(mount + "/Send", mount + "/Send2")), "");
    // Letters beyond ASCII: "ÉTÉ/arch" is inside "Été", "ÉTÉS" is not.
    EXPECT_EQ(filetransfer::CheckForm(Archiving(mount + "/\u00c9t\u00e9", mount + "/\u00c9T\u00c9/arch")),
              kArchiveInside);
    // "ÉTÉ" and "été" name the same folder here, but "ÉTÉS" is a different folder beside it.
    EXPECT_EQ(filetransfer::CheckForm(Archiving(mount + "/\u00c9T\u00c9", mount + "/\u00e9t\u00e9")), kArchiveInside);
    EXPECT_EQ(filetransfer::CheckForm(Archiving(mount + "/\u00c9t\u00e9", mount + "/\u00c9T\u00c9S")), "");
    // Unmounts first, because the loop device cannot be detached while the disk is mounted.
    testenv::Run("umount " + mount + " 2>&1");
    testenv::Run("losetup -d " + device);
}

// A receiving account's folder is never the folder a send account sends
// from nor inside it, whichever of the two is edited and however the path
// is spelled: what it receives would be mailed out and removed. Folders
// apart pass, and so does the account's own record being edited.
TEST(FileTransferCore, AReceivingFolderAtOrInsideASendingFolderIsRefused)
{
    namespace fs = std::filesystem;
    // "ft2" begins with "ft" but lies beside "ft". "link-to-ft" reaches "ft" through a link.
    const std::string base = testenv::Home() + "/apart";
    fs::remove_all(base);
    for (const char* d : {"ft/in", "ft2", "received"})
        fs::create_directories(base + "/" + d);
    fs::create_symlink(base + "/ft", base + "/link-to-ft");
    const auto folder = [&](const std::string& path) { return wxString::FromUTF8(base + "/" + path); };
    const auto sending = [&](const char* name, const std::string& path) {
        t_CFileTransferInfo a = Account(name, CFileTransferAccounts::ToServer);
        a.Folder = folder(path);
        return a;
    };
    const auto receiving = [&](const char* name, const std::string& path) {
        t_CFileTransferInfo a = Account(name, CFileTransferAccounts::ToClient);
        a.Folder = folder(path);
        return a;
    };
    // The message when the receiving form lies at or inside a send account's folder. The path is
    // given relative to base.
    const auto intoSend = [&](const std::string& path, const char* account) {
        return "The Folder is, or lies inside, the folder " + base + "/" + path + " that the account " + account +
            " sends from: the files received here would be mailed out and removed. Choose a folder outside it.";
    };
    // The message when the sending form is at, or holds, a receiving account's folder.
    const auto holdsReceiving = [&](const std::string& path, const char* account) {
        return "The Folder is, or holds, the folder " + base + "/" + path + " of the receiving account " + account +
            ": the files received there would be mailed out and removed. Choose a folder apart from it.";
    };
    struct Case {
        const char* name;
        std::vector<t_CFileTransferInfo> stored;
        // The stored record under this name is the one being edited, so it is not checked against
        // the form.
        const char* oldName; // the account being edited, "" for a new one
        t_CFileTransferInfo form;
        std::string message;
    };
    // A receiving folder must not be at or inside any sending folder, even a disabled one. The
    // check applies whichever side is edited. A receiving folder that holds a sending one passes,
    // and so do two accounts of the same kind sharing a folder.
    const Case cases[] = {
        {"a receiving folder equal to a sending folder",
         {sending("ft", "ft")},
         "",
         receiving("in", "ft"),
         intoSend("ft", "ft")},
        {"a receiving folder inside a sending folder",
         {sending("ft", "ft")},
         "",
         receiving("in", "ft/in"),
         intoSend("ft", "ft")},
        {"inside it through a link", {sending("ft", "ft")}, "", receiving("in", "link-to-ft/in"), intoSend("ft", "ft")},
        {"inside it, not made yet", {sending("ft", "ft")}, "", receiving("in", "ft/later"), intoSend("ft", "ft")},
        {"a disabled send account counts too",
         {[&] {
             t_CFileTransferInfo a = sending("ft", "ft");
             a.Enabled = false;
             return a;
         }()},
         "",
         receiving("in", "ft/in"),
         intoSend("ft", "ft")},
        {"a sending folder holding a receiving one",
         {receiving("in", "ft/in")},
         "",
         sending("ft", "ft"),
         holdsReceiving("ft/in", "in")},
        {"a sending folder equal to a receiving one",
         {receiving("in", "ft")},
         "",
         sending("ft", "ft"),
         holdsReceiving("ft", "in")},
        {"a receiving account edited into a sending folder",
         {sending("ft", "ft"), receiving("in", "received")},
         "in",
         receiving("in", "ft/in"),
         intoSend("ft", "ft")},
        {"a receiving account turned into a send account holding another",
         {receiving("in", "ft/in"), receiving("mine", "ft")},
         "mine",
         sending("mine", "ft"),
         holdsReceiving("ft/in", "in")},
        {"plain apart folders", {sending("ft", "ft"), receiving("in", "received")}, "", receiving("more", "ft2"), ""},
        {"a sending folder beside a receiving one, its name begun alike",
         {receiving("in", "ft2")},
         "",
         sending("ft", "ft"),
         ""},
        {"a receiving folder that holds the sending one", {sending("ft", "ft/in")}, "", receiving("in", "ft"), ""},
        {"two send accounts of one folder", {sending("ft", "ft")}, "", sending("more", "ft"), ""},
        {"two receiving accounts of one folder", {receiving("in", "ft")}, "", receiving("more", "ft"), ""},
        {"the account's own record, a send account made a receiving one",
         {sending("ft", "ft")},
         "ft",
         receiving("ft", "ft"),
         ""},
    };
    for (const Case& c : cases) {
        // A fresh store for each case, so only that case's stored accounts take part.
        CFileTransferAccounts store;
        for (const t_CFileTransferInfo& a : c.stored)
            ASSERT_TRUE(store.Add(a)) << c.name;
        EXPECT_EQ(filetransfer::CheckFolders(store, c.oldName, c.form), wxString::FromUTF8(c.message)) << c.name;
    }
}

// A send account never sends from the outbox, from inside it or from a
// folder that holds it (the data folder, the home folder): each mail would
// go twice and the program's own files would be mailed out; a receiving
// account never receives into the outbox nor inside it. A folder of its
// own inside the data folder passes.
TEST(FileTransferCore, AFolderAtOrAroundTheOutboxIsRefused)
{
    namespace fs = std::filesystem;
    // The data folder comes from the test context and the outbox from CInit, the same place the
    // checks use.
    const std::string data = fileutil::ToUtf8(testenv::Context().dataDir);
    const std::string outbox = fileutil::ToUtf8(CInit().GetOutBoxDir());
    // The outbox must hold a real subfolder, and the data folder a folder of its own beside the
    // outbox.
    for (const std::string& d : {outbox + "/files", data + "/xfer-out"})
        fs::create_directories(d);
    const std::string sends = "The Folder is the outbox " + outbox +
        ", lies inside it or holds it: each mail would go twice, as mail and as a file. Choose a folder apart from it.";
    const std::string receives = "The Folder is, or lies inside, the outbox " + outbox +
        ": a file received there named as a mail would be mailed out and removed. Choose a folder outside it.";
    struct Case {
        const char* name;
        int direction;
        std::string folder;
        std::string message;
    };
    // Sending is refused from the outbox, from inside it, and from any folder above it, such as
    // the data folder or its parent. Receiving is refused only at or inside the outbox, so the
    // data folder passes for a receiving account.
    const Case cases[] = {
        {"sending from the outbox", CFileTransferAccounts::ToServer, outbox, sends},
        {"sending from the outbox spelled with a slash", CFileTransferAccounts::ToServer, outbox + "/", sends},
        {"sending from inside the outbox", CFileTransferAccounts::ToServer, outbox + "/files", sends},
        {"sending from the data folder", CFileTransferAccounts::ToServer, data, sends},
        {"sending from the folder above the data folder", CFileTransferAccounts::ToServer,
         fs::path(data).parent_path().string(), sends},
        {"sending from a folder of its own in the data folder", CFileTransferAccounts::ToServer, data + "/xfer-out",
         ""},
        {"receiving into the outbox", CFileTransferAccounts::ToClient, outbox, receives},
        {"receiving inside the outbox", CFileTransferAccounts::ToClient, outbox + "/files", receives},
        {"receiving into the data folder", CFileTransferAccounts::ToClient, data, ""},
    };
    for (const Case& c : cases) {
        t_CFileTransferInfo form = Account("ft", c.direction);
        form.Folder = wxString::FromUTF8(c.folder);
        // An empty store and an empty edited name, so that only the outbox rules can refuse the
        // form.
        EXPECT_EQ(filetransfer::CheckFolders(CFileTransferAccounts(), wxString(), form), wxString::FromUTF8(c.message))
            << c.name;
    }
}
