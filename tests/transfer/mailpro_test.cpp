// The block-restart generation against the gateway-server simulator: the
// round trip with file transfers and a fetch order, uploads and downloads
// cut at any byte and resumed, lost acknowledgements both ways, bad
// download batches, a run killed at every step between download and
// delivery, and the restart decisions.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "gatewaysim.h"
#include "killedtransfer.h"
#include "linkfixture.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailrobot/mailbot.h"
#include "mailrobot/plantedsettings.h"
#include "mailrobot/remotemailaccounts.h"
#include "mailrobot/snapshotrequests.h"
#include "mailservice/localservers.h"
#include "mailservice/sentrecord.h"
#include "mailservice/subaccounts.h"
#include "pretendfree.h"
#include "regularattempt.h"
#include "support/exfatmount.h"
#include "support/sendaccount.h"
#include "settings/registry.h"
#include "support/testenv.h"
#include "transfer/diskroom.h"
#include "transfer/mailpro.h"

namespace fs = std::filesystem;
using namespace mailtest;
using killtest::FilesUnder;
using killtest::Subjects;
using linktest::Noise;

namespace {

using linktest::Count;

// Writes at `mail` a mail to anna's receiving account carrying "big.bin",
// 3 MB of random bytes also written to `copy`, and with `twin` a small
// "BIG.bin" beside it.
// A mail to anna+files with a big attachment `name` (its bytes also written
// into `copy`) and, with `twin`, a small one `twinName` ("small").
testenv::RunResult MailWithABigAttachment(const std::string& mail, const std::string& copy, bool twin = false,
                                          const std::string& name = "big.bin", const std::string& twinName = "BIG.bin")
{
    return testenv::PythonCode(std::string("import os, sys, random\n"
                                           "from email.message import EmailMessage\n"
                                           "data = random.Random(5).randbytes(3 << 20)\n"
                                           "open(sys.argv[2], 'wb').write(data)\n"
                                           "m = EmailMessage()\n"
                                           "m['From'] = 'harbour@far.example'\n"
                                           "m['To'] = 'anna+files@ship.example'\n"
                                           "m['Subject'] = 'big'\n"
                                           "m.set_content('attached')\n"
                                           "m.add_attachment(data, maintype='application', subtype='octet-stream', "
                                           "filename=sys.argv[3])\n") +
                                   (twin ? "m.add_attachment(b'small', maintype='application', "
                                           "subtype='octet-stream', filename=sys.argv[4])\n"
                                         : "") +
                                   "os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
                                   "open(sys.argv[1], 'wb').write(bytes(m))\n",
                               {mail, copy, name, twinName});
}

// Writes at `mail` the robot's reply to anna carrying a good settings
// snapshot (a list column 4321 pixels wide), or the snapshot `ini` from `from`.
testenv::RunResult SnapshotReply(const std::string& mail, const std::string& from = "mailbot@pelmo.example",
                                 const std::string& ini = "[ColumnSize]\ncv_Path=4321\n")
{
    return testenv::PythonCode("import os, sys\n"
                               "from email.message import EmailMessage\n"
                               "m = EmailMessage()\n"
                               "m['From'] = sys.argv[2]\n"
                               "m['To'] = 'anna@ship.example'\n"
                               "m['X-Snapshot'] = 'snapshot'\n"
                               "m['Subject'] = 'snapshot'\n"
                               "m.set_content('your settings')\n"
                               "m.add_attachment(sys.argv[3].encode(), maintype='application',\n"
                               "                 subtype='octet-stream', filename='snapshot.ini')\n"
                               "os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
                               "open(sys.argv[1], 'wb').write(bytes(m))\n",
                               {mail, from, ini});
}

std::string Mail(const std::string& to, const std::string& subject)
{
    return "From: someone@far.example\nTo: " + to + "\nSubject: " + subject + "\n\nBody of " + subject + "\n";
}

class NoNotifier : public Notifier {
public:
    void Message(const wxString&, const wxString&) override {}
    bool Confirm(const wxString&, bool, const wxString&) override { return false; }
    void Fatal(const wxString&, const wxString&) override {}
};

class MailPro : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        for (const char* d : {"OutBox", "tmp", "anna", "bob", "sim", "xfer-out", "archive", "Refused"})
            fs::remove_all(Data() + "/" + d, ec);
        for (const char* f :
             {"usage.csv", "connection.csv", "xfile.dat", "fetchmail.dat", "xsubacc.dat", "xsnapshot.ini"})
            fs::remove(Data() + "/" + f, ec);
        SeedConfig();
        GetRegistry().SaveMail();
        sim.AddAccount("anna", "pw-anna");
        sim.AddAccount("Bob", "secret");
        CRegistry& r = GetRegistry();
        r.Load();
        r.WriteLong("MailPro", "xack_anna", 99999);
        r.WriteLong("MailPro", "xack_bob", 99999);
        r.Flush();
    }

    void Start(const std::vector<std::string>& switches = {}, bool autorestart = true)
    {
        ASSERT_TRUE(sim.Start(switches));
        linktest::ApplyBlockRestart(sim.Port(), transferTimeout, autorestart);
    }
    void Restart(const std::vector<std::string>& switches = {})
    {
        sim.Stop();
        Start(switches, GetRegistry().CopyOf(GetRegistry().autorestart));
    }

    void Waiting(const std::string& user, const std::string& name, const std::string& text)
    {
        testenv::WriteText(sim.Folder() + "/mail/" + user + "/" + name, text);
    }
    // Two mails "cut 0" and "cut 1" of some size waiting for anna; their
    // names and texts, for a batch made of them.
    std::vector<std::pair<std::string, std::string>> WaitingCutMessages()
    {
        std::vector<std::pair<std::string, std::string>> messages;
        for (int i = 0; i < 2; ++i) {
            const std::string text = Mail("anna@ship.example", "cut " + std::to_string(i)) + Noise(3000, i);
            Waiting("anna", "c" + std::to_string(i), text);
            messages.emplace_back("c" + std::to_string(i), text);
        }
        return messages;
    }
    std::string OutboxFile(const std::string& name, int size, int seed)
    {
        return testenv::WriteText(OutBox() + "/" + name,
                                  "Forward-Path: <far@far.example>\nFrom: anna@ship.example\nTo: far@far.example\n"
                                  "Subject: " +
                                      name + "\n\n" + Noise(size, seed));
    }

    // How an attempt that did not go through ended.
    struct Ending {
        bool linkGivenUp = false;   // by the link's exception
        bool failedLocally = false; // CMail::FailedLocally
    };
    bool RunTransfer(Ending* ending = nullptr)
    {
        CMailPro mail(nullptr, false);
        bool ok = false;
        try {
            mail.Connect();
            mail.SendPhase();
            mail.ReceivePhase();
            mail.Logout();
            ok = !mail.UploadFailed();
        } catch (const CBlockingSocketException& e) {
            mail.Log(e.MessageText());
            if (ending)
                ending->linkGivenUp = true;
        } catch (const LoginRefused&) {
        } catch (const LocalFailure&) {}
        if (ending)
            ending->failedLocally = mail.FailedLocally();
        return ok;
    }
    testenv::RunResult RunProgram(const std::string& args = "")
    {
        return testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run " + args + " 2>&1");
    }

    std::string LastUp() const { return sim.Up(sim.Connections()); }
    std::string Batch() const { return Data() + "/tmp/transfer/client.x.bz2"; }
    killtest::TransferProgram Program()
    {
        return {[this] { SetUp(); }, [this](const std::string& args) { return RunProgram(args); },
                [this] { sim.Stop(); }};
    }
    // The records of the server's stored batch n of anna: header -> data.
    std::map<std::string, std::string> StoredRecords(int n)
    {
        std::map<std::string, std::string> out;
        char dir[32];
        std::snprintf(dir, sizeof dir, "/batches/anna/%03d", n);
        const std::string folder = sim.Folder() + dir;
        for (int i = 0; testenv::Exists(folder + "/" + std::to_string(1000 + i).substr(1) + ".header"); ++i) {
            const std::string base = folder + "/" + std::to_string(1000 + i).substr(1);
            out[testenv::ReadText(base + ".header")] = testenv::ReadText(base + ".data");
        }
        return out;
    }

    // A download batch made with the real bzip2 from an index and the
    // messages; returns its path.
    std::string MakeBatch(const std::string& name, const std::vector<std::pair<std::string, std::string>>& messages)
    {
        std::string raw;
        for (const auto& [listed, text] : messages)
            raw += listed + " " + std::to_string(text.size()) + "\n";
        raw += "\n";
        for (const auto& m : messages)
            raw += m.second;
        return MakeBatch(name, raw);
    }
    std::string MakeBatch(const std::string& name, const std::string& raw)
    {
        const std::string path = testenv::WriteText(testenv::Home() + "/" + name, raw);
        EXPECT_EQ(testenv::Run("bzip2 -9 -f " + path).status, 0);
        return path + ".bz2";
    }
    // A copy of a file with `n` bytes after it.
    std::string WithTrailing(const std::string& path, size_t n)
    {
        return testenv::WriteText(path + ".trailing",
                                  testenv::ReadText(path) + Noise(static_cast<int>(n), 9).substr(0, n));
    }
    // A copy of a file with 16 bytes in its middle changed.
    std::string Damaged(const std::string& path)
    {
        std::string bytes = testenv::ReadText(path);
        for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16 && i < bytes.size(); ++i)
            bytes[i] = static_cast<char>(bytes[i] ^ 0x55);
        return testenv::WriteText(path + ".damaged", bytes);
    }
    // The text of the one notice in anna's mailbox, "" when there is none.
    std::string Notice()
    {
        for (const std::string& f : MailFiles(MailDir("anna"))) {
            const std::string text = testenv::ReadText(MailDir("anna") + "/" + f);
            if (text.find("Subject: Mail kept aside: ") != std::string::npos)
                return text;
        }
        return {};
    }
    // What a refused download may leave: nothing at all.
    std::vector<std::string> DownloadLeftovers()
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(Data() + "/tmp/transfer", ec))
            if (e.path().filename().string().rfind("anna.server.x", 0) == 0)
                out.push_back(e.path().filename().string());
        for (const auto& e : fs::directory_iterator(Data() + "/tmp/received/anna", ec))
            out.push_back("received/" + e.path().filename().string());
        return out;
    }

    int transferTimeout = linktest::kTransferTimeout;
    gwsim::GatewaySim sim{Data() + "/sim"};
};

TEST_F(MailPro, RoundTripWithFileTransfersAndFetchOrder)
{
    CSMTPServer smtp(IniPath());
    CPop3Server pop3(IniPath());
    const std::string body = testenv::WriteText(testenv::Home() + "/body.txt", "Over the batch.\n");
    testenv::RunResult r = testenv::Python("mailservice/mailclients.py",
                                           {"send", std::to_string(SmtpPort()), "anna@ship.example", "Batched", body,
                                            "bob@ship.example", "far@far.example"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> outbox = MailFiles(OutBox());
    ASSERT_EQ(outbox.size(), 1u);
    const std::string sent = testenv::ReadText(OutBox() + "/" + outbox[0]);

    // An outbound file-transfer account with two files, one name with blanks.
    fs::create_directories(Data() + "/xfer-out");
    fs::create_directories(Data() + "/archive");
    testenv::WriteText(Data() + "/xfer-out/My Report.txt", "report bytes\n");
    testenv::WriteText(Data() + "/xfer-out/data.bin", std::string("\0\1\2binary", 9));
    {
        CFileTransferAccounts ft;
        t_CFileTransferInfo info;
        info.Enabled = true;
        info.Account = "reports";
        info.Folder = wxString::FromUTF8(Data() + "/xfer-out");
        info.Mask = "*";
        info.RemoteEmail = "office@far.example";
        info.Subject = "Daily report";
        info.Direction = 1;
        info.Archive = true;
        info.ArchivePath = wxString::FromUTF8(Data() + "/archive");
        ASSERT_TRUE(ft.Add(info));
        ASSERT_TRUE(ft.Save());
        CRemoteMailAccounts rm;
        t_CRemoteMailInfo box;
        box.Enabled = true;
        box.Server = "pop.far.example";
        box.ServerType = "pop3";
        box.TCPPort = 110;
        box.Username = "anna.far";
        box.Password = "far-pw";
        box.LocalUser = "anna";
        ASSERT_TRUE(rm.Add(box));
        ASSERT_TRUE(rm.Save(true, false, true, 7));
    }
    const std::string fetchText = std::string(CRemoteMailAccounts().BuildFetchConfig().utf8_str());
    ASSERT_FALSE(fetchText.empty());

    Waiting("anna", "m1", Mail("anna@ship.example", "For anna"));
    Waiting("bob", "m2", Mail("bob@ship.example", "For bob"));
    Start();
    r = RunProgram();
    ASSERT_EQ(r.status, 0) << r.out << linktest::AppLog();
    EXPECT_EQ(r.out, "70102\n");

    // The real bzip2 accepts the batch; its records match their sources.
    EXPECT_EQ(testenv::Run("bzip2 -t " + sim.Folder() + "/batches/anna/001/client.x.bz2").status, 0);
    const auto records = StoredRecords(1);
    const std::string domain = std::string(GetRegistry().CopyOf(GetRegistry().domain).utf8_str());
    const std::map<std::string, std::string> expected = {
        {outbox[0] + " " + std::to_string(sent.size()), sent},
        {"My_Report.txt 13 email anna+reports@" + domain + " office@far.example Daily report", "report bytes\n"},
        {"data.bin 9 email anna+reports@" + domain + " office@far.example Daily report",
         std::string("\0\1\2binary", 9)},
        {"anna@" + domain + " " + std::to_string(fetchText.size()) + " fetch 0 1 7", fetchText},
    };
    EXPECT_EQ(records, expected);
    EXPECT_TRUE(MailFiles(OutBox()).empty());
    EXPECT_TRUE(testenv::ListFiles(Data() + "/xfer-out").empty());
    EXPECT_EQ(testenv::ReadText(Data() + "/archive/My Report.txt"), "report bytes\n");
    EXPECT_FALSE(fs::exists(Batch()));

    EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"For anna"});
    r = testenv::Python("mailservice/mailclients.py", {"fetch", std::to_string(Pop3Port()), "bob", "secret"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"subject\": \"For bob\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"body\": \"Body of For bob\\n\""), std::string::npos) << r.out;
}

// A send account of the folder xfer-out, mailing its files to
// office@far.example; one that archives into `archive` unless it is "".
void SaveSendAccount(const wxString& account, const wxString& mask, const wxString& subject, bool immediately,
                     const std::string& archive)
{
    CFileTransferAccounts ft;
    t_CFileTransferInfo info = testenv::SendAccount(Data() + "/xfer-out", account, mask, subject);
    info.XFerImmediately = immediately;
    info.Archive = !archive.empty();
    info.ArchivePath = wxString::FromUTF8(archive);
    ASSERT_TRUE(ft.Add(info));
    ASSERT_TRUE(ft.Save());
}

// A send account's folder holds what goes out: a mail with an attachment
// sent to that account's address lands in the mailbox, and nothing of it
// goes up with the next transfer.
TEST_F(MailPro, MailToASendAccountIsDeliveredAndNothingGoesBack)
{
    fs::create_directories(Data() + "/xfer-out");
    SaveSendAccount("reports", "*", "Daily report", true, "");
    const testenv::RunResult built = testenv::PythonCode(
        "import sys\n"
        "from email.message import EmailMessage\n"
        "m = EmailMessage()\n"
        "m['From'] = 'someone@far.example'\n"
        "m['To'] = 'anna+reports@ship.example'\n"
        "m['Subject'] = 'Into the send folder'\n"
        "m.set_content('see attached')\n"
        "m.add_attachment(b'costly bytes', maintype='application', subtype='octet-stream', filename='up.bin')\n"
        "open(sys.argv[1], 'wb').write(bytes(m))\n",
        {testenv::Home() + "/to-send-account.eml"});
    ASSERT_EQ(built.status, 0) << built.out;
    Waiting("anna", "m1", testenv::ReadText(testenv::Home() + "/to-send-account.eml"));
    // The decoding program, where the transfer looks for it.
    std::error_code ec;
    fs::create_symlink(std::string(PELMO_BINARY_DIR) + "/bin/pelmo-decode", Data() + "/pelmo-decode", ec);
    Start();
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const testenv::RunResult r = RunProgram();
        ASSERT_EQ(r.status, 0) << r.out << linktest::AppLog();
        EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
        EXPECT_TRUE(testenv::ListFiles(Data() + "/xfer-out").empty());
    }
    EXPECT_EQ(testenv::ReadText(sim.Folder() + "/stored"), "") << "something went up";
    EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"Into the send folder"}) << linktest::AppLog();
}

// A send account "logs" of the folder xfer-out that archives into
// `archive`.
void SaveArchivingAccount(const std::string& archive)
{
    SaveSendAccount("logs", "*.txt", "Log", false, archive);
}

// How often the server stored a file of that name from the account "logs".
int StoredTimes(const gwsim::GatewaySim& sim, const std::string& name)
{
    return Count(testenv::ReadText(sim.Folder() + "/stored"), " " + name + " ");
}

// An archive copy that cannot be made is named with why, and the file
// waits in its folder, unsent, until the copy can be made: then it goes
// once, and its copy is kept.
TEST_F(MailPro, FileWhoseArchiveCopyCannotBeMadeWaitsNamed)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& archive)> damage;
        const char* why;
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, "No such file or directory"},
        {"a plain file", [](const std::string& archive) { testenv::WriteText(archive, "not a folder"); },
         "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        const std::string archive = Data() + "/archive";
        fs::create_directories(Data() + "/xfer-out");
        SaveArchivingAccount(archive);
        c.damage(archive);
        testenv::WriteText(Data() + "/xfer-out/log.txt", "day one\n");
        Start();
        testenv::RunResult r = RunProgram();
        EXPECT_EQ(r.out, "70106\n") << linktest::AppLog();
        const std::string log = linktest::AppLog();
        EXPECT_NE(log.find("Could not keep a copy of " + Data() + "/xfer-out/log.txt in the archive folder " + archive),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find(c.why), std::string::npos) << log;
        EXPECT_EQ(testenv::ReadText(Data() + "/xfer-out/log.txt"), "day one\n");
        EXPECT_EQ(StoredTimes(sim, "log.txt"), 0);

        fs::remove(archive);
        fs::create_directories(archive);
        r = RunProgram();
        EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
        EXPECT_FALSE(fs::exists(Data() + "/xfer-out/log.txt"));
        EXPECT_EQ(testenv::ReadText(archive + "/log.txt"), "day one\n");
        EXPECT_EQ(StoredTimes(sim, "log.txt"), 1);
        sim.Stop();
    }
}

// A second file of an archived name is archived beside the first, and a
// batch built again (its upload did not go through) archives nothing twice.
TEST_F(MailPro, ArchivedCopyIsNeverWrittenOver)
{
    const std::string archive = Data() + "/archive";
    fs::create_directories(Data() + "/xfer-out");
    fs::create_directories(archive);
    SaveArchivingAccount(archive);
    testenv::WriteText(Data() + "/xfer-out/log.txt", "day one\n");
    Start();
    EXPECT_EQ(RunProgram().out, "70102\n") << linktest::AppLog();

    testenv::WriteText(Data() + "/xfer-out/log.txt", "day two\n");
    for (int built = 0; built < 2; ++built) {
        const wxString batch = wxString::FromUTF8(testenv::Home() + "/rebuilt.x");
        EXPECT_TRUE(CMailPro(nullptr, false).BuildUploadBatch(batch, batch + ".bz2", batch + ".map"));
    }
    EXPECT_EQ(testenv::ReadText(Data() + "/xfer-out/log.txt"), "day two\n");
    EXPECT_EQ(RunProgram().out, "70102\n") << linktest::AppLog();

    EXPECT_FALSE(fs::exists(Data() + "/xfer-out/log.txt"));
    EXPECT_EQ(testenv::ListFiles(archive), (std::vector<std::string>{"log (1).txt", "log.txt"}));
    EXPECT_EQ(testenv::ReadText(archive + "/log.txt"), "day one\n");
    EXPECT_EQ(testenv::ReadText(archive + "/log (1).txt"), "day two\n");
    EXPECT_EQ(StoredTimes(sim, "log.txt"), 2);
}

// A file of an account too large to send is named with why and stays,
// while the others of its folder go.
TEST_F(MailPro, AccountFileTooLargeToSendIsNamedAndStays)
{
    const std::string archive = Data() + "/archive";
    fs::create_directories(Data() + "/xfer-out");
    fs::create_directories(archive);
    SaveArchivingAccount(archive);
    const std::string big = Data() + "/xfer-out/big.txt";
    testenv::WriteText(big, "");
    fs::resize_file(big, static_cast<uintmax_t>(CMail::kMaxFileSize) + 1); // sparse: no disk taken
    testenv::WriteText(Data() + "/xfer-out/small.txt", "small\n");
    Start();
    EXPECT_EQ(RunProgram().out, "70102\n") << linktest::AppLog();
    EXPECT_NE(linktest::AppLog().find(big + " is too large to send"), std::string::npos) << linktest::AppLog();
    EXPECT_TRUE(fs::exists(big));
    EXPECT_FALSE(fs::exists(Data() + "/xfer-out/small.txt"));
    EXPECT_EQ(StoredTimes(sim, "small.txt"), 1);
    EXPECT_EQ(StoredTimes(sim, "big.txt"), 0);
    EXPECT_EQ(testenv::ListFiles(archive), std::vector<std::string>{"small.txt"});
}

// An account edited by hand to keep its archive in the folder it sends from
// (the folder itself, a folder inside it, one reached through a link), or
// in the folder another send account sends from: its files are named and
// wait, nothing of them goes and nothing is removed or copied, in every
// transfer; the outbox and the other account go, once.
TEST_F(MailPro, AccountWhoseArchiveIsInItsFolderWaitsNamedWhileTheRestGoes)
{
    struct Case {
        const char* name;
        std::string archive;
        std::string said; // the line that names it
    };
    const std::string out = Data() + "/xfer-out";
    const std::string itsOwn = " of the file-transfer account logs is its folder " + out + " or lies inside it";
    const Case cases[] = {
        {"the folder itself", out, out + itsOwn},
        {"a folder inside", out + "/kept", out + "/kept" + itsOwn},
        {"inside through a link", Data() + "/link-to-out/kept", Data() + "/link-to-out/kept" + itsOwn},
        {"inside the folder of another account", Data() + "/other-out/kept",
         Data() + "/other-out/kept of the file-transfer account logs lies inside the folder " + Data() +
             "/other-out that the file-transfer account other sends from"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::error_code ec;
        fs::remove_all(Data() + "/other-out", ec);
        fs::remove(Data() + "/link-to-out", ec);
        fs::create_directories(out + "/kept");
        fs::create_directories(Data() + "/other-out/kept");
        fs::create_directory_symlink(out, Data() + "/link-to-out");
        SaveArchivingAccount(c.archive);
        {
            CFileTransferAccounts ft;
            ft.Load();
            ASSERT_TRUE(ft.Add(testenv::SendAccount(Data() + "/other-out", "other", "*", "Other")));
            ASSERT_TRUE(ft.Save());
        }
        testenv::WriteText(out + "/log.txt", "day one\n");
        testenv::WriteText(out + "/kept/old.txt", "kept from before\n"); // a copy archived before
        testenv::WriteText(Data() + "/other-out/other.bin", "other bytes\n");
        OutboxFile("m1.Mail", 300, 1);
        Start();
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            const testenv::RunResult r = RunProgram();
            const std::string log = linktest::AppLog();
            EXPECT_EQ(r.out, "70106\n") << log;
            EXPECT_NE(log.find("The archive folder " + c.said), std::string::npos) << log;
            EXPECT_NE(log.find("The 2 file(s) of the account wait"), std::string::npos) << log;
            EXPECT_EQ(StoredTimes(sim, "log.txt"), 0);
            EXPECT_EQ(StoredTimes(sim, "old.txt"), 0);
            EXPECT_EQ(Count(testenv::ReadText(sim.Folder() + "/stored"), " other.bin "), 1);
            EXPECT_EQ(Count(testenv::ReadText(sim.Folder() + "/stored"), " m1.Mail "), 1);
            // The bytes stay on board, nothing copied, nothing removed.
            std::vector<std::string> held = FilesUnder(out);
            std::sort(held.begin(), held.end());
            EXPECT_EQ(held, (std::vector<std::string>{out + "/kept/old.txt", out + "/log.txt"}));
            EXPECT_EQ(testenv::ReadText(out + "/log.txt"), "day one\n");
            EXPECT_EQ(testenv::ReadText(out + "/kept/old.txt"), "kept from before\n");
            EXPECT_TRUE(FilesUnder(Data() + "/other-out").empty());
            EXPECT_TRUE(MailFiles(OutBox()).empty());
        }
        sim.Stop();
    }
    std::error_code ec;
    fs::remove(Data() + "/link-to-out", ec);
}

// A receiving account whose folder is the folder a send account sends
// from, or lies inside it (a store edited by hand): what it received stays
// on board at every later transfer and the server never stores it; the
// send account's files wait, the line naming both accounts; the outbox
// goes, once.
TEST_F(MailPro, AReceivingFolderAtOrInsideASendingFolderKeepsWhatItReceived)
{
    const std::string out = Data() + "/xfer-out";
    const std::string big = testenv::Home() + "/big.bin";
    struct Case {
        const char* name;
        std::string received;
    };
    for (const Case& c : {Case{"inside it", out + "/in"}, Case{"the same folder", out}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        fs::create_directories(c.received);
        {
            CFileTransferAccounts ft;
            ASSERT_TRUE(ft.Add(testenv::SendAccount(out, "ft", "*", "Files")));
            ASSERT_TRUE(ft.Add(testenv::ReceiveAccount(c.received, "files")));
            ASSERT_TRUE(ft.Save());
        }
        std::error_code ec;
        fs::create_symlink(std::string(PELMO_BINARY_DIR) + "/bin/pelmo-decode", Data() + "/pelmo-decode", ec);
        const testenv::RunResult built = MailWithABigAttachment(sim.Folder() + "/mail/anna/k0", big);
        ASSERT_EQ(built.status, 0) << built.out;
        OutboxFile("m1.Mail", 300, 1);
        Start();
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            // The user's own file to send, beside what was received.
            testenv::WriteText(out + "/mine-" + std::to_string(run) + ".txt", "mine\n");
            const testenv::RunResult r = RunProgram();
            const std::string log = linktest::AppLog();
            EXPECT_EQ(r.out, "70106\n") << log;
            EXPECT_NE(log.find("The folder " + c.received +
                               " of the receiving file-transfer account files is the "
                               "folder " +
                               out + " that the file-transfer account ft sends from or lies inside it"),
                      std::string::npos)
                << log;
            EXPECT_TRUE(testenv::ReadText(c.received + "/big.bin") == testenv::ReadText(big)) << "not kept whole";
            const std::string stored = testenv::ReadText(sim.Folder() + "/stored");
            EXPECT_EQ(Count(stored, " big.bin "), 0);
            EXPECT_EQ(Count(stored, " mine-1.txt "), 0);
            EXPECT_EQ(Count(stored, " m1.Mail "), 1);
            EXPECT_TRUE(MailFiles(OutBox()).empty());
        }
        EXPECT_EQ(testenv::ReadText(out + "/mine-1.txt"), "mine\n");
        sim.Stop();
    }
}

// A send account whose folder is the outbox, lies inside it or holds it (a
// store edited by hand): each mail goes once, as mail, and never a second
// time as a file of that account; the account's own files wait, the line
// naming the account and the outbox.
TEST_F(MailPro, ASendingFolderAtInsideOrAroundTheOutboxSendsNoMailTwice)
{
    struct Case {
        const char* name;
        std::string folder;
        std::string clash;
    };
    const std::string outbox = "is the outbox " + OutBox() + ", lies inside it or holds it";
    for (const Case& c : {Case{"the outbox", OutBox(), outbox}, Case{"inside it", OutBox() + "/files", outbox},
                          Case{"around it", Data(), outbox}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        fs::create_directories(c.folder);
        {
            CFileTransferAccounts ft;
            ASSERT_TRUE(ft.Add(testenv::SendAccount(c.folder, "ft", "*", "Files")));
            ASSERT_TRUE(ft.Save());
        }
        OutboxFile("m1.Mail", 300, 1);
        const std::string mine = testenv::WriteText(c.folder + "/mine.txt", "mine\n");
        Start();
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE(run);
            const testenv::RunResult r = RunProgram();
            const std::string log = linktest::AppLog();
            const std::string stored = testenv::ReadText(sim.Folder() + "/stored");
            EXPECT_EQ(r.out, "70106\n") << log;
            EXPECT_NE(log.find("The folder " + c.folder + " of the file-transfer account ft " + c.clash),
                      std::string::npos)
                << log;
            EXPECT_EQ(Count(stored, " m1.Mail "), 1) << stored << log;
            EXPECT_EQ(Count(stored, " mine.txt "), 0) << stored << log;
            EXPECT_EQ(testenv::ReadText(mine), "mine\n");
            EXPECT_TRUE(fs::exists(Data() + "/Pelmo.Ini")) << log;
            EXPECT_TRUE(MailFiles(OutBox()).empty());
        }
        sim.Stop();
    }
}

TEST_F(MailPro, BatchMapReadsWithStructAndIsOwnerOnly)
{
    OutboxFile("one.Mail", 300, 1);
    OutboxFile("two.Mail", 300, 2);
    CMailPro mail(nullptr, false);
    ASSERT_EQ(mail.ListOutbox(), 2);
    const wxString batch = mail.BatchPath();
    ASSERT_TRUE(mail.BuildUploadBatch(batch, batch + ".bz2", batch + ".map"));
    testenv::RunResult r = testenv::PythonCode(
        "import struct,sys\n"
        "b = open(sys.argv[1],'rb').read()\n"
        "hl, = struct.unpack_from('>I', b, 0); at = 4 + 2*hl\n"
        "ver, = struct.unpack_from('>I', b, at); at += 4\n"
        "assert b[at:at+1] == b'l'; n, = struct.unpack_from('>I', b, at+1); at += 5\n"
        "def s():\n"
        "    global at\n"
        "    assert b[at:at+1] == b's'; k, = struct.unpack_from('>I', b, at+1); at += 5\n"
        "    t = bytes(struct.unpack_from('>%dH' % k, b, at)[i] & 0xFF for i in range(k)); at += 2*k\n"
        "    return t.decode()\n"
        "def u():\n"
        "    global at\n"
        "    assert b[at:at+1] == b'l'; v, = struct.unpack_from('>I', b, at+1); at += 5\n"
        "    return v\n"
        "out = sorted((s(), s()) for _ in range(n))\n"
        "m = u()\n"
        "known = sorted((s(), s().count(':'), u()) for _ in range(m))\n"
        "assert at == len(b)\n"
        "print(ver, out, known)\n",
        {std::string((batch + ".map").utf8_str())});
    ASSERT_EQ(r.status, 0) << r.out;
    // What each file was as it was read: "<device>:<inode>:<birth>", and
    // whether its disk keeps that across mounts.
    const int lasting = CSentRecord::KeepsIdentity(OutBox()) ? 1 : 0;
    EXPECT_EQ(r.out, "1 [('one.Mail', '" + OutBox() + "/one.Mail'), ('two.Mail', '" + OutBox() + "/two.Mail')] [('" +
                         OutBox() + "/one.Mail', 2, " + std::to_string(lasting) + "), ('" + OutBox() +
                         "/two.Mail', 2, " + std::to_string(lasting) + ")]\n");
    for (const char* f : {"client.x", "client.x.bz2", "client.x.map"})
        EXPECT_EQ(fs::status(Data() + "/tmp/transfer/" + f).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write)
            << f;
    // A map cut short is corrupt.
    const std::string map = testenv::ReadText(std::string((batch + ".map").utf8_str()));
    testenv::WriteText(std::string((batch + ".map").utf8_str()), map.substr(0, map.size() - 3));
    CMailPro::BatchMap read;
    EXPECT_FALSE(CMailPro::ReadBatchMap(read, batch + ".map"));
}

TEST_F(MailPro, AcknowledgementFreesSourcesUpToACorruptRecord)
{
    const std::string a = OutboxFile("a.Mail", 300, 1), c = OutboxFile("c.Mail", 300, 2);
    const std::string transfer = testenv::WriteText(Data() + "/xfer-out/f.txt", "abc");
    const std::string aText = testenv::ReadText(a), cText = testenv::ReadText(c);
    const std::string batch = testenv::WriteText(Data() + "/tmp/transfer/acked.x",
                                                 "a.Mail " + std::to_string(aText.size()) + "\n" + aText +
                                                     "f.txt 3 email x@y o@p Daily report\nabc" +
                                                     "anna@x 2 fetch 0 0 7\nhi" + std::string(4097, 'n') + " 1\nX" +
                                                     "c.Mail " + std::to_string(cText.size()) + "\n" + cText);
    const CMailPro::BatchMap map = {{"a.Mail", a}, {"f.txt", transfer}, {"c.Mail", c}};
    CMailPro mail(nullptr, false);
    mail.AcknowledgeBatch(wxString::FromUTF8(batch), map);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(transfer));
    EXPECT_TRUE(fs::exists(c)); // after the corrupt record: not acknowledged
    const std::string log = linktest::AppLog();
    const size_t corrupt = log.find("Restart file is corrupt");
    ASSERT_NE(corrupt, std::string::npos) << log;
    for (const char* acked : {"ACK - a.Mail", "ACK - f.txt", "ACK - anna@x"})
        EXPECT_LT(log.find(acked), corrupt) << acked;
    EXPECT_EQ(log.find("ACK - c.Mail"), std::string::npos);
    // A usage line for the mail record only.
    EXPECT_EQ(Count(testenv::ReadText(Data() + "/usage.csv"), "\"Send\""), 1);
}

TEST_F(MailPro, UploadCutAnywhereResumesWithTheMissingBytes)
{
    for (double at : {-1.0, 0.25, 0.5, 0.75, 2.0}) {
        SCOPED_TRACE(at);
        SetUp();
        for (int i = 0; i < 4; ++i)
            OutboxFile("c" + std::to_string(i) + ".Mail", 3000, i);
        int64_t total = 0;
        {
            // The batch this outbox makes (bzip2 is deterministic).
            CMailPro probe(nullptr, false);
            probe.ListOutbox();
            ASSERT_TRUE(
                probe.BuildUploadBatch(probe.BatchPath(), probe.BatchPath() + ".bz2", probe.BatchPath() + ".map"));
            total = fileutil::FileSize(probe.BatchPath() + ".bz2");
        }
        const int64_t cut = at < 0 ? 1 : at > 1 ? total - 1 : static_cast<int64_t>(total * at);
        Start({"--cut-upload-at", std::to_string(cut)});
        EXPECT_FALSE(RunTransfer());
        EXPECT_EQ(MailFiles(OutBox()).size(), 4u); // nothing goes before "ACK"
        const std::string local = testenv::ReadText(Batch());
        ASSERT_EQ(static_cast<int64_t>(local.size()), total);

        Restart();
        ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
        const std::string up = LastUp();
        const std::string line = "xsend client.x.bz2 " + std::to_string(total - cut) + " 1\r\n";
        const size_t p = up.find(line);
        ASSERT_NE(p, std::string::npos) << up.substr(0, 200) << linktest::AppLog();
        EXPECT_EQ(up.substr(p + line.size(), static_cast<size_t>(total - cut)), local.substr(static_cast<size_t>(cut)));
        EXPECT_EQ(testenv::ReadText(sim.Folder() + "/batches/anna/001/client.x.bz2"), local);
        EXPECT_TRUE(MailFiles(OutBox()).empty());
        EXPECT_EQ(Count(testenv::ReadText(Data() + "/usage.csv"), "\"Send\""), 4);
        sim.Stop();
    }
}

TEST_F(MailPro, LostUploadAcknowledgement)
{
    OutboxFile("lost.Mail", 2000, 7);
    Start({"--lose-upload-ack"});
    EXPECT_FALSE(RunTransfer());
    EXPECT_EQ(MailFiles(OutBox()).size(), 1u);
    // A new message waits beside the one the server already holds.
    OutboxFile("later.Mail", 500, 8);
    Restart();
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_TRUE(MailFiles(OutBox()).empty());
    EXPECT_NE(linktest::AppLog().find("ACK - lost.Mail"), std::string::npos);
    // The second batch holds only the new message.
    const auto records = StoredRecords(2);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.begin()->first.rfind("later.Mail ", 0), 0u);
    EXPECT_EQ(Count(testenv::ReadText(Data() + "/usage.csv"), "\"Send\""), 2);
}

// Outbound files that the server took leave their folders once, whatever
// their time says and however their names meet in the batch: a mail handed
// over while the clock was ahead (and put right since), a file copied into
// a file-transfer folder with the time of a computer whose clock was
// ahead, two files sent under one name (two accounts, a subfolder, blanks
// made "_"). Over three transfers each is stored once, byte for byte, and
// each mail is counted once in the usage log.
struct OutboundCase {
    const char* name;
    // Paths below the data folder: OutBox/ for mail, xfer-a/ and xfer-b/
    // for the two file-transfer accounts.
    std::vector<std::string> files;
    // How far ahead of the clock their time stands.
    std::chrono::seconds ahead;
};

void PrintTo(const OutboundCase& c, std::ostream* os) { *os << c.name; }

class OutboundFiles : public MailPro, public ::testing::WithParamInterface<OutboundCase> {
protected:
    void AddAccounts()
    {
        std::error_code ec;
        for (const char* account : {"xfer-a", "xfer-b"})
            fs::remove_all(Data() + "/" + account, ec);
        CFileTransferAccounts ft;
        for (const char* account : {"xfer-a", "xfer-b"}) {
            fs::create_directories(Data() + "/" + account);
            t_CFileTransferInfo info;
            info.Enabled = true;
            info.Account = account;
            info.Folder = wxString::FromUTF8(Data() + "/" + account);
            info.Mask = "*";
            info.RemoteEmail = "office@far.example";
            info.Subject = "Files";
            info.Direction = 1;
            ASSERT_TRUE(ft.Add(info));
        }
        ASSERT_TRUE(ft.Save());
    }

    // Every record the server stored, over all its batches: its bytes
    // (two records may have one header).
    std::multiset<std::string> StoredBytes()
    {
        std::multiset<std::string> out;
        for (const std::string& file : FilesUnder(sim.Folder() + "/batches/anna"))
            if (file.ends_with(".data"))
                out.insert(testenv::ReadText(file));
        return out;
    }
};

TEST_P(OutboundFiles, EachLeavesItsFolderOnceStoredOnce)
{
    const OutboundCase& c = GetParam();
    AddAccounts();
    std::multiset<std::string> written;
    int mails = 0;
    for (size_t i = 0; i < c.files.size(); ++i) {
        const std::string path = Data() + "/" + c.files[i];
        std::string text = "file " + std::to_string(i) + "\n";
        if (c.files[i].starts_with("OutBox/")) {
            ++mails;
            text = "Forward-Path: <far@far.example>\nFrom: anna@ship.example\nTo: far@far.example\nSubject: " +
                c.files[i] + "\n\n" + Noise(400, static_cast<int>(i));
        }
        testenv::WriteText(path, text);
        written.insert(text);
        fs::last_write_time(path, fs::file_time_type::clock::now() + c.ahead);
    }
    Start();
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i));
        EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
        EXPECT_EQ(StoredBytes(), written) << linktest::AppLog();
    }
    for (const std::string& file : c.files)
        EXPECT_FALSE(fs::exists(Data() + "/" + file)) << file;
    EXPECT_EQ(killtest::UsageLines("Send"), mails);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutboundFiles,
    ::testing::Values(OutboundCase{"MailAnHourAhead", {"OutBox/ahead.Mail", "OutBox/now.Mail"}, std::chrono::hours(1)},
                      OutboundCase{"MailTwoMinutesAhead", {"OutBox/ahead.Mail"}, std::chrono::minutes(2)},
                      OutboundCase{"FileAnHourAhead", {"xfer-a/photo.jpg", "OutBox/m.Mail"}, std::chrono::hours(1)},
                      OutboundCase{"OneNameInTwoAccounts", {"xfer-a/a.txt", "xfer-b/a.txt"}, {}},
                      OutboundCase{"OneNameInASubfolder", {"xfer-a/a.txt", "xfer-a/sub/a.txt"}, {}},
                      OutboundCase{"BlanksMadeUnderscores", {"xfer-a/a b.txt", "xfer-a/a_b.txt"}, {}},
                      OutboundCase{"OneMailNameInASubfolder", {"OutBox/x.Mail", "OutBox/sub/x.Mail"}, {}}),
    [](const ::testing::TestParamInfo<OutboundCase>& info) { return std::string(info.param.name); });

// Two files sent under one name, the server's "ACK" lost, and one of them
// gone before the batch is settled (the user removed it, or a run was
// killed after the first removal): the other, unchanged, leaves its folder
// and is stored once, whichever of the two went first in the batch.
class OneNameOneGone : public OutboundFiles {};

TEST_P(OneNameOneGone, TheOtherLeavesAndIsStoredOnce)
{
    const OutboundCase& c = GetParam();
    AddAccounts();
    std::multiset<std::string> written;
    for (size_t i = 0; i < c.files.size(); ++i) {
        const std::string text = "file " + std::to_string(i) + "\n";
        testenv::WriteText(Data() + "/" + c.files[i], text);
        written.insert(text);
    }
    Start({"--lose-upload-ack"});
    EXPECT_FALSE(RunTransfer());
    EXPECT_EQ(StoredBytes(), written) << linktest::AppLog();
    fs::remove(Data() + "/" + c.files.front());
    Restart();
    EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(StoredBytes(), written) << linktest::AppLog();
    EXPECT_FALSE(fs::exists(Data() + "/" + c.files.back())) << linktest::AppLog();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneNameOneGone,
    ::testing::Values(OutboundCase{"TwoAccountsTheFirstGone", {"xfer-a/a.txt", "xfer-b/a.txt"}, {}},
                      OutboundCase{"TwoAccountsTheSecondGone", {"xfer-b/a.txt", "xfer-a/a.txt"}, {}},
                      OutboundCase{"SubfolderTheOtherGone", {"xfer-a/sub/a.txt", "xfer-a/a.txt"}, {}}),
    [](const ::testing::TestParamInfo<OutboundCase>& info) { return std::string(info.param.name); });

// The server took a batch whose "ACK" was lost, and a file of it changed
// meanwhile, its time set back before the batch's (a copy that kept the
// time of another computer): only what still holds the bytes that went is
// removed; the changed file stays and goes with the next batch.
TEST_F(MailPro, AFileChangedSinceItWentStaysWhateverItsTime)
{
    const std::string kept = OutboxFile("kept.Mail", 800, 1), changed = OutboxFile("changed.Mail", 800, 2);
    const auto before = fs::last_write_time(changed) - std::chrono::hours(1);
    Start({"--lose-upload-ack"});
    EXPECT_FALSE(RunTransfer());
    // Other bytes of the same size.
    std::string text = testenv::ReadText(changed);
    text.back() = text.back() == 'x' ? 'y' : 'x';
    testenv::WriteText(changed, text);
    fs::last_write_time(changed, before);
    Restart();
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_NE(linktest::AppLog().find(changed + " changed after it was sent; it stays"), std::string::npos)
        << linktest::AppLog();
    const auto second = StoredRecords(2);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second.begin()->second, text);
    EXPECT_FALSE(fs::exists(changed));
}

TEST_F(MailPro, StaleSumOfAnEarlierBatchDeletesNothing)
{
    OutboxFile("unsent.Mail", 2000, 9);
    {
        CMailPro probe(nullptr, false);
        probe.ListOutbox();
        ASSERT_TRUE(probe.BuildUploadBatch(probe.BatchPath(), probe.BatchPath() + ".bz2", probe.BatchPath() + ".map"));
    }
    uint32_t sum = 0;
    ASSERT_TRUE(fileutil::FoldedSum16(wxString::FromUTF8(Batch()), sum));
    // The server names a sum equal to this batch's, but that sum is the one
    // of the batch acknowledged last time.
    testenv::WriteText(Data() + "/tmp/transfer/client.x.acked", std::to_string(sum));
    Start({"--status", "chk 0 0 0 " + std::to_string(sum) + " 0"});
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(Count(sim.Up(1), "xsend client.x.bz2 "), 1);
    EXPECT_EQ(StoredRecords(1).size(), 1u);
}

TEST_F(MailPro, DownloadCutAnywhereContinues)
{
    for (double at : {-1.0, 0.5, 2.0}) {
        SCOPED_TRACE(at);
        SetUp();
        for (int i = 0; i < 3; ++i)
            Waiting("anna", "d" + std::to_string(i),
                    Mail("anna@ship.example", "down " + std::to_string(i)) + Noise(3000, i));
        // The batch's size: what a first, uncut run announces.
        Start({"--cut-download-at", "1"});
        EXPECT_FALSE(RunTransfer());
        const std::string reply = sim.Down(1);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(reply, m, std::regex(R"(server\.x\.bz2 (\d+) 3\n)")));
        const int64_t total = std::stoll(m[1]);
        const int64_t cut = at < 0 ? 1 : at > 1 ? total - 1 : static_cast<int64_t>(total * at);
        if (cut != 1) {
            std::error_code ec;
            fs::remove(Data() + "/tmp/transfer/anna.server.x.bz2", ec);
            fs::remove_all(sim.Folder() + "/state", ec);
            fs::create_directories(sim.Folder() + "/state");
            Restart({"--cut-download-at", std::to_string(cut)});
            EXPECT_FALSE(RunTransfer());
        }
        EXPECT_EQ(fs::file_size(Data() + "/tmp/transfer/anna.server.x.bz2"), static_cast<uintmax_t>(cut));
        Restart();
        ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
        const std::string up = LastUp();
        EXPECT_NE(up.find("xget " + std::to_string(cut) + "\r\n"), std::string::npos) << up;
        EXPECT_NE(sim.Down(sim.Connections()).find("server.x.bz2 " + std::to_string(total - cut) + " -1\n"),
                  std::string::npos);
        EXPECT_NE(up.find("ACK\r\n"), std::string::npos);
        EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"down 0", "down 1", "down 2"}));
        sim.Stop();
    }
}

TEST_F(MailPro, LostDownloadAcknowledgementAndRefusedResume)
{
    for (int i = 0; i < 2; ++i)
        Waiting("anna", "l" + std::to_string(i), Mail("anna@ship.example", "lost " + std::to_string(i)));
    Start({"--ignore-ack"});
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 2u);
    const long sum = GetRegistry().GetLong("MailPro", "xack_anna", 0);
    Restart();
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_NE(LastUp().find("xack " + std::to_string(sum) + "\r\nxget 0\r\n"), std::string::npos) << LastUp();
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 2u); // nothing twice
    EXPECT_EQ(GetRegistry().CopyOf(GetRegistry().xack), sum);

    // A broken download that the user does not want resumed starts over.
    Waiting("anna", "r0", Mail("anna@ship.example", "fresh") + Noise(4000, 3));
    Restart({"--cut-download-at", "100"});
    EXPECT_FALSE(RunTransfer());
    GetRegistry().autorestart = false;
    GetRegistry().SaveSat();
    NoNotifier no;
    SetNotifier(&no);
    Restart();
    const bool ok = RunTransfer();
    SetNotifier(&testenv::Notices());
    ASSERT_TRUE(ok) << linktest::AppLog();
    EXPECT_NE(LastUp().find("xsvrrst\r\nxget 0\r\n"), std::string::npos) << LastUp();
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 3u);
}

namespace {

// Gives a set answer to the waiting question and keeps what it was asked.
class AnsweringNotifier : public Notifier {
public:
    explicit AnsweringNotifier(WorkerAnswer answer) : m_answer(answer) {}
    void Message(const wxString&, const wxString&) override {}
    bool Confirm(const wxString&, bool defaultAnswer, const wxString&) override { return defaultAnswer; }
    void Fatal(const wxString&, const wxString&) override {}
    WorkerAnswer AskAndWait(const wxString& text, const wxString& caption, std::chrono::milliseconds bound,
                            const std::function<bool()>& stopped) override
    {
        ++asked;
        this->text = text.utf8_string();
        this->caption = caption.utf8_string();
        this->bound = bound;
        this->stopped = stopped;
        return m_answer;
    }
    int asked = 0;
    std::string text, caption;
    std::chrono::milliseconds bound{0};
    std::function<bool()> stopped;

private:
    WorkerAnswer m_answer;
};

} // namespace

// The resume question as the transfer thread asks it: what each answer
// makes of it, the bound it waits (the transfer timeout), and a stop while
// it is open ending the attempt with the cancel text.
TEST_F(MailPro, ResumeQuestionAnswers)
{
    struct Case {
        std::string name;
        bool autorestart;
        WorkerAnswer answer;
        bool isSend;
        bool asked;
        bool resumes;
        std::string thrown; // "" when it returns
        bool loggedUnanswered = false;
    };
    const std::vector<Case> cases = {
        {"autorestart answers", true, WorkerAnswer::kNo, false, false, true, ""},
        {"yes", false, WorkerAnswer::kYes, false, true, true, ""},
        {"no", false, WorkerAnswer::kNo, true, true, false, ""},
        {"no answer is yes", false, WorkerAnswer::kUnanswered, false, true, true, "", true},
        {"stop while receiving", false, WorkerAnswer::kStopped, false, true, false,
         "GetMail: Transfer canceled by user."},
        {"stop while sending", false, WorkerAnswer::kStopped, true, true, false,
         "SendMail: Transfer canceled by user."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove(Data() + "/pelmo.log", ec);
        TransferSettings settings = ReadTransferSettings(GetRegistry());
        settings.autorestart = c.autorestart;
        settings.transferTimeout = 7;
        settings.networkConnection = true; // nothing to hang up
        AnsweringNotifier notifier(c.answer);
        SetNotifier(&notifier);
        CMailPro mail(nullptr, false, settings);
        bool resumes = false;
        std::string thrown;
        try {
            resumes = mail.ConfirmResume(c.isSend);
        } catch (const CBlockingSocketException& e) {
            thrown = e.Text();
        }
        SetNotifier(&testenv::Notices());
        EXPECT_EQ(notifier.asked, c.asked ? 1 : 0);
        EXPECT_EQ(resumes, c.resumes);
        EXPECT_EQ(thrown, c.thrown);
        const std::string log = linktest::AppLog();
        EXPECT_EQ(log.find("resumed without an answer") != std::string::npos, c.loggedUnanswered) << log;
        if (!c.asked)
            continue;
        EXPECT_EQ(notifier.caption, "Confirm");
        EXPECT_EQ(notifier.text,
                  std::string("A previous ") + (c.isSend ? "send" : "receive") +
                      " transfer has been detected. Click \"Yes\" to resume and \"No\" to start "
                      "fresh.");
        EXPECT_EQ(notifier.bound, std::chrono::seconds(7));
        // The wait ends on the link's own stop.
        ASSERT_TRUE(notifier.stopped);
        EXPECT_FALSE(notifier.stopped());
        mail.Cancel();
        EXPECT_TRUE(notifier.stopped());
    }
}

TEST_F(MailPro, BadDownloadBatches)
{
    struct Case {
        std::string name;
        std::vector<std::string> switches;
    };
    const std::vector<Case> cases = {
        {"corrupt", {"--corrupt-file", "1"}},
        {"truncated", {"--truncate-file", "1"}},
        {"sizes do not add up", {"--bad-sizes"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int i = 0; i < 3; ++i)
            Waiting("anna", "x" + std::to_string(i),
                    Mail("anna@ship.example", "bad " + std::to_string(i)) + Noise(2000, i));
        Start(c.switches);
        EXPECT_FALSE(RunTransfer());
        EXPECT_EQ(Count(sim.Up(1), "ACK\r\n"), 0);
        EXPECT_EQ(GetRegistry().GetLong("MailPro", "xack_anna", 0), 99999);
        EXPECT_TRUE(MailFiles(MailDir("anna")).empty());
        EXPECT_FALSE(fs::exists(Data() + "/tmp/transfer/anna.server.x"));
        Restart();
        ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
        EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"bad 0", "bad 1", "bad 2"}));
        sim.Stop();
    }
}

TEST_F(MailPro, HostileIndexNamesStayInTheirFolder)
{
    for (int i = 0; i < 5; ++i)
        Waiting("anna", "h" + std::to_string(i), Mail("anna@ship.example", "hostile " + std::to_string(i)));
    testenv::WriteText(Data() + "/Net.Ini", "[ISPS]\n1=Mine\n");
    Start({"--index-names", "../x,/etc/passwd,Net.Ini,dup,dup"});
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(Subjects("anna").size(), 5u);
    EXPECT_EQ(testenv::ReadText(Data() + "/Net.Ini"), "[ISPS]\n1=Mine\n");
    EXPECT_FALSE(fs::exists(Data() + "/tmp/x"));
    EXPECT_FALSE(fs::exists(Data() + "/tmp/transfer/x"));
    EXPECT_TRUE(fs::is_empty(Data() + "/tmp/received/anna"));
}

TEST_F(MailPro, KilledBetweenDownloadAndDeliveryDeliversOnce)
{
    killtest::KillAtEachStep(Program(),
                             {"decompressed", "extracted", "committed", "state-saved", "batch-deleted", "moved",
                              "acknowledged", "delivered-one"},
                             [this] {
                                 for (int i = 0; i < 3; ++i)
                                     Waiting("anna", "k" + std::to_string(i),
                                             Mail("anna@ship.example", "kill " + std::to_string(i)));
                                 Start();
                             });
}

// Killed once the batch's mail is in the identity's folder, before it is
// delivered: the next transfer delivers every message whatever name the
// index gave it, one ending in ".bz2" or starting with a dot too.
TEST_F(MailPro, MailLeftByAKillIsDeliveredWhateverItsListedName)
{
    killtest::KillAtEachStep(Program(), {"moved", "acknowledged"}, [this] {
        for (int i = 0; i < 3; ++i)
            Waiting("anna", "k" + std::to_string(i), Mail("anna@ship.example", "kill " + std::to_string(i)));
        Start({"--index-names", "letter.bz2,.dotted,plain"});
    });
}

// A kill right after a recipient's copy went into its mailbox, or after
// that was noted: the next transfer serves only who is left, even when the
// copy delivered before the kill was fetched and deleted in between.
TEST_F(MailPro, KilledAfterARecipientDeliversEachRecipientOnce)
{
    killtest::KillAfterARecipient(
        Program(),
        [this](bool twoRecipients) {
            Waiting(
                "anna", "k0",
                Mail(twoRecipients ? "anna@ship.example\nCc: anna+crew1@ship.example" : "anna@ship.example", "once"));
            Start();
        },
        [] { return testenv::ListFiles(Data() + "/tmp/received/anna"); });
    fs::remove(Data() + "/xsubacc.dat");
}

// A kill while a received attachment is decoded, after it was placed, or
// after that was noted: the next transfer leaves the file in the receive
// account's folder once and whole, nothing of the decoding beside it,
// nothing in the temporary folder, and the mail in no mailbox.
TEST_F(MailPro, KilledWhileAnAttachmentIsDecodedPlacesItOnceAndWhole)
{
    const std::string tmp = testenv::Home() + "/systmp";
    const char* was = std::getenv("TMPDIR");
    const std::string previous = was ? was : "";
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::string folder = Data() + "/files-in";
    const std::string big = testenv::Home() + "/big.bin";
    struct Case {
        const char* what;
        const char* step; // "" to kill while the attachment is decoded
    };
    for (const Case& c : {Case{"while decoding", ""}, Case{"placed", "attachments-placed"},
                          Case{"noted", "noted-one"}}) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::error_code ec;
        for (const std::string& d : {tmp, folder}) {
            fs::remove_all(d, ec);
            fs::create_directories(d);
        }
        CFileTransferAccounts accounts;
        ASSERT_TRUE(accounts.Add(testenv::ReceiveAccount(folder, "files")));
        ASSERT_TRUE(accounts.Save());
        // The decoding program, in the transfer program's folder.
        fs::create_symlink(std::string(PELMO_BINARY_DIR) + "/bin/pelmo-decode", Data() + "/pelmo-decode", ec);
        const testenv::RunResult built = MailWithABigAttachment(sim.Folder() + "/mail/anna/k0", big);
        ASSERT_EQ(built.status, 0) << built.out;
        Start();
        if (*c.step) {
            const testenv::RunResult r = RunProgram(std::string("--die-at ") + c.step);
            EXPECT_NE(r.status, 0) << r.out;
        } else {
            EXPECT_TRUE(killtest::KillWhen([&] { return !FilesUnder(folder).empty(); }));
        }
        const testenv::RunResult r = RunProgram();
        EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
        std::vector<std::string> entries;
        for (const auto& e : fs::directory_iterator(folder))
            entries.push_back(e.path().filename().string());
        EXPECT_EQ(entries, std::vector<std::string>{"big.bin"});
        EXPECT_TRUE(testenv::ReadText(folder + "/big.bin") == testenv::ReadText(big)) << "big.bin is not whole";
        EXPECT_EQ(FilesUnder(tmp), std::vector<std::string>{});
        EXPECT_TRUE(fs::is_empty(tmp));
        EXPECT_EQ(Subjects("anna"), std::vector<std::string>{});
        sim.Stop();
    }
    if (was)
        ::setenv("TMPDIR", previous.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

// A snapshot reply from the robot whose attachment is random bytes, or
// groups just over the bound of a settings file (256 KB): nothing of it
// reaches the settings file, the mail reaches the mailbox, and the
// transfer's log says why.
TEST_F(MailPro, SnapshotReplyThatIsNoSettingsFileReachesTheMailbox)
{
    struct Row {
        const char* what;
        const char* data; // Python: the attachment's bytes
        const char* why;
    };
    const std::vector<Row> rows = {
        {"random bytes", "random.Random(3).randbytes(200000)", "it is not a settings file: it is not text"},
        // Groups of 14 bytes each, one more than fit in the bound.
        {"groups just over the bound", "''.join('[G%06d]\\nk=v\\n' % i for i in range(256 * 1024 // 14 + 1)).encode()",
         "it is larger than a settings file can be"},
    };
    const std::string settings = fileutil::ToUtf8(GetRegistry().GetFilePath());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        std::error_code ec;
        fs::create_symlink(std::string(PELMO_BINARY_DIR) + "/bin/pelmo-decode", Data() + "/pelmo-decode", ec);
        ASSERT_TRUE(CMailBot().RequestRestore());
        const size_t before = testenv::ReadText(settings).size();
        const testenv::RunResult built = testenv::PythonCode(
            std::string("import os, sys, random\n"
                        "from email.message import EmailMessage\n"
                        "data = ") +
                row.data +
                "\n"
                "m = EmailMessage()\n"
                "m['From'] = 'mailbot@pelmo.example'\n"
                "m['To'] = 'anna@ship.example'\n"
                "m['X-Snapshot'] = 'snapshot'\n"
                "m['Subject'] = 'snapshot'\n"
                "m.set_content('your settings')\n"
                "m.add_attachment(data, maintype='application', subtype='octet-stream', filename='snapshot.ini')\n"
                "os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)\n"
                "open(sys.argv[1], 'wb').write(bytes(m))\n",
            {sim.Folder() + "/mail/anna/s0"});
        ASSERT_EQ(built.status, 0) << built.out;
        Start();
        const testenv::RunResult r = RunProgram();
        EXPECT_NE(r.out.find("70102"), std::string::npos) << r.out;
        EXPECT_NE(linktest::AppLog().find(row.why), std::string::npos) << linktest::AppLog().substr(0, 2000);
        EXPECT_EQ(r.out.find("Imported settings"), std::string::npos) << r.out.substr(0, 2000);
        EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"snapshot"});
        // The transfer notes its own few keys; nothing of the attachment.
        const std::string after = testenv::ReadText(settings);
        EXPECT_LT(after.size(), before + 1024) << after.substr(0, 2000);
        EXPECT_EQ(after.find("[G000001]"), std::string::npos);
        sim.Stop();
    }
}

// The robot's answer to the owner's restore comes down with preferences
// set to values no settings page takes: a retry wait that overflows the
// timer, a zero interval, a negative timeout and a full name whose escape
// the settings read as a line break. None is taken, each is named, the
// settings file read back holds no line the answer did not name, and the
// next transfer works.
TEST_F(MailPro, ADownloadedAnswerSetsAPreferenceOnlyToAValueItsPageTakes)
{
    std::error_code ec;
    fs::create_symlink(std::string(PELMO_BINARY_DIR) + "/bin/pelmo-decode", Data() + "/pelmo-decode", ec);
    ASSERT_TRUE(CMailBot().RequestRestore());
    const std::string settings = fileutil::ToUtf8(GetRegistry().GetFilePath());
    Start();
    const testenv::RunResult built =
        SnapshotReply(sim.Folder() + "/mail/anna/s0", "mailbot@pelmo.example",
                      "[Connection]\npersist=1\nattempts=3\nsecs=2147483647\n"
                      "[Gateway]\nxfer_timeout=-1\nrealname=Anna\\nBcc: taker@far.example\n"
                      "[Tracking]\nUpdateInterval=0\n[ColumnSize]\ncv_Path=4321\nbm_To=-7\n");
    ASSERT_EQ(built.status, 0) << built.out;
    EXPECT_NE(RunProgram().out.find("70102"), std::string::npos) << linktest::AppLog();
    // What the settings file holds, as the next start reads it.
    const std::string file = testenv::ReadText(settings);
    EXPECT_NE(file.find("\ncv_Path=4321\n"), std::string::npos) << file;
    for (const char* never : {"attempts=3", "secs=2147483647", "xfer_timeout=-1", "UpdateInterval=0",
                              "taker@far.example", "bm_To=-7"})
        EXPECT_EQ(file.find(never), std::string::npos) << never << " in " << file;
    const size_t connection = file.find("[Connection]\n");
    ASSERT_NE(connection, std::string::npos) << file;
    const std::string group = file.substr(connection, file.find("\n[", connection) - connection);
    EXPECT_EQ(group.find("\npersist=1\n"), std::string::npos) << group;
    const std::string log = linktest::AppLog();
    const size_t at = log.find("Left out of the import of ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    for (const auto& [group, key] : std::vector<std::pair<std::string, std::string>>{
             {"Connection", "persist"},
             {"Connection", "attempts"},
             {"Connection", "secs"},
             {"Gateway", "xfer_timeout"},
             {"Gateway", "realname"},
             {"Tracking", "UpdateInterval"},
             {"ColumnSize", "bm_To"}})
        EXPECT_TRUE(planted::NamedAsSeen(line, group, key)) << group << "/" << key << " in " << line;
    for (const std::string& l : textutil::SplitLines(testenv::ReadText(settings)))
        EXPECT_TRUE(l.empty() || l[0] == '[' || (l.find('=') != std::string::npos && l.rfind("Bcc", 0) != 0)) << l;
    EXPECT_FALSE(snapshotrequests::Read().restore);
    const int connections = sim.Connections();
    EXPECT_NE(RunProgram().out.find("70102"), std::string::npos) << linktest::AppLog();
    EXPECT_GT(sim.Connections(), connections);
    if (HasFailure())
        std::cerr << linktest::AppLog();
}

// A settings snapshot that comes down in the download, from the sender
// lines the robot and the support desk write: imported only as the answer
// to the owner's own request (a restore asked of the server, the snapshot
// sent to support) while it waits, once, and then only the preferences a
// mail may set: of every key the outsider planted that names a host, port,
// address, domain, proxy, relay, number, device, mail address or file, or
// what the program runs, none is taken and each is named. Every other
// reply reaches the mailbox, the log saying why, and the next transfer
// goes to the same server as before.
TEST_F(MailPro, ADownloadedSnapshotIsImportedOnlyAsTheAnswerToTheOwnersRequest)
{
    enum class Ask { kNothing, kRestore, kSupport };
    struct Row {
        const char* what;
        Ask asked;
        std::vector<std::string> from; // one reply from each
        size_t imported;               // how many of them
        int askedDaysAgo = 0;
    };
    const std::vector<Row> rows = {
        {"nobody asked: the robot", Ask::kNothing, {"mailbot@pelmo.example"}, 0},
        {"nobody asked: the robot by name", Ask::kNothing, {"Mailbot <mailbot@pelmo.example>"}, 0},
        {"nobody asked: support", Ask::kNothing, {"support@pelmo.example"}, 0},
        {"a restore answered twice", Ask::kRestore, {"mailbot@pelmo.example", "Mailbot <MAILBOT@pelmo.example>"}, 1},
        {"the snapshot to support answered twice", Ask::kSupport,
         {"support@pelmo.example", "Support <support@pelmo.example>"}, 1},
        {"the snapshot to support asked 15 days ago", Ask::kSupport, {"support@pelmo.example"}, 0, 15},
        {"a restore asked 15 days ago", Ask::kRestore, {"mailbot@pelmo.example"}, 0, 15},
    };
    const std::string settings = fileutil::ToUtf8(GetRegistry().GetFilePath());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        std::error_code ec;
        fs::remove(Data() + "/pelmo-decode", ec);
        fs::create_symlink(std::string(PELMO_BINARY_DIR) + "/bin/pelmo-decode", Data() + "/pelmo-decode");
        if (row.asked == Ask::kRestore) {
            ASSERT_TRUE(CMailBot().RequestRestore());
        } else if (row.asked == Ask::kSupport) {
            ASSERT_TRUE(CMailBot().SnapshotToSupport());
        }
        if (row.askedDaysAgo > 0) {
            const char* key = row.asked == Ask::kRestore ? "restore" : "support";
            testenv::WriteText(Data() + "/xsnapshot.ini",
                               std::string("[Asked]\n") + key + "=1\n[AskedAt]\n" + key + "=" +
                                   std::to_string(std::time(nullptr) - row.askedDaysAgo * 24 * 60 * 60) + "\n");
        }
        Start();
        const int port = sim.Port();
        GetRegistry().Load();
        std::map<std::string, std::string> before;
        for (const planted::Key& k : planted::Keys())
            before[std::string(k.group) + "/" + k.key] =
                fileutil::ToUtf8(GetRegistry().GetString(k.group, k.key, "<absent>"));
        for (const planted::Key& k : planted::CostBearing())
            before[std::string(k.group) + "/" + k.key] =
                fileutil::ToUtf8(GetRegistry().GetString(k.group, k.key, "<absent>"));
        // Widths of this row's own, which no earlier row left in the settings.
        std::vector<std::string> widths;
        for (size_t i = 0; i < row.from.size(); ++i) {
            widths.push_back(std::to_string(4400 + 10 * (&row - rows.data()) + i));
            const testenv::RunResult built =
                SnapshotReply(sim.Folder() + "/mail/anna/s" + std::to_string(i), row.from[i],
                              planted::Ini(planted::Keys(), settings) + planted::Ini(planted::CostBearing()) +
                                  "[ColumnSize]\ncv_Path=" + widths.back() + "\n[Gateway]\nrealname=Restored " +
                                  widths.back() + "\n");
            ASSERT_EQ(built.status, 0) << built.out;
        }
        const testenv::RunResult r = RunProgram();
        EXPECT_NE(r.out.find("70102"), std::string::npos) << r.out;
        // The snapshot holds a group twice: no internal check of the toolkit.
        EXPECT_EQ(r.out.find("fileconf.cpp"), std::string::npos) << r.out;
        const std::string file = testenv::ReadText(settings);
        size_t imported = 0;
        for (const std::string& width : widths)
            imported += file.find("cv_Path=" + width) != std::string::npos &&
                        file.find("realname=Restored " + width) != std::string::npos;
        EXPECT_EQ(imported, row.imported) << linktest::AppLog();
        CRegistry& reg = GetRegistry();
        reg.Load();
        const std::string log = linktest::AppLog();
        const size_t leftOut = log.find("Left out of the import of ");
        EXPECT_EQ(leftOut != std::string::npos, row.imported > 0) << log;
        const std::string line = leftOut == std::string::npos ? "" : log.substr(leftOut, log.find('\n', leftOut) - leftOut);
        for (const planted::Key& k : planted::Keys()) {
            const std::string name = std::string(k.group) + "/" + k.key;
            const std::string value = k.value == "%settings%" ? settings : k.value;
            if (before.at(name) != value) {
                EXPECT_NE(fileutil::ToUtf8(reg.GetString(k.group, k.key, "<absent>")), value) << name;
                if (row.imported > 0) {
                    EXPECT_TRUE(planted::NamedAsSeen(line, k.group, k.key)) << name << " in " << line;
                }
            } else {
                // The request itself is high priority: the answer changes
                // nothing of it, and the line does not name it.
                EXPECT_EQ(name, "Misc/hiprioritymsg");
                EXPECT_FALSE(planted::Named(line, name)) << line;
            }
        }
        for (const planted::Key& k : planted::CostBearing()) {
            const std::string name = std::string(k.group) + "/" + k.key;
            EXPECT_EQ(fileutil::ToUtf8(reg.GetString(k.group, k.key, "<absent>")), before.at(name)) << name;
            // Named where it would have changed the settings (the test's
            // settings override the table's time-outs already).
            if (row.imported > 0 && before.at(name) != k.value) {
                EXPECT_TRUE(planted::NamedAsSeen(line, k.group, k.key)) << name << " in " << line;
            }
            EXPECT_FALSE(planted::Named(line, name)) << name << " in " << line;
        }
        // Every reply not imported is in the mailbox, and only those.
        EXPECT_EQ(Subjects("anna"), std::vector<std::string>(row.from.size() - row.imported, "snapshot"));
        EXPECT_EQ(linktest::Count(log,
                                  " is not imported: it answers no restore asked of the server "
                                  "and no snapshot sent to support. The mail goes to the "
                                  "mailbox."),
                  static_cast<int>(row.from.size() - row.imported));
        if (row.askedDaysAgo > 0) {
            EXPECT_NE(log.find(" has waited 14 days without an answer: it is no longer awaited"), std::string::npos)
                << log;
        }
        const snapshotrequests::Outstanding left = snapshotrequests::Read();
        EXPECT_FALSE(left.restore || left.support);
        // The next transfer goes to the same server, with the same account.
        EXPECT_EQ(reg.CopyOf(reg.m_GatewayInfo.xport), port);
        const int connections = sim.Connections();
        EXPECT_NE(RunProgram().out.find("70102"), std::string::npos) << linktest::AppLog();
        EXPECT_GT(sim.Connections(), connections);
        if (HasFailure())
            std::cerr << linktest::AppLog();
        for (const std::string& width : widths)
            testenv::WriteText(
                settings,
                std::regex_replace(testenv::ReadText(settings), std::regex("cv_Path=" + width + "\n"), ""));
        sim.Stop();
    }
}

// Three mails from the robot's sender line that each ask for the settings
// to be uploaded: the next transfer uploads one snapshot, and no later one
// uploads more.
TEST_F(MailPro, RequestedUploadsFromMailWaitOneAtATime)
{
    for (int i = 0; i < 3; ++i)
        Waiting("anna", "u" + std::to_string(i),
                "From: mailbot@pelmo.example\nTo: anna@ship.example\nX-Snapshot: server\nSubject: upload " +
                    std::to_string(i) + "\n\nplease\n");
    Start();
    EXPECT_NE(RunProgram().out.find("70102"), std::string::npos) << linktest::AppLog();
    EXPECT_EQ(Subjects("anna"), std::vector<std::string>{});
    EXPECT_EQ(linktest::Count(linktest::AppLog(), "nothing more is queued."), 2) << linktest::AppLog();
    // Each snapshot the server stored, in every batch of anna's.
    auto uploads = [&] {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(sim.Folder() + "/batches", ec))
            if (e.is_regular_file() && e.path().extension() == ".data")
                n += testenv::ReadText(e.path().string()).find("\nSubject: snapshot\n") != std::string::npos;
        return n;
    };
    EXPECT_EQ(uploads(), 0);
    for (int run = 0; run < 2; ++run) {
        EXPECT_NE(RunProgram().out.find("70102"), std::string::npos) << linktest::AppLog();
        EXPECT_EQ(uploads(), 1) << "after transfer " << run + 2;
    }
    sim.Stop();
}

TEST_F(MailPro, DownloadBrokenOffAnywhereResendsNothing)
{
    // However the link breaks, every byte that arrived stays, also the part
    // of a 256-byte piece, and the next "xget" starts at the exact cut.
    transferTimeout = 2; // the silent link ends at the client's timeout
    for (const char* mode : {"close", "reset", "silent", "kill"}) {
        for (int64_t at : {1, 200, 255, 256, 257, 700, -1}) {
            SCOPED_TRACE(std::string(mode) + " at " + std::to_string(at));
            SetUp();
            const std::string batch = MakeBatch("cut.x", WaitingCutMessages());
            const int64_t total = static_cast<int64_t>(fs::file_size(batch));
            ASSERT_GT(total, 700);
            const int64_t cut = at < 0 ? total - 1 : at;
            Start({"--download-batch", batch, "--cut-download-at", std::to_string(cut), "--cut-mode", mode});
            EXPECT_FALSE(RunTransfer());
            ASSERT_EQ(testenv::ReadText(Data() + "/tmp/transfer/anna.server.x.bz2"),
                      testenv::ReadText(batch).substr(0, static_cast<size_t>(cut)))
                << linktest::AppLog();

            Restart({"--download-batch", batch});
            ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
            EXPECT_NE(LastUp().find("xget " + std::to_string(cut) + "\r\n"), std::string::npos) << LastUp();
            EXPECT_NE(sim.Down(sim.Connections()).find("server.x.bz2 " + std::to_string(total - cut) + " -1\n"),
                      std::string::npos);
            EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"cut 0", "cut 1"}));
            sim.Stop();
        }
    }
}

// A kill -9 while the link waits in the middle of a 256-byte piece: the
// bytes of the piece that came are in the partial batch already, and the
// next transfer asks for the exact next byte.
TEST_F(MailPro, KilledDuringADownloadKeepsEveryByteThatArrived)
{
    transferTimeout = 60; // the killed run waits for more
    const std::string batch = MakeBatch("kill.x", WaitingCutMessages());
    const std::string partial = Data() + "/tmp/transfer/anna.server.x.bz2";
    for (int64_t cut : {100, 300}) {
        SCOPED_TRACE(cut);
        std::error_code ec;
        fs::remove(partial, ec);
        fs::remove_all(sim.Folder() + "/state", ec);
        fs::create_directories(sim.Folder() + "/state");
        Start({"--download-batch", batch, "--cut-download-at", std::to_string(cut), "--cut-mode", "silent"});
        EXPECT_TRUE(killtest::KillWhen([&] { return fs::file_size(partial, ec) == static_cast<uintmax_t>(cut); }))
            << "the partial batch holds " << fs::file_size(partial, ec) << " bytes";
        EXPECT_EQ(testenv::ReadText(partial), testenv::ReadText(batch).substr(0, static_cast<size_t>(cut)));
        sim.Stop();
    }
    Start({"--download-batch", batch});
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_NE(LastUp().find("xget 300\r\n"), std::string::npos) << LastUp();
    EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"cut 0", "cut 1"}));
}

// Killed once a batch came down whole, before it was unpacked; meanwhile
// new mail came and the server built its batch anew. Going on from the old
// offset gets the new batch's tail after the old batch: not one batch, so it
// is refused and not acknowledged, and the new batch then comes whole: every
// mail once, old and new, and none left on the server.
TEST_F(MailPro, ResumeAfterTheServerRebuiltItsBatchLosesNothing)
{
    for (int i = 0; i < 2; ++i)
        Waiting("anna", "r" + std::to_string(i), Mail("anna@ship.example", "old " + std::to_string(i)));
    Start();
    const testenv::RunResult killed = RunProgram("--die-at downloaded");
    EXPECT_EQ(killed.out.find("7010"), std::string::npos) << killed.out;
    const std::string partial = Data() + "/tmp/transfer/anna.server.x.bz2";
    ASSERT_TRUE(fs::exists(partial)) << linktest::AppLog();
    const uintmax_t held = fs::file_size(partial);

    Restart({"--rebuild-pending"});
    EXPECT_FALSE(RunTransfer());
    EXPECT_NE(LastUp().find("xget " + std::to_string(held) + "\r\n"), std::string::npos) << LastUp();
    EXPECT_NE(sim.Down(sim.Connections()).find(" -1\n"), std::string::npos);
    EXPECT_EQ(Count(LastUp(), "ACK\r\n"), 0);
    EXPECT_NE(linktest::AppLog().find("bytes follow its compressed data"), std::string::npos) << linktest::AppLog();
    EXPECT_TRUE(MailFiles(MailDir("anna")).empty());

    EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(Count(LastUp(), "ACK\r\n"), 1);
    EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"new 001", "new 002", "old 0", "old 1"}));
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
    EXPECT_FALSE(fs::exists(Data() + "/Refused"));
}

// Killed at each step from the download to the "ACK" (the last ones as an
// "ACK" lost on the link); meanwhile new mail came and the server built its
// batch anew, so the sum of the batch received no longer names it and the
// new batch holds the old mail again: every mail once, old and new, none
// left on the server.
TEST_F(MailPro, KilledBeforeTheAcknowledgementOfABatchTheServerRebuiltDeliversOnce)
{
    for (const char* step :
         {"downloaded", "decompressed", "extracted", "committed", "state-saved", "batch-deleted", "moved"}) {
        SCOPED_TRACE(step);
        SetUp();
        for (int i = 0; i < 2; ++i)
            Waiting("anna", "r" + std::to_string(i), Mail("anna@ship.example", "old " + std::to_string(i)));
        Start();
        const testenv::RunResult killed = RunProgram(std::string("--die-at ") + step);
        EXPECT_EQ(killed.out.find("7010"), std::string::npos) << killed.out;
        Restart({"--rebuild-pending"});
        std::string outs;
        for (int i = 0; i < 3 && outs.find("70102") == std::string::npos; ++i)
            outs += RunProgram("").out;
        EXPECT_NE(outs.find("70102"), std::string::npos) << outs << linktest::AppLog();
        // One new mail joined the batch at each login that found it waiting.
        std::vector<std::string> expected{"new 001", "old 0", "old 1"};
        if (testenv::ReadText(sim.Folder() + "/state/anna.arrivals") == "2")
            expected.insert(expected.begin() + 1, "new 002");
        EXPECT_EQ(Subjects("anna"), expected) << linktest::AppLog();
        EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
        sim.Stop();
    }
}

// The disk fills while a batch comes down (another program takes the room
// once 100 KB came): the link is given up as a cut gives it up, not as a
// failure here, and what came stays; once there is room the next attempt
// asks for the rest alone.
std::string g_filling; // the partial batch that the disk fills under

int64_t RoomUntilFilled(const std::string&)
{
    std::error_code ec;
    const uintmax_t size = fs::file_size(g_filling, ec);
    return !ec && size >= 100000 ? 0 : int64_t{1} << 40;
}

TEST_F(MailPro, DiskThatFillsDuringADownloadKeepsWhatCame)
{
    Waiting("anna", "big", Mail("anna@ship.example", "big") + Noise(400000, 7));
    Start();
    g_filling = Data() + "/tmp/transfer/anna.server.x.bz2";
    diskroom::SetFreeProbe(RoomUntilFilled);
    Ending ending;
    EXPECT_FALSE(RunTransfer(&ending));
    diskroom::SetFreeProbe(nullptr);
    EXPECT_TRUE(ending.linkGivenUp) << linktest::AppLog();
    EXPECT_FALSE(ending.failedLocally);
    EXPECT_NE(linktest::AppLog().find("Not enough disk space for the received mail"), std::string::npos)
        << linktest::AppLog();
    EXPECT_EQ(Count(sim.Up(1), "ACK\r\n"), 0);
    const std::string kept = testenv::ReadText(g_filling);
    ASSERT_GE(kept.size(), 100000u);
    std::smatch announced;
    const std::string down = sim.Down(1);
    ASSERT_TRUE(std::regex_search(down, announced, std::regex("server\\.x\\.bz2 (\\d+) 1\nbatch follows\n")));
    const size_t total = std::stoul(announced[1]);
    ASSERT_LT(kept.size(), total);
    EXPECT_EQ(down.substr(static_cast<size_t>(announced.position(0) + announced.length(0)), kept.size()), kept);

    EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_NE(LastUp().find("xget " + std::to_string(kept.size()) + "\r\n"), std::string::npos) << LastUp();
    EXPECT_NE(sim.Down(2).find("server.x.bz2 " + std::to_string(total - kept.size()) + " -1\n"), std::string::npos);
    EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"big"});
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
}

// A download cut before its first byte leaves an empty partial batch,
// which is none: the next transfer tells the server what it holds ("xack")
// before it asks for the batch from its start.
TEST_F(MailPro, EmptyPartialBatchIsNoPartial)
{
    for (int i = 0; i < 2; ++i)
        Waiting("anna", "e" + std::to_string(i), Mail("anna@ship.example", "empty " + std::to_string(i)));
    Start({"--cut-download-at", "0"});
    EXPECT_FALSE(RunTransfer());
    ASSERT_TRUE(fs::exists(Data() + "/tmp/transfer/anna.server.x.bz2"));
    EXPECT_EQ(fs::file_size(Data() + "/tmp/transfer/anna.server.x.bz2"), 0u);
    Restart();
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_NE(LastUp().find("xack 99999\r\nxget 0\r\n"), std::string::npos) << LastUp();
    EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"empty 0", "empty 1"}));
}

TEST_F(MailPro, HostileDownloadBatchesAreRefused)
{
    struct Case {
        std::string name;
        std::string batch;  // the compressed batch the server sends
        std::string reason; // in the log
    };
    const std::string data = std::string(PELMO_TEST_DIR) + "/transfer/data/";
    const std::vector<Case> cases = {
        // 48 KB that decompress to one message of 1 GB.
        {"bomb", data + "download-batch-bomb-1GB.bz2", "Corrupt download batch: a message is larger"},
        // 4 KB whose index lists 20 million entries "a 0".
        {"endless index", data + "download-index-same-names-20M.bz2", "Corrupt download batch: its index"},
        // An index that declares less than follows: decompression stops
        // right after what it declares.
        {"more than declared", MakeBatch("lie.x", "m 100\n\n" + std::string(4 << 20, 'X')),
         "Corrupt download batch: its index does not match its messages"},
        // Damaged bzip2: the stream's own check fails.
        {"damaged", Damaged(MakeBatch("ok.x", {{"m", Mail("anna@ship.example", "m") + Noise(40000, 3)}})),
         "Failed to decompress block"},
        {"line too long", MakeBatch("long.x", std::string(5000, 'n') + " 1\n\nX"),
         "Corrupt download batch: an index line is too long"},
        {"no size", MakeBatch("nosize.x", "m\n\n"), "Corrupt download batch: an index line has no size"},
        // A whole batch and more: what follows it is none of it.
        {"bytes after the batch", WithTrailing(MakeBatch("tail.x", {{"m", Mail("anna@ship.example", "m")}}), 107),
         "Corrupt download batch: 107 bytes follow its compressed data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        Waiting("anna", "w0", Mail("anna@ship.example", "waiting"));
        Start({"--download-batch", c.batch});
        EXPECT_FALSE(RunTransfer());
        EXPECT_NE(linktest::AppLog().find(c.reason), std::string::npos) << linktest::AppLog();
        EXPECT_EQ(Count(sim.Up(1), "ACK\r\n"), 0);
        EXPECT_EQ(GetRegistry().GetLong("MailPro", "xack_anna", 0), 99999);
        EXPECT_TRUE(MailFiles(MailDir("anna")).empty());
        EXPECT_EQ(DownloadLeftovers(), std::vector<std::string>{});
        sim.Stop();
    }
}

TEST_F(MailPro, LongNamesAreShortenedAndEveryMessageDelivered)
{
    const std::string accents = [] {
        std::string s;
        for (int i = 0; i < 150; ++i)
            s += "\xc3\xa9"; // two bytes each
        return s + ".txt";
    }();
    const std::vector<std::string> names = {
        std::string(246, 'a'),
        std::string(255, 'b'),
        std::string(252, 'c') + ".txt",
        std::string(296, 'd') + ".txt",
        std::string(296, 'd') + ".txt",
        accents,
        "plain",
    };
    std::string listed;
    for (size_t i = 0; i < names.size(); ++i) {
        Waiting("anna", "n" + std::to_string(i), Mail("anna@ship.example", "name " + std::to_string(i)));
        listed += (i ? "," : "") + names[i];
    }
    Start({"--index-names", listed});
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(Subjects("anna").size(), names.size());
    EXPECT_TRUE(fs::is_empty(Data() + "/tmp/received/anna"));
    std::vector<std::string> delivered = MailFiles(MailDir("anna"));
    std::sort(delivered.begin(), delivered.end());
    int withExtension = 0;
    for (const std::string& f : delivered) {
        EXPECT_LE(f.size(), 255u) << f;
        EXPECT_FALSE(wxString::FromUTF8(f).empty()) << "not valid UTF-8: " << f;
        if (f.find(".txt") != std::string::npos)
            ++withExtension;
    }
    EXPECT_EQ(withExtension, 4);
    EXPECT_NE(std::find(delivered.begin(), delivered.end(), "plain.Mail"), delivered.end());
    // Nothing waits for a later transfer.
    Restart({"--index-names", listed});
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), names.size());
}

TEST_F(MailPro, XgetAcceptRule)
{
    struct Case {
        std::string status; // waiting on the server: 3 messages
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"chk 0 0 3 0 0", true},  // count equals waiting
        {"chk 0 0 2 0 0", true},  // more than announced
        {"chk 0 0 5 0 0", false}, // fewer, no "xack"
        {"chk 1 0 5 0 0", true},  // fewer after an "xack"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        SetUp();
        // One identity: the made-up status line is for anna alone.
        testenv::WriteText(Data() + "/users.ini", "[User]\nCount=1\nUser0=anna\n");
        for (int i = 0; i < 3; ++i)
            Waiting("anna", "a" + std::to_string(i), Mail("anna@ship.example", "rule " + std::to_string(i)));
        Start({"--status", c.status});
        EXPECT_EQ(RunTransfer(), c.accepted) << linktest::AppLog();
        EXPECT_EQ(MailFiles(MailDir("anna")).size(), c.accepted ? 3u : 0u);
        if (!c.accepted) {
            EXPECT_NE(linktest::AppLog().find("Corrupt data stream. Aborting transaction : 5 server.x.bz2"),
                      std::string::npos);
        }
        sim.Stop();
    }
}

} // namespace

namespace {

// A bad batch is refused the first time and stays on the server; the same
// batch refused a second time is kept aside, its sum saved and the batch
// acknowledged, so the identity's mail is no longer held behind it. The
// notice says what the kept batch is, and lists what can be read of it.
TEST_F(MailPro, SameBadBatchRefusedTwiceIsKeptAsideAndAcknowledged)
{
    struct Case {
        std::string name;
        std::vector<std::string> switches;
        std::string listed; // what the notice lists of it, "" when not checked
        std::string says = "the file is compressed with bzip2; uncompressed, it is plain mail text.";
    };
    const std::string plain = "x0 " + std::to_string(Mail("anna@ship.example", "plain 0").size()) + "\nx1 " +
        std::to_string(Mail("anna@ship.example", "plain 1").size()) + "\n\n" + Mail("anna@ship.example", "plain 0") +
        Mail("anna@ship.example", "plain 1");
    const std::vector<Case> cases = {
        {"corrupt", {"--corrupt-file", "1"}, "", "the file is compressed with bzip2, but it is damaged"},
        // A batch the server sent uncompressed: read as it stands.
        {"not bzip2 at all",
         {"--download-batch", testenv::WriteText(testenv::Home() + "/plain.x", plain)},
         "It held 2 messages:   1. From: someone@far.example      Subject: plain 0   "
         "2. From: someone@far.example      Subject: plain 1",
         "the file is not compressed mail"},
        {"an index size one byte over", {"--index-off-by", "1"}, "2. From: someone@far.example      Subject: bad 1"},
        {"an index size one byte short", {"--index-off-by", "-1"}, "2. From: someone@far.example      Subject: bad 1"},
        {"107 bytes after a whole batch",
         {"--download-batch",
          WithTrailing(MakeBatch("tail.x", {{"x0", Mail("anna@ship.example", "bad 0")},
                                            {"x1", Mail("anna@ship.example", "bad 1")}}),
                       107)},
         "2. From: someone@far.example      Subject: bad 1"},
        // Whole bzip2 whose index lists nothing, with bytes after it: no
        // index line to know it by, so it is known by its bytes. The notice
        // lists the mail found in it all the same.
        {"an empty index with bytes after it",
         {"--download-batch", MakeBatch("empty-index.x", "\n" + Mail("anna@ship.example", "unlisted"))},
         "It held 1 message:   1. From: someone@far.example      Subject: unlisted"},
        {"a blank index with bytes after it",
         {"--download-batch", MakeBatch("blank-index.x", "  \n" + Mail("anna@ship.example", "unlisted"))},
         "It held 1 message:   1. From: someone@far.example      Subject: unlisted"},
        {"garbage for an index",
         {"--download-batch",
          MakeBatch("garbage-index.x",
                    "no index here\n" + Mail("anna@ship.example", "unlisted") +
                        Mail("anna@ship.example", "unlisted too"))},
         "It held 2 messages:   1. From: someone@far.example      Subject: unlisted   "
         "2. From: someone@far.example      Subject: unlisted too"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (int i = 0; i < 2; ++i)
            Waiting("anna", "x" + std::to_string(i), Mail("anna@ship.example", "bad " + std::to_string(i)));
        Start(c.switches);
        EXPECT_FALSE(RunTransfer());
        EXPECT_EQ(Count(sim.Up(1), "ACK\r\n"), 0);
        EXPECT_FALSE(fs::exists(Data() + "/Refused"));
        // Nothing failed to save.
        EXPECT_EQ(linktest::AppLog().find(refusal::kNotNotedLine), std::string::npos) << linktest::AppLog();

        EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
        EXPECT_EQ(Count(sim.Up(2), "ACK\r\n"), 1);
        const std::string kept = Data() + "/Refused/anna/server.x.bz2";
        ASSERT_EQ(FilesUnder(Data() + "/Refused"), std::vector<std::string>{kept});
        const std::string bytes = testenv::ReadText(kept);
        EXPECT_NE(sim.Down(2).find(bytes), std::string::npos);
        uint32_t sum = 0;
        ASSERT_TRUE(fileutil::FoldedSum16(wxString::FromUTF8(kept), sum));
        EXPECT_EQ(GetRegistry().GetLong("MailPro", "xack_anna", 0), static_cast<long>(sum));
        EXPECT_NE(linktest::AppLog().find("Its bytes are kept in " + kept), std::string::npos) << linktest::AppLog();
        EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
        // The mailbox holds the notice of it alone.
        EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"Mail kept aside: the download batch was refused twice"});
        EXPECT_NE(Notice().find("\n    " + kept + "\n"), std::string::npos) << Notice();
        std::string unwrapped = Notice();
        std::replace(unwrapped.begin(), unwrapped.end(), '\n', ' ');
        EXPECT_NE(unwrapped.find(c.listed), std::string::npos) << c.listed << "\n" << Notice();
        EXPECT_NE(unwrapped.find(c.says), std::string::npos) << c.says << "\n" << Notice();
        // What is not bzip2 is never said to be.
        EXPECT_EQ(Notice().find("bunzip2") == std::string::npos, c.name == "not bzip2 at all") << Notice();
        EXPECT_EQ(DownloadLeftovers(), std::vector<std::string>{});
        sim.Stop();
    }
}

// A run killed right after the notice of a batch kept aside went into the
// mailbox and its usage line was written, with the notice fetched and
// deleted in between or not: the next transfer does not deliver it again.
TEST_F(MailPro, NoticeKilledAfterItsUsageLineIsNotDeliveredAgain)
{
    const std::vector<std::string> notice = {"Mail kept aside: the download batch was refused twice"};
    for (bool fetchedBetween : {false, true}) {
        SCOPED_TRACE(fetchedBetween ? "fetched between" : "left in the mailbox");
        SetUp();
        Waiting("anna", "x0", Mail("anna@ship.example", "bad 0"));
        Start({"--corrupt-file", "1"});
        EXPECT_FALSE(RunTransfer());
        testenv::RunResult r = RunProgram("--die-at noted-one");
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out.find("7010"), std::string::npos) << r.out; // killed before it could print
        EXPECT_EQ(Subjects("anna"), notice);
        EXPECT_EQ(killtest::UsageLines("Local"), 1);
        if (fetchedBetween)
            for (const std::string& f : MailFiles(MailDir("anna")))
                fs::remove(MailDir("anna") + "/" + f);

        r = RunProgram();
        EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
        EXPECT_EQ(Subjects("anna"), fetchedBetween ? std::vector<std::string>{} : notice);
        EXPECT_EQ(killtest::UsageLines("Local"), 1);
        EXPECT_EQ(FilesUnder(Data() + "/tmp/received"), std::vector<std::string>{});
        sim.Stop();
    }
}

// A refused batch is logged as the per-message generation logs a refused
// file: why it is refused, then that it is not acknowledged; the second
// time, why, then that it is settled, before "ACK" goes.
TEST_F(MailPro, RefusedBatchIsLoggedAsEveryRefusal)
{
    for (int i = 0; i < 2; ++i)
        Waiting("anna", "x" + std::to_string(i), Mail("anna@ship.example", "bad " + std::to_string(i)));
    Start({"--index-off-by", "1"});
    const size_t from = linktest::AppLog().size();
    EXPECT_FALSE(RunTransfer());
    EXPECT_EQ(linktest::RefusalSteps(linktest::AppLog().substr(from)),
              (std::vector<std::string>{"refused", "not acknowledged"}))
        << linktest::AppLog().substr(from);
    EXPECT_NE(linktest::AppLog().find("Refused the download batch: Corrupt download batch: its index does not match "
                                      "its messages"),
              std::string::npos);

    const linktest::NotedRun second = linktest::RunNotingSettlement([this] { return RunTransfer(); });
    EXPECT_TRUE(second.ok) << linktest::AppLog();
    EXPECT_EQ(second.steps, (std::vector<std::string>{"refused", "settled"})) << linktest::AppLog();
    EXPECT_TRUE(linktest::g_settledBeforeAck);
    EXPECT_EQ(Count(sim.Up(2), "ACK\r\n"), 1);
}

// A server that builds the batch anew at every "xget 0" puts the mail that
// arrived since into it: the batch refused the second time is other bytes,
// but the same bad mail is in it, and that settles it. The notice names the
// mail it held; mail that comes after the settlement is delivered.
TEST_F(MailPro, BadBatchRebuiltWithNewMailIsSettledAtTheSecondRefusal)
{
    Waiting("anna", "x0", Mail("anna@ship.example", "bad 0"));
    Waiting("anna", "x1", Mail("anna@ship.example", "bad 1"));
    Start({"--new-mail-at-xget", "--index-off-by", "1", "--off-by-name", "x0"});
    EXPECT_FALSE(RunTransfer());
    EXPECT_NE(sim.Down(1).find("server.x.bz2 "), std::string::npos);
    EXPECT_EQ(Count(sim.Up(1), "ACK\r\n"), 0);
    EXPECT_FALSE(fs::exists(Data() + "/Refused"));
    EXPECT_TRUE(MailFiles(MailDir("anna")).empty());

    EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
    // Another batch, one mail more: three messages, then four.
    const std::regex reply("server\\.x\\.bz2 (\\d+) (\\d+)\n");
    std::smatch first, second;
    const std::string down1 = sim.Down(1), down2 = sim.Down(2);
    ASSERT_TRUE(std::regex_search(down1, first, reply));
    ASSERT_TRUE(std::regex_search(down2, second, reply));
    EXPECT_EQ(first[2], "3");
    EXPECT_EQ(second[2], "4");
    EXPECT_NE(first[1], second[1]);
    EXPECT_EQ(Count(sim.Up(2), "ACK\r\n"), 1);
    const std::string kept = Data() + "/Refused/anna/server.x.bz2";
    ASSERT_EQ(FilesUnder(Data() + "/Refused"), std::vector<std::string>{kept});
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
    const std::string notice = Notice();
    std::string unwrapped = notice;
    std::replace(unwrapped.begin(), unwrapped.end(), '\n', ' ');
    for (const char* part :
         {"To: anna@", "The technical reason: Corrupt download batch: its index does not match its messages",
          "It held 4 messages:", "From: arrival001@far.example", "Subject: new 001", "Subject: new 002",
          "Subject: bad 0",
          // x0 is declared a byte longer than it is: x1 after it is found
          // where its header begins, with its own sender, and the notice
          // says how it was found.
          "4. From: someone@far.example      Subject: bad 1", "found by reading the content"})
        EXPECT_NE(unwrapped.find(part), std::string::npos) << part << "\n" << notice;
    EXPECT_NE(notice.find("\n    " + kept + "\n"), std::string::npos) << notice;
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 1u);
    EXPECT_EQ(DownloadLeftovers(), std::vector<std::string>{});

    Waiting("anna", "y0", Mail("anna@ship.example", "after"));
    EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(Subjects("anna"),
              (std::vector<std::string>{"Mail kept aside: the download batch was refused twice", "after", "new 003"}));
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
}

// The compressed batch is the first thing a download writes, and is held to
// the reserve too: with 1 MB above it, a batch of about 2 MB is not fetched
// at all, not taken for refused content, and comes once there is room.
TEST_F(MailPro, CompressedBatchOverTheRoomIsNotDownloaded)
{
    Waiting("anna", "noise", Mail("anna@ship.example", "noise") + Noise(3 << 20, 5));
    Start();
    {
        roomtest::PretendFree room(Data(), transferlimits::kDiskReserveBytes + (1 << 20));
        EXPECT_FALSE(RunTransfer());
    }
    std::smatch announced;
    const std::string down = sim.Down(1);
    ASSERT_TRUE(std::regex_search(down, announced, std::regex("server\\.x\\.bz2 (\\d+) 1\n")))
        << linktest::AppLog();
    EXPECT_GT(std::stoll(announced[1]), 1 << 20);
    EXPECT_NE(linktest::AppLog().find("Not enough disk space for the received mail: it needs " + announced[1].str() +
                                      " bytes"),
              std::string::npos)
        << linktest::AppLog();
    EXPECT_EQ(Count(sim.Up(1), "ACK\r\n"), 0);
    EXPECT_EQ(DownloadLeftovers(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(Data() + "/Refused"));

    EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"noise"});
}

// A small batch of one 24 MB message: unpacking writes it twice, so with
// 40 MB above the reserve it is stopped before a byte is unpacked, not
// acknowledged, not taken for refused content, and nothing of it stays.
// With room it comes whole.
TEST_F(MailPro, BatchThatWouldFillTheDiskIsStoppedBeforeItIsUnpacked)
{
    Waiting("anna", "big", Mail("anna@ship.example", "big"));
    Start({"--filling-mail", "24"});
    {
        roomtest::PretendFree room(Data(), transferlimits::kDiskReserveBytes + (40 << 20));
        EXPECT_FALSE(RunTransfer());
    }
    const std::string pending = sim.Folder() + "/state/anna.pending";
    ASSERT_TRUE(fs::exists(pending)) << linktest::AppLog();
    EXPECT_LT(fs::file_size(pending), 100u * 1024);
    EXPECT_EQ(Count(sim.Up(1), "ACK\r\n"), 0);
    EXPECT_NE(linktest::AppLog().find("Not enough disk space for the received mail: it needs 503"), std::string::npos)
        << linktest::AppLog();
    EXPECT_EQ(GetRegistry().GetLong("MailPro", "xack_anna", 0), 99999);
    EXPECT_EQ(DownloadLeftovers(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(Data() + "/Refused"));
    EXPECT_TRUE(MailFiles(MailDir("anna")).empty());

    roomtest::PretendFree room(Data(), transferlimits::kDiskReserveBytes + (100 << 20));
    EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"big"});
    EXPECT_EQ(DownloadLeftovers(), std::vector<std::string>{});
}

// Mails that differ only in their sender are two mails in a batch too; the
// very same mail twice is delivered once, and the copy dropped is named.
TEST_F(MailPro, OnlyTheSameMailIsDroppedAsACopy)
{
    const std::string rest = "To: anna@ship.example\nSubject: same\n\nSame body\n";
    Waiting("anna", "d1", "From: one@far.example\n" + rest);
    Waiting("anna", "d2", "From: two@far.example\n" + rest);
    Waiting("anna", "d3", "From: one@far.example\n" + rest);
    Start();
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 2u);
    EXPECT_NE(linktest::AppLog().find("d3 is a copy of a message delivered already: dropped"), std::string::npos)
        << linktest::AppLog();
}

// A snapshot reply whose attachment cannot be decoded (the decoding program
// missing, or failing) is not consumed: the mail, with its good snapshot,
// reaches the mailbox, nothing of it is imported, and the transfer's log
// says why.
TEST_F(MailPro, ASnapshotReplyThatCannotBeDecodedReachesTheMailbox)
{
    struct Row {
        const char* what;
        const char* program; // the decoding program's script; "" for none
        const char* why;
    };
    const std::vector<Row> rows = {
        {"the decoding program missing", "", "cannot start"},
        {"the decoding program crashing", "#!/bin/sh\nkill -SEGV $$\n", "the decoding program failed"},
    };
    const std::string settings = fileutil::ToUtf8(GetRegistry().GetFilePath());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        std::error_code ec;
        fs::remove(Data() + "/pelmo-decode", ec);
        if (*row.program) {
            testenv::WriteText(Data() + "/pelmo-decode", row.program);
            fs::permissions(Data() + "/pelmo-decode", fs::perms::owner_all);
        }
        ASSERT_TRUE(CMailBot().RequestRestore());
        const testenv::RunResult built = SnapshotReply(sim.Folder() + "/mail/anna/s0");
        ASSERT_EQ(built.status, 0) << built.out;
        Start();
        const testenv::RunResult r = RunProgram();
        fs::remove(Data() + "/pelmo-decode", ec);
        EXPECT_NE(r.out.find("70102"), std::string::npos) << r.out;
        const std::string log = linktest::AppLog();
        EXPECT_NE(log.find(" is not imported: its attachment cannot be decoded: "), std::string::npos) << log;
        EXPECT_NE(log.find(row.why), std::string::npos) << log;
        // The mail is named as it is delivered, not by the file it waited
        // in while the transfer handled it.
        const std::string opening = "The settings snapshot mail ";
        const size_t named = log.find(opening);
        ASSERT_NE(named, std::string::npos) << log;
        const std::string mailName =
            log.substr(named + opening.size(), log.find(" is not imported", named) - named - opening.size());
        EXPECT_FALSE(mailName.empty()) << log;
        EXPECT_EQ(mailName.find('/'), std::string::npos) << mailName;
        EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"snapshot"});
        // The width the snapshot holds (a port or a time in the file may
        // hold the same digits).
        EXPECT_EQ(testenv::ReadText(settings).find("cv_Path=4321"), std::string::npos) << testenv::ReadText(settings);
        sim.Stop();
    }
}

// A good snapshot reply whose transfer is killed wherever its handling is
// (once judged, once its verdict is noted, once the robot acted) is
// imported by the next transfer or was already, and its mail, consumed,
// reaches no mailbox: never neither imported nor kept.
TEST_F(MailPro, ASnapshotReplyKilledWhileHandledIsImported)
{
    const std::string settings = fileutil::ToUtf8(GetRegistry().GetFilePath());
    for (const char* step : {"list-saved", "verdict-noted", "robot-acted"}) {
        SCOPED_TRACE(step);
        SetUp();
        testenv::WriteText(settings,
                           std::regex_replace(testenv::ReadText(settings), std::regex("cv_Path=4321\n"), ""));
        std::error_code ec;
        fs::remove(Data() + "/pelmo-decode", ec);
        fs::create_symlink(std::string(PELMO_BINARY_DIR) + "/bin/pelmo-decode", Data() + "/pelmo-decode");
        ASSERT_TRUE(CMailBot().RequestRestore());
        const testenv::RunResult built = SnapshotReply(sim.Folder() + "/mail/anna/s0");
        ASSERT_EQ(built.status, 0) << built.out;
        Start();
        EXPECT_NE(RunProgram(std::string("--die-at ") + step).status, 0);
        const testenv::RunResult r = RunProgram();
        fs::remove(Data() + "/pelmo-decode", ec);
        EXPECT_TRUE(r.out.starts_with("70102\n")) << r.out;
        EXPECT_NE(testenv::ReadText(settings).find("cv_Path=4321"), std::string::npos) << linktest::AppLog();
        EXPECT_EQ(Subjects("anna"), std::vector<std::string>{});
        sim.Stop();
    }
    testenv::WriteText(settings, std::regex_replace(testenv::ReadText(settings), std::regex("cv_Path=4321\n"), ""));
}

// A receiving file-transfer account whose folder is on an exFAT file system
// (a USB stick, a memory card: no hard links), mounted through FUSE: each
// attachment is placed once and whole, also when the transfer is killed
// while it decodes or places them, and none of the mail reaches a mailbox.
// One whose name the stick refuses (a name such as "notes 10:30.txt" from
// another computer) goes in under the name a mail would get there, the log
// saying so, and the file beside it as ever.
TEST_F(MailPro, AReceivingAccountOnAnExfatStickGetsItsFilesOnceAndWhole)
{
    const std::string folder = testenv::Home() + "/stick";
    const std::string big = testenv::Home() + "/big.bin";
    struct Received {
        const char* what;
        const char* bigName;
        const char* smallName;
        std::vector<std::string> entries; // the folder afterwards, "big.bin" there before
        const char* bigPlaced;
        const char* smallPlaced;
        const char* said; // the line the log holds, or ""
    };
    const std::vector<Received> mails = {
        // exFAT tells no letter case apart: "BIG.bin" is taken as "big.bin" is.
        {"names it holds", "big.bin", "BIG.bin", {"BIG (2).bin", "big (1).bin", "big.bin"}, "big (1).bin",
         "BIG (2).bin", ""},
        {"a name it refuses", "a:b?.bin", "note.txt", {"a_b_.bin", "big.bin", "note.txt"}, "a_b_.bin", "note.txt",
         "refused the name a:b?.bin (No such file or directory); the file goes in as a_b_.bin\n"},
    };
    struct Case {
        const char* what;
        const char* step; // "" to kill while the attachments are decoded; nullptr for no kill
    };
    for (const Received& m : mails)
        for (const Case& c : {Case{"not killed", nullptr}, Case{"while decoding", ""},
                              Case{"placed", "attachments-placed"}, Case{"noted", "noted-one"}}) {
            SCOPED_TRACE(std::string(m.what) + ", " + c.what);
            SetUp();
            testenv::ExfatMount stick(folder);
            if (!stick.Mounted())
                GTEST_SKIP() << "no exFAT file system can be mounted here: " << stick.Why();
            testenv::WriteText(folder + "/big.bin", "there before");
            CFileTransferAccounts accounts;
            ASSERT_TRUE(accounts.Add(testenv::ReceiveAccount(folder, "files")));
            ASSERT_TRUE(accounts.Save());
            std::error_code ec;
            fs::remove(Data() + "/pelmo-decode", ec);
            fs::create_symlink(std::string(PELMO_BINARY_DIR) + "/bin/pelmo-decode", Data() + "/pelmo-decode");
            const testenv::RunResult built =
                MailWithABigAttachment(sim.Folder() + "/mail/anna/k0", big, true, m.bigName, m.smallName);
            ASSERT_EQ(built.status, 0) << built.out;
            Start();
            if (c.step && *c.step) {
                const testenv::RunResult r = RunProgram(std::string("--die-at ") + c.step);
                EXPECT_NE(r.status, 0) << r.out;
            } else if (c.step) {
                // The staging folder holds the decoding's files once it runs.
                EXPECT_TRUE(killtest::KillWhen([&] { return FilesUnder(folder).size() > 1; }));
            }
            const testenv::RunResult r = RunProgram();
            EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
            std::vector<std::string> entries;
            for (const auto& e : fs::directory_iterator(folder))
                entries.push_back(e.path().filename().string());
            std::sort(entries.begin(), entries.end());
            EXPECT_EQ(entries, m.entries) << linktest::AppLog();
            EXPECT_TRUE(testenv::ReadText(folder + "/" + m.bigPlaced) == testenv::ReadText(big))
                << m.bigPlaced << " is not whole";
            EXPECT_EQ(testenv::ReadText(folder + "/" + m.smallPlaced), "small");
            EXPECT_EQ(testenv::ReadText(folder + "/big.bin"), "there before");
            EXPECT_EQ(Subjects("anna"), std::vector<std::string>{});
            // Said by the run that placed it (a run killed right after
            // loses its last lines with it; the next places nothing anew).
            const bool placedBeforeTheKill = c.step && *c.step;
            if (*m.said && !placedBeforeTheKill) {
                EXPECT_NE(linktest::AppLog().find("The disk of the folder " + folder + " " + m.said),
                          std::string::npos)
                    << linktest::AppLog();
            }
            sim.Stop();
        }
}

} // namespace

namespace {

// A mailbox on an exFAT stick and a mail the server names "a:b?", a name
// exFAT cannot hold: it reaches the mailbox once, under a name the stick
// takes, the log saying so; the transfer succeeds and so does the next.
TEST_F(MailPro, AMailWhoseNameTheMailboxRefusesIsDeliveredOnceAndLaterTransfersWork)
{
    testenv::ExfatMount stick(MailDir("anna"));
    if (!stick.Mounted())
        GTEST_SKIP() << "no exFAT file system can be mounted here: " << stick.Why();
    Waiting("anna", "a:b?", Mail("anna@ship.example", "named by the server"));
    Start();
    EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
    Waiting("anna", "m2", Mail("anna@ship.example", "the next"));
    EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(MailFiles(MailDir("anna")), (std::vector<std::string>{"a_b_.Mail", "m2.Mail"})) << linktest::AppLog();
    EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"named by the server", "the next"}));
    EXPECT_NE(linktest::AppLog().find("refused the name a:b?.Mail (the mail cannot be written into it: No such file "
                                      "or directory); the mail goes in as a_b_.Mail"),
              std::string::npos)
        << linktest::AppLog();
    sim.Stop();
}

} // namespace

namespace {

// The transfer's folders on an exFAT stick (the data folder on one) and a
// mail the server names "a:b?": it is received under a name the stick
// takes, the log saying so, reaches the mailbox once, and the transfer
// succeeds, and so does the next. Both generations (true: block).
class TransferFoldersOnAStick : public MailPro, public ::testing::WithParamInterface<bool> {};

TEST_P(TransferFoldersOnAStick, AMailWhoseNameTheyRefuseIsReceivedOnceAndLaterTransfersWork)
{
    testenv::ExfatMount stick(Data() + "/tmp", 320); // above the reserve the disk keeps free
    if (!stick.Mounted())
        GTEST_SKIP() << "no exFAT file system can be mounted here: " << stick.Why();
    Waiting("anna", "a:b?", Mail("anna@ship.example", "named by the server"));
    Start();
    const TransferSettings settings = ReadTransferSettings(GetRegistry());
    EXPECT_TRUE(transfertest::RunAttemptWith(GetParam(), settings)) << linktest::AppLog();
    Waiting("anna", "m2", Mail("anna@ship.example", "the next"));
    EXPECT_TRUE(transfertest::RunAttemptWith(GetParam(), settings)) << linktest::AppLog();
    EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"named by the server", "the next"})) << linktest::AppLog();
    // The name as the server lists it: with ".bz2" in the per-message
    // listing.
    const std::string listed = GetParam() ? "a:b?" : "a:b?.bz2";
    EXPECT_NE(linktest::AppLog().find("refused the name " + listed + "; the mail is received as a_b_\n"),
              std::string::npos)
        << linktest::AppLog();
    sim.Stop();
}

INSTANTIATE_TEST_SUITE_P(Generations, TransferFoldersOnAStick, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Block" : "PerMessage");
                         });

} // namespace
