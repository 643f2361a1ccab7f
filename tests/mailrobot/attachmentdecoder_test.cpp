// The attachment decoder runs as a program of its own: received mail that
// upsets the decoding library costs one decoding, never the gateway, and
// nothing the program claims is believed unchecked.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <optional>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <regex>

#include "base/fileutil.h"
#include "mailrobot/attachmentdecoder.h"
#include "mailrobot/snapshotrequests.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailrobot/mailbot.h"
#include "settings/registry.h"
#include "support/exfatmount.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

std::string Regression(const std::string& name)
{
    return std::string(PELMO_SOURCE_DIR) + "/fuzz/regressions/attachments/" + name;
}

struct Decoded {
    bool ok;
    std::string message;
    std::vector<std::string> names;
};

Decoded Decode(const std::string& mail, const std::string& folder)
{
    fs::create_directories(folder);
    wxString message;
    std::vector<wxString> names;
    Decoded d;
    d.ok = CFileTransferAccounts::DecodeAttachments(wxString::FromUTF8(mail), wxString::FromUTF8(folder + "/"), message,
                                                    names);
    d.message = fileutil::ToUtf8(message);
    for (const wxString& n : names)
        d.names.push_back(fileutil::ToUtf8(n));
    return d;
}

// Every entry of a folder, hidden ones and folders included.
std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(AttachmentDecoder, SubjectWithASlashIsHarmless)
{
    const std::string folder = testenv::Home() + "/slash";
    fs::remove_all(folder);
    const Decoded d = Decode(Regression("attachment-subject-slash.mail"), folder);
    // The library reads past its buffer here; built with a memory checker
    // the program stops, without one it finds nothing. Either way nothing
    // is written and the caller is told.
    if (d.ok)
        EXPECT_EQ(d.message, "Successfully decoded: ");
    else
        EXPECT_EQ(d.message,
                  "Error decoding " + Regression("attachment-subject-slash.mail") + ": the decoding program failed");
    EXPECT_TRUE(d.names.empty());
    EXPECT_TRUE(fs::is_empty(folder));
}

// A name that is not UTF-8 is read as Latin-1: "\xE9.txt" is written, listed
// and reported as "é.txt".
TEST(AttachmentDecoder, Latin1NameIsKept)
{
    const std::string folder = testenv::Home() + "/latin1";
    fs::remove_all(folder);
    const Decoded d = Decode(Regression("attachment-latin1-name.mail"), folder);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.names, std::vector<std::string>{"\xC3\xA9.txt"});
    EXPECT_EQ(d.message, "Successfully decoded:  \xC3\xA9.txt,");
    EXPECT_EQ(testenv::ListFiles(folder), std::vector<std::string>{"\xC3\xA9.txt"});
    EXPECT_EQ(testenv::ReadText(folder + "/\xC3\xA9.txt"), "abc");
}

// Stand-ins for a decoding program gone wrong: whatever they do, the call
// returns false, says so, and the folder holds what it held before.
TEST(AttachmentDecoder, FaultsOfTheProgramAreContained)
{
    const std::string app = fileutil::ToUtf8(testenv::Context().appDir);
    const std::string program = app + "/" + CAttachmentDecoder::kProgramName;
    const std::string real = fs::read_symlink(program).string();
    const std::string mail = testenv::WriteText(testenv::Home() + "/plain.Mail", "Subject: x\n\nbody\n");
    struct Case {
        const char* what;
        std::string script; // $2 the folder, $3 the result file
    } cases[] = {
        {"crashes after writing", "echo x > \"$2/part.txt\"; kill -SEGV $$"},
        {"is killed with a temporary file beside its result",
         "echo x > \"$2/0\"; echo x > \"$(dirname \"$3\")/uuTEMP\"; kill -KILL $$"},
        {"hangs", "echo x > \"$2/part.txt\"; exec sleep 3600"},
        {"exits without a result", "echo x > \"$2/part.txt\"; exit 0"},
        {"claims a name outside the folder",
         "echo x > \"$2/part.txt\"; printf 'ok\\nmsg\\npart.txt\\n../escape.txt\\n' > \"$3\""},
        {"claims a link", "ln -s /etc/passwd \"$2/link\"; printf 'ok\\nmsg\\nlink\\n' > \"$3\""},
        {"claims a folder", "mkdir \"$2/sub\"; printf 'ok\\nmsg\\nsub\\n' > \"$3\""},
        {"claims a file that was there before", "printf 'ok\\nmsg\\nold.txt\\n' > \"$3\""},
        {"says ok but fails", "printf 'ok\\nmsg\\n' > \"$3\"; exit 1"},
    };
    CAttachmentDecoder::SetTimeoutSeconds(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(program);
        testenv::WriteText(program, "#!/bin/sh\n" + c.script + "\n");
        fs::permissions(program, fs::perms::owner_all);
        const std::string folder = testenv::Home() + "/faults";
        fs::remove_all(folder);
        fs::create_directories(folder);
        testenv::WriteText(folder + "/old.txt", "kept");
        // The hanging program is ended at the 2 s timeout, long before its
        // hour is up.
        Decoded d;
        testenv::WaitForEnd(std::chrono::seconds(120), [&] { d = Decode(mail, folder); }, c.what);
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(d.names.empty());
        EXPECT_EQ(d.message, "Error decoding " + mail + ": the decoding program failed");
        EXPECT_EQ(testenv::ListFiles(folder), std::vector<std::string>{"old.txt"});
        EXPECT_EQ(Entries(folder), std::vector<std::string>{"old.txt"});
        EXPECT_FALSE(fs::exists(folder + "/sub"));
        EXPECT_FALSE(fs::is_symlink(folder + "/link"));
    }
    CAttachmentDecoder::SetTimeoutSeconds(0);

    // Without the program nothing is decoded, and the caller is told.
    fs::remove(program);
    const Decoded d = Decode(mail, testenv::Home() + "/faults");
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.message, "Error decoding " + mail + ": cannot start " + program);
    fs::create_symlink(real, program);
}

// Writes a mail holding `count` attachments all named `name`, attachment i
// holding "part <i>\n".
std::string MailOfOneName(const std::string& path, int count, const std::string& name)
{
    const auto r = testenv::PythonCode(
        "import sys, base64\n"
        "n = int(sys.argv[2])\n"
        "out = ['From: far@far.example\\nTo: crew+photos@boat.example\\nSubject: many\\nMIME-Version: 1.0\\n'\n"
        "       'Content-Type: multipart/mixed; boundary=\"B\"\\n\\n']\n"
        "for i in range(n):\n"
        "    out.append('--B\\nContent-Type: application/octet-stream\\nContent-Transfer-Encoding: base64\\n'\n"
        "               'Content-Disposition: attachment; filename=\"%s\"\\n\\n' % sys.argv[3])\n"
        "    out.append(base64.encodebytes(b'part %d\\n' % i).decode() + '\\n')\n"
        "out.append('--B--\\n')\n"
        "open(sys.argv[1], 'w').write(''.join(out))\n",
        {path, std::to_string(count), name});
    EXPECT_EQ(r.status, 0) << r.out;
    return path;
}

// Ten thousand attachments of one name, from anyone, in one mail: each is
// placed under its own name within the decoding's own time limit, a name
// the folder held before is passed over, and the numbers follow the mail's
// order.
TEST(AttachmentDecoder, ManyAttachmentsOfOneNameAreEachPlaced)
{
    const std::string folder = testenv::Home() + "/many";
    fs::remove_all(folder);
    fs::create_directories(folder);
    testenv::WriteText(folder + "/a (2).txt", "there before");
    const int count = 10000;
    const Decoded d = Decode(MailOfOneName(testenv::Home() + "/many.eml", count, "a.txt"), folder);
    ASSERT_TRUE(d.ok) << d.message.substr(0, 300);
    ASSERT_EQ(d.names.size(), static_cast<size_t>(count));
    EXPECT_EQ(testenv::ReadText(folder + "/a (2).txt"), "there before");
    for (int i = 0; i < count; ++i) {
        const int number = i < 2 ? i : i + 1;
        const std::string name = number == 0 ? "a.txt" : "a (" + std::to_string(number) + ").txt";
        ASSERT_EQ(d.names[static_cast<size_t>(i)], name);
        ASSERT_EQ(testenv::ReadText(folder + "/" + name), "part " + std::to_string(i) + "\n") << name;
    }
    EXPECT_EQ(Entries(folder).size(), static_cast<size_t>(count) + 1);
}

// A decoding broken off and asked for again under the same staging name:
// broken off before it was complete (an empty reservation and a temporary
// file of the library left in its run), it is begun afresh; broken off
// after it placed its files, it places nothing again and names the files
// as they were placed. Either way each attachment is in the folder once and
// whole, and forgetting the staging leaves nothing else.
TEST(AttachmentDecoder, StagedDecodingBrokenOffGoesOnOnce)
{
    const std::string mail = testenv::Home() + "/two.eml";
    const std::string a = testenv::WriteText(testenv::Home() + "/a.bin", std::string(300000, 'a'));
    const std::string b = testenv::WriteText(testenv::Home() + "/b.bin", std::string(1000, 'b'));
    ASSERT_EQ(testenv::Python("mailrobot/build_mail.py", {mail, "big.bin", a, "big.bin", b}).status, 0);
    const std::string staging = CAttachmentDecoder::StagingName("message key\ncrew+photos");
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> breakOff;
    };
    const std::vector<Case> cases = {
        {"during the decoding",
         [&](const std::string& folder) {
             const std::string run = folder + "/" + staging + "/.run-x";
             fs::create_directories(run);
             testenv::WriteText(run + "/0", "");
             testenv::WriteText(run + "/uuTEMP", std::string(1000, 'a'));
         }},
        {"after placing",
         [&](const std::string& folder) {
             wxString message;
             std::vector<wxString> names;
             ASSERT_TRUE(CAttachmentDecoder::DecodeStaged(wxString::FromUTF8(mail), wxString::FromUTF8(folder),
                                                          staging, message, names));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = testenv::Home() + "/staged";
        fs::remove_all(folder);
        fs::create_directories(folder);
        testenv::WriteText(folder + "/big.bin", "there before");
        c.breakOff(folder);
        wxString message;
        std::vector<wxString> names;
        ASSERT_TRUE(CAttachmentDecoder::DecodeStaged(wxString::FromUTF8(mail), wxString::FromUTF8(folder), staging,
                                                     message, names));
        EXPECT_EQ(names, (std::vector<wxString>{"big (1).bin", "big (2).bin"}));
        EXPECT_EQ(message, "Successfully decoded:  big (1).bin, big (2).bin,");
        CAttachmentDecoder::ForgetStaged(wxString::FromUTF8(folder), staging);
        EXPECT_EQ(Entries(folder), (std::vector<std::string>{"big (1).bin", "big (2).bin", "big.bin"}));
        EXPECT_EQ(testenv::ReadText(folder + "/big (1).bin"), testenv::ReadText(a));
        EXPECT_EQ(testenv::ReadText(folder + "/big (2).bin"), testenv::ReadText(b));
        EXPECT_EQ(testenv::ReadText(folder + "/big.bin"), "there before");
    }
}

// Stand-ins for the calls that place a staged file on a file system
// without hard links (FAT, exFAT), and for a kill in the middle of placing.
int NoLink(const char*, const char*)
{
    errno = EPERM;
    return -1;
}
int NoRenameThatKeeps(const char*, const char*)
{
    errno = EINVAL;
    return -1;
}
struct Killed {};
// The kill comes at the first move: before it, right after it, or, where
// the name is held by an empty file first, right before the rename over it.
enum class KillAt { kNever, kBeforeAMove, kAfterAMove, kAfterReserving, kAfterTheNote, kAfterTheRenameOver };
KillAt g_killAt = KillAt::kNever;
int RenameKeepingOrKilled(const char* from, const char* to)
{
    const KillAt at = std::exchange(g_killAt, KillAt::kNever);
    if (at == KillAt::kBeforeAMove)
        throw Killed{};
    const int r = ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    if (at == KillAt::kAfterAMove)
        throw Killed{};
    return r;
}
int NoRenameThatKeepsOrKilled(const char* from, const char* to)
{
    if (g_killAt == KillAt::kBeforeAMove) {
        g_killAt = KillAt::kNever;
        throw Killed{};
    }
    return NoRenameThatKeeps(from, to);
}
// Or right after a step of the third way (fileutil::SetPlacingStep).
void KilledAfterAStep(const char* step)
{
    if ((g_killAt == KillAt::kAfterTheNote && std::string_view(step) == "noted") ||
        (g_killAt == KillAt::kAfterTheRenameOver && std::string_view(step) == "renamed")) {
        g_killAt = KillAt::kNever;
        throw Killed{};
    }
}
int RenameOverOrKilled(const char* from, const char* to)
{
    if (g_killAt == KillAt::kAfterReserving) {
        g_killAt = KillAt::kNever;
        throw Killed{};
    }
    return ::rename(from, to);
}

// A folder whose file system keeps no hard links (link() refused for good)
// and, in some rows, has no rename that never replaces: each attachment is
// placed once and whole under a name of its own, a file there before is
// kept, and a placing killed anywhere (before a move, after it, after the
// empty file reserving its name, after its note, after the rename over that
// file) goes on to the same names and leaves nothing else once the staging
// is forgotten.
TEST(AttachmentDecoder, WithoutHardLinksEachFileIsPlacedOnceAndWhole)
{
    const std::string mail = testenv::Home() + "/nolinks.eml";
    const std::string a = testenv::WriteText(testenv::Home() + "/a.bin", std::string(300000, 'a'));
    const std::string b = testenv::WriteText(testenv::Home() + "/b.bin", std::string(1000, 'b'));
    ASSERT_EQ(testenv::Python("mailrobot/build_mail.py", {mail, "big.bin", a, "big.bin", b}).status, 0);
    const std::string staging = CAttachmentDecoder::StagingName("message key\ncrew+files");
    struct Row {
        const char* what;
        CAttachmentDecoder::PlacingCall renameNoReplace;
        KillAt killAt;
    };
    const std::vector<Row> rows = {
        {"no hard links", nullptr, KillAt::kNever},
        {"no hard links, killed before a move", &RenameKeepingOrKilled, KillAt::kBeforeAMove},
        {"no hard links, killed after a move", &RenameKeepingOrKilled, KillAt::kAfterAMove},
        {"no rename that keeps files", &NoRenameThatKeeps, KillAt::kNever},
        {"no rename that keeps files, killed before reserving", &NoRenameThatKeepsOrKilled, KillAt::kBeforeAMove},
        {"no rename that keeps files, killed after reserving", &NoRenameThatKeepsOrKilled, KillAt::kAfterReserving},
        {"no rename that keeps files, killed after the note", &NoRenameThatKeepsOrKilled, KillAt::kAfterTheNote},
        {"no rename that keeps files, killed after the rename over the empty file", &NoRenameThatKeepsOrKilled,
         KillAt::kAfterTheRenameOver},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string folder = testenv::Home() + "/nolinks";
        fs::remove_all(folder);
        fs::create_directories(folder);
        testenv::WriteText(folder + "/big.bin", "there before");
        CAttachmentDecoder::SetPlacingCalls(&NoLink, row.renameNoReplace, &RenameOverOrKilled);
        fileutil::SetPlacingStep(&KilledAfterAStep);
        wxString message;
        std::vector<wxString> names;
        if (row.killAt != KillAt::kNever) {
            g_killAt = row.killAt;
            EXPECT_THROW(CAttachmentDecoder::DecodeStaged(wxString::FromUTF8(mail), wxString::FromUTF8(folder), staging,
                                                          message, names),
                         Killed);
            names.clear();
        }
        const bool ok = CAttachmentDecoder::DecodeStaged(wxString::FromUTF8(mail), wxString::FromUTF8(folder), staging,
                                                         message, names);
        CAttachmentDecoder::SetPlacingCalls(nullptr, nullptr);
        fileutil::SetPlacingStep(nullptr);
        ASSERT_TRUE(ok) << message;
        EXPECT_EQ(names, (std::vector<wxString>{"big (1).bin", "big (2).bin"}));
        EXPECT_EQ(message, "Successfully decoded:  big (1).bin, big (2).bin,");
        CAttachmentDecoder::ForgetStaged(wxString::FromUTF8(folder), staging);
        EXPECT_EQ(Entries(folder), (std::vector<std::string>{"big (1).bin", "big (2).bin", "big.bin"}));
        EXPECT_EQ(testenv::ReadText(folder + "/big (1).bin"), testenv::ReadText(a));
        EXPECT_EQ(testenv::ReadText(folder + "/big (2).bin"), testenv::ReadText(b));
        EXPECT_EQ(testenv::ReadText(folder + "/big.bin"), "there before");
    }
}

// The same on a real exFAT file system through FUSE, as a USB stick or a
// memory card is: its attachments are placed, each once and whole, and a
// name it holds (in another letter case: exFAT tells none) is kept.
TEST(AttachmentDecoder, AnExfatFolderGetsItsFiles)
{
    const std::string folder = testenv::Home() + "/stick";
    testenv::ExfatMount stick(folder);
    if (!stick.Mounted())
        GTEST_SKIP() << "no exFAT file system can be mounted here: " << stick.Why();
    const std::string mail = testenv::Home() + "/stick.eml";
    const std::string a = testenv::WriteText(testenv::Home() + "/a.bin", std::string(300000, 'a'));
    const std::string b = testenv::WriteText(testenv::Home() + "/b.bin", std::string(1000, 'b'));
    ASSERT_EQ(testenv::Python("mailrobot/build_mail.py", {mail, "big.bin", a, "big.bin", b, "note.txt", b}).status,
              0);
    testenv::WriteText(folder + "/BIG.bin", "there before");
    const Decoded d = Decode(mail, folder);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.names, (std::vector<std::string>{"big (1).bin", "big (2).bin", "note.txt"}));
    EXPECT_EQ(Entries(folder), (std::vector<std::string>{"BIG.bin", "big (1).bin", "big (2).bin", "note.txt"}));
    EXPECT_EQ(testenv::ReadText(folder + "/big (1).bin"), testenv::ReadText(a));
    EXPECT_EQ(testenv::ReadText(folder + "/big (2).bin"), testenv::ReadText(b));
    EXPECT_EQ(testenv::ReadText(folder + "/note.txt"), testenv::ReadText(b));
    EXPECT_EQ(testenv::ReadText(folder + "/BIG.bin"), "there before");
}

// Names the exFAT disk refuses (":", "?", "<", "|", ">", "*": a name such as
// "notes 10:30.txt" from another computer): each file goes in once under
// the name a received mail would get there, a line says so, and the files
// beside them are placed as ever; nothing stays in the mailbox's stead and
// nothing of the decoding is left.
TEST(AttachmentDecoder, ANameTheExfatDiskRefusesIsPlacedUnderOneItTakes)
{
    const std::string folder = testenv::Home() + "/stick";
    testenv::ExfatMount stick(folder);
    if (!stick.Mounted())
        GTEST_SKIP() << "no exFAT file system can be mounted here: " << stick.Why();
    struct Attachment {
        std::string asked, placed;
        bool renamed;
    };
    const std::vector<Attachment> attachments = {
        {"a:b?.txt", "a_b_ (1).txt", true}, // "a_b_.txt" is there before
        {"note.txt", "note.txt", false},
        {"q<|>*.txt", "q____.txt", true},
        {"a:b?.txt", "a_b_ (2).txt", true},
    };
    std::vector<std::string> args{testenv::Home() + "/refused.eml"};
    std::vector<std::string> names, entries{"a_b_.txt"}, lines;
    for (size_t i = 0; i < attachments.size(); ++i) {
        const Attachment& a = attachments[i];
        args.push_back(a.asked);
        args.push_back(testenv::WriteText(testenv::Home() + "/" + std::to_string(i), "file " + std::to_string(i)));
        names.push_back(a.placed);
        entries.push_back(a.placed);
        if (a.renamed)
            lines.push_back("The disk of the folder " + folder + " refused the name " + a.asked +
                            " (No such file or directory); the file goes in as " + a.placed);
    }
    std::sort(entries.begin(), entries.end());
    ASSERT_EQ(testenv::Python("mailrobot/build_mail.py", args).status, 0);
    testenv::WriteText(folder + "/a_b_.txt", "there before");
    const Decoded d = Decode(args[0], folder);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.names, names);
    std::string message = "Successfully decoded: ";
    for (const std::string& name : names)
        message += " " + name + ",";
    for (const std::string& line : lines)
        message += "\n" + line;
    EXPECT_EQ(d.message, message);
    EXPECT_EQ(Entries(folder), entries);
    for (size_t i = 0; i < attachments.size(); ++i)
        EXPECT_EQ(testenv::ReadText(folder + "/" + attachments[i].placed), "file " + std::to_string(i));
    EXPECT_EQ(testenv::ReadText(folder + "/a_b_.txt"), "there before");
}

class SnapshotImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::SeedPelmoIni();
        CRegistry& reg = GetRegistry();
        reg.Assign(reg.domain, wxString("sat.example"));
        fs::create_directories(testenv::DataDir() + "/tmp");
        fs::create_directories(testenv::DataDir() + "/OutBox");
    }
};

// The snapshot mail that upset the library: nothing imported, the gateway
// goes on. Whether the decoding program found nothing or failed (stopped
// by a memory checker), the mail goes to the mailbox and the owner's
// request still waits for an answer it can take.
TEST_F(SnapshotImport, SubjectWithASlashImportsNothing)
{
    const std::string mail =
        testenv::WriteText(testenv::Home() + "/in/s.eml", testenv::ReadText(Regression("snapshot-subject-slash.mail")));
    Decode(mail, testenv::Home() + "/slash-probe");
    CMailBot bot;
    ASSERT_TRUE(bot.RequestRestore());
    EXPECT_EQ(bot.ScanReceivedMail(wxString::FromUTF8(mail)), CMailBot::kDeliverToReceiver);
    EXPECT_TRUE(snapshotrequests::Read().restore);
    EXPECT_TRUE(fs::is_empty(testenv::DataDir() + "/tmp"));
}

// A snapshot mail whose attachment cannot be decoded (the decoding program
// missing, the temporary folder full) is not consumed: the good snapshot
// goes to the mailbox, nothing of it is imported, and the line that says
// why goes where the caller logs.
TEST_F(SnapshotImport, ASnapshotThatCannotBeDecodedGoesToTheMailbox)
{
    const std::string program = fileutil::ToUtf8(testenv::Context().appDir) + "/" + CAttachmentDecoder::kProgramName;
    const std::string real = fs::read_symlink(program).string();
    const std::string tmp = testenv::DataDir() + "/tmp";
    struct Row {
        const char* what;
        std::function<std::string()> breakIt; // "" when it could, else why not
        std::function<void()> mend;
        const char* why;
    };
    const std::vector<Row> rows = {
        {"the decoding program missing",
         [&] {
             fs::remove(program);
             return std::string();
         },
         [&] { fs::create_symlink(real, program); }, ": cannot start "},
        {"the temporary folder full",
         [&] {
             const testenv::RunResult r = testenv::Run("mount -t tmpfs -o size=64k tmpfs " + testenv::ShellQuote(tmp) +
                                                       " 2>&1");
             return r.status == 0 ? std::string() : "no small file system can be mounted here: " + r.out;
         },
         [&] { testenv::Run("umount " + testenv::ShellQuote(tmp)); }, "No space left on device"},
        // The line names the folder the user knows, not the import's own.
        {"a disk that refuses to name the file",
         [&] {
             CAttachmentDecoder::SetPlacingCalls(&NoLink, &NoRenameThatKeeps, &NoRenameThatKeeps);
             return std::string();
         },
         [&] { CAttachmentDecoder::SetPlacingCalls(nullptr, nullptr); },
         "Error placing snapshot.ini in %tmp%: the disk of %tmp% refused to name the file: "},
    };
    fs::create_directories(testenv::Home() + "/in");
    const std::string mail = testenv::Home() + "/in/snapshot.eml";
    // A good snapshot (about 120 KB), larger than the folder's room.
    const auto built = testenv::PythonCode("import binascii, sys\n"
                                           "data = b'[ColumnSize]\\ncv_Subject=512\\n'\n"
                                           "data += b''.join(b'[G%d]\\nk=v\\n' % i for i in range(10000))\n"
                                           "text = b'From: mailbot@pelmo.example\\nX-Snapshot: snapshot\\n'\n"
                                           "text += b'Subject: settings\\n\\nbegin 644 snapshot.ini\\n'\n"
                                           "for i in range(0, len(data), 45):\n"
                                           "    text += binascii.b2a_uu(data[i:i + 45])\n"
                                           "text += b'`\\nend\\n'\n"
                                           "open(sys.argv[1], 'wb').write(text)\n",
                                           {mail});
    ASSERT_EQ(built.status, 0) << built.out;
    const std::string settings = fileutil::ToUtf8(GetRegistry().GetFilePath());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string before = testenv::ReadText(settings);
        if (const std::string why = row.breakIt(); !why.empty()) {
            std::cout << "skipped: " << why << "\n";
            continue;
        }
        std::vector<wxString> said;
        CMailBot::ReceivedNotes notes;
        notes.said = [&](const wxString& line) { said.push_back(line); };
        ASSERT_TRUE(snapshotrequests::Asked(snapshotrequests::Request::kRestore).empty());
        const std::optional<int> verdict = CMailBot().ScanReceivedMail(wxString::FromUTF8(mail), notes);
        const bool empty = fs::is_empty(tmp);
        row.mend();
        EXPECT_EQ(verdict, CMailBot::kDeliverToReceiver);
        ASSERT_EQ(said.size(), 1u);
        const std::string line = fileutil::ToUtf8(said[0]);
        EXPECT_TRUE(line.starts_with("The settings snapshot mail " + mail +
                                     " is not imported: its attachment cannot be decoded: "))
            << line;
        const std::string why = std::regex_replace(row.why, std::regex("%tmp%"), tmp);
        EXPECT_NE(line.find(why), std::string::npos) << line;
        EXPECT_EQ(line.find("snapshot-"), std::string::npos) << line;
        EXPECT_TRUE(line.ends_with(". The mail goes to the mailbox.")) << line;
        EXPECT_TRUE(testenv::ReadText(settings) == before) << "the settings file changed";
        EXPECT_TRUE(empty);
    }
}

// A snapshot attachment whose name is not UTF-8 is imported, not passed by.
TEST_F(SnapshotImport, Latin1NamedAttachmentIsImported)
{
    fs::create_directories(testenv::Home() + "/in");
    const std::string mail = testenv::Home() + "/in/latin1.eml";
    const auto r =
        testenv::PythonCode("import binascii, sys\n"
                            "data = b'[ColumnSize]\\ncv_Subject=512\\n'\n"
                            "text = b'From: mailbot@pelmo.example\\nX-Snapshot: snapshot\\nSubject: settings\\n\\n'\n"
                            "text += b'begin 644 r\\xe9glages.ini\\n' + binascii.b2a_uu(data) + b'`\\nend\\n'\n"
                            "open(sys.argv[1], 'wb').write(text)\n",
                            {mail});
    ASSERT_EQ(r.status, 0) << r.out;
    CMailBot bot;
    ASSERT_TRUE(bot.RequestRestore());
    EXPECT_EQ(bot.ScanReceivedMail(wxString::FromUTF8(mail)), CMailBot::kConsumed);
    EXPECT_EQ(GetRegistry().GetString("ColumnSize", "cv_Subject", "unset"), "512");
    EXPECT_TRUE(fs::is_empty(testenv::DataDir() + "/tmp"));
}

} // namespace
