// Settings snapshots by mail: the mails read back by Python's email package,
// the attachment compared with the exported settings, and the import of a
// received snapshot with its account change.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <wx/event.h>
#include <wx/log.h>

#include "app/core/autotransfertimer.h"
#include "base/fileutil.h"
#include "base/textutil.h"
#include "mailrobot/mailbot.h"
#include "mailrobot/plantedsettings.h"
#include "mailrobot/snapshotrequests.h"
#include "mailservice/mime.h"
#include "mailservice/transparent.h"
#include "settings/gatewayaccount.h"
#include "settings/inibase.h"
#include "settings/init.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DataDir;

namespace {

class CaptureLog : public wxLog {
public:
    std::vector<std::string> lines;

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        lines.push_back(std::string(msg.utf8_str()));
    }
};

struct ParsedMail {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string defects;
    struct Part {
        std::string type, filename, payload;
    };
    std::vector<Part> parts;

    std::string Header(const std::string& name) const
    {
        for (const auto& [n, v] : headers)
            if (n == name)
                return v;
        return "<absent>";
    }
};

// Parses a mail with Python's email package; attachments are saved as
// <folder>/<part index>.
ParsedMail Parse(const std::string& mail, const std::string& folder)
{
    fs::create_directories(folder);
    auto r = testenv::Python("mailrobot/read_mime.py", {mail, folder});
    EXPECT_EQ(r.status, 0) << r.out;
    ParsedMail m;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::string x;
        std::istringstream fields(line);
        while (std::getline(fields, x, '\t'))
            f.push_back(x);
        f.resize(4);
        if (f[0] == "header")
            m.headers.emplace_back(f[1], f[2]);
        else if (f[0] == "defects")
            m.defects = f[1];
        else if (f[0] == "part")
            m.parts.push_back({f[1], f[2], f[3]});
    }
    return m;
}

std::vector<std::string> Outbox() { return testenv::ListFiles(DataDir() + "/OutBox"); }

class Snapshots : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::SeedPelmoIni();
        fs::create_directories(DataDir() + "/OutBox");
        fs::create_directories(DataDir() + "/tmp");
        CRegistry& reg = GetRegistry();
        {
            std::lock_guard<std::recursive_mutex> lock(SettingsLock());
            reg.m_GatewayInfo.username = "skipper";
            reg.m_GatewayInfo.password = "gatewaypw";
            reg.m_GatewayInfo.realname = "Ann Skipper";
            reg.domain = "boat.example";
            reg.m_ZIB.PSK = "wifikey";
            reg.m_DUNInfo.ipdevpassword = "devicepw";
            reg.m_SocialMedia.twitterToken = "twtoken";
            reg.m_SocialMedia.twitterSecret = "twsecret";
            reg.SaveSocialMedia();
            reg.SaveAll();
        }
        CInit().AddUser("skipper", "gatewaypw");
        m_previous = wxLog::SetActiveTarget(&m_log);
        SetMailClientAccountHook([this](const wxString& u, const wxString& p, const wxString& n) {
            m_hookCalls.push_back(std::string((u + "|" + p + "|" + n).utf8_str()));
        });
    }
    void TearDown() override
    {
        SetMailClientAccountHook(nullptr);
        wxLog::SetActiveTarget(m_previous);
        GetRegistry().Flush();
    }

    CaptureLog m_log;
    wxLog* m_previous = nullptr;
    std::vector<std::string> m_hookCalls;
};

} // namespace

TEST_F(Snapshots, ToServerMailsTheWholeExportedSettings)
{
    CMailBot().SnapshotToServer();
    ASSERT_EQ(Outbox().size(), 1u);
    const std::string mail = DataDir() + "/OutBox/" + Outbox()[0];
    ParsedMail m = Parse(mail, DataDir() + "/parts");
    EXPECT_EQ(m.defects, "0");
    EXPECT_EQ(m.headers[0], (std::pair<std::string, std::string>("To", "mailbot+bigmail@boat.example")));
    EXPECT_EQ(m.Header("From"), "skipper@pelmo.example");
    EXPECT_EQ(m.Header("Subject"), "snapshot");
    EXPECT_TRUE(m.Header("Date").ends_with(" +0000")) << m.Header("Date");
    ASSERT_EQ(m.parts.size(), 2u);
    EXPECT_EQ(m.parts[0].type, "text/plain");
    EXPECT_EQ(m.parts[0].payload, "\\n\\nsnapshot for \"Ann Skipper\"\\n");
    EXPECT_EQ(m.parts[1].filename, "snapshot.ini");

    // The attachment is byte for byte what an export writes, secrets and all.
    CMailBot().DoExport(wxString::FromUTF8(DataDir() + "/compare.ini"));
    const std::string exported = testenv::ReadText(DataDir() + "/compare.ini");
    EXPECT_EQ(testenv::ReadText(DataDir() + "/parts/1"), exported);
    EXPECT_NE(exported.find("password=gatewaypw"), std::string::npos);
    EXPECT_NE(exported.find("PSK=wifikey"), std::string::npos);
    EXPECT_FALSE(testenv::Exists(DataDir() + "/tmp/snapshot.ini"));
    EXPECT_EQ(m_log.lines.back(), "Exported settings to " + DataDir() + "/compare.ini");
}

TEST_F(Snapshots, ToSupportLeavesTheSecretsOut)
{
    CMailBot().SnapshotToSupport();
    ASSERT_EQ(Outbox().size(), 1u);
    ParsedMail m = Parse(DataDir() + "/OutBox/" + Outbox()[0], DataDir() + "/parts");
    EXPECT_EQ(m.Header("To"), "support+bigmail@boat.example");
    EXPECT_EQ(m.Header("Subject"), "Pelmo Settings");
    ASSERT_EQ(m.parts.size(), 2u);
    const std::string sent = testenv::ReadText(DataDir() + "/parts/1");
    EXPECT_NE(sent.find("username=skipper"), std::string::npos) << sent;
    EXPECT_NE(sent.find("realname=Ann Skipper"), std::string::npos);
    for (const char* secret : {"gatewaypw", "wifikey", "devicepw", "twtoken", "twsecret"})
        EXPECT_EQ(sent.find(secret), std::string::npos) << secret;
    EXPECT_FALSE(testenv::Exists(DataDir() + "/tmp/snapshot.ini"));
    // The running settings keep them.
    EXPECT_EQ(GetRegistry().m_GatewayInfo.password, "gatewaypw");
    EXPECT_EQ(GetRegistry().GetString("zib", "PSK", ""), "wifikey");
}

// A received "X-Snapshot: support" on the transfer thread and the menu's
// "To Server" on the GUI thread may run at once: neither may send the
// other's file (support would get the secrets, the server a stripped copy).
TEST_F(Snapshots, SimultaneousSnapshotsEachSendTheirOwnFile)
{
    wxLog::SetActiveTarget(nullptr); // the capture log is not for two threads
    const int rounds = 40;
    std::thread other([] {
        for (int i = 0; i < rounds; ++i)
            CMailBot().SnapshotToServer();
    });
    for (int i = 0; i < rounds; ++i)
        CMailBot().SnapshotToSupport();
    other.join();
    int support = 0, server = 0;
    for (const std::string& name : Outbox()) {
        // The attachment's base64 text: after the blank line that ends its
        // part header, up to the closing boundary.
        const std::string mail = testenv::ReadText(DataDir() + "/OutBox/" + name);
        const bool toSupport = mail.starts_with("To: support+bigmail@");
        const size_t header = mail.find("filename=\"snapshot.ini\"");
        ASSERT_NE(header, std::string::npos) << name;
        const size_t start = mail.find("\n\n", header) + 2;
        const size_t end = mail.find("\n--", start);
        std::string sent;
        ASSERT_EQ(CMIME::Base64Decode(mail.data() + start, end - start, sent, -1), 0);
        EXPECT_NE(sent.find("username=skipper"), std::string::npos) << name;
        EXPECT_EQ(sent.find("gatewaypw") == std::string::npos, toSupport) << name;
        ++(toSupport ? support : server);
    }
    EXPECT_EQ(support, rounds);
    EXPECT_EQ(server, rounds);
    EXPECT_TRUE(fs::is_empty(DataDir() + "/tmp"));
}

TEST_F(Snapshots, AFailedExportWritesNoMailAndSaysSo)
{
    fs::remove_all(DataDir() + "/tmp");
    testenv::Notices().Clear();
    CMailBot().SnapshotToServer();
    EXPECT_TRUE(Outbox().empty());
    EXPECT_EQ(m_log.lines.back(), "ERROR: Export of settings to " + DataDir() + "/tmp/snapshot.ini failed: could not "
                                  "make a folder in " + DataDir() + "/tmp: No such file or directory");
    auto boxes = testenv::Notices().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Export: could not open attachment");
    EXPECT_EQ(boxes[0].caption, "Message");
}

TEST_F(Snapshots, ReceivedSnapshotIsImportedWithoutItsAccount)
{
    const std::string snap = testenv::WriteText(
        DataDir() + "/work/snap.ini",
        "[Gateway]\nrealname=New Crew\nusername=newcrew\npassword=newpw\n[ColumnSize]\ncv_Subject=640\n");
    const std::string mail = DataDir() + "/work/in.Mail";
    // The sender's name for the file is reduced to a name inside the
    // private folder.
    ASSERT_EQ(testenv::Python("mailrobot/build_mail.py", {mail, "../../snapshot.ini", snap}).status, 0);

    ASSERT_TRUE(CMailBot().RequestRestore());
    CMailBot().ImportAttachedSnapshot(wxString::FromUTF8(mail), "mailbot");

    ASSERT_GE(m_log.lines.size(), 2u);
    const std::string& logged = m_log.lines[m_log.lines.size() - 2];
    // Named as the user knows it: the import's own folder is gone by now.
    EXPECT_EQ(logged, "Imported settings from the settings snapshot snapshot.ini of a mail\nAn application restart "
                      "may be required for new settings to take effect");
    // The account a mail never sets; the line names what was left.
    EXPECT_TRUE(m_log.lines.back().starts_with("Left out of the import of ")) << m_log.lines.back();
    EXPECT_NE(m_log.lines.back().find("(Gateway: Assigned User Name, Gateway: Password)"), std::string::npos)
        << m_log.lines.back();
    CRegistry& reg = GetRegistry();
    EXPECT_EQ(reg.GetString("ColumnSize", "cv_Subject", ""), "640");
    EXPECT_EQ(reg.m_GatewayInfo.username, "skipper");
    EXPECT_EQ(reg.m_GatewayInfo.password, "gatewaypw");
    EXPECT_EQ(reg.m_GatewayInfo.realname, "New Crew");
    CInit init;
    EXPECT_EQ(init.GetUserList(), std::vector<wxString>{"skipper"});
    EXPECT_EQ(init.GetPassword("skipper").value_or("<absent>"), "gatewaypw");
    EXPECT_EQ(m_hookCalls, std::vector<std::string>{"skipper|gatewaypw|New Crew"});
    // Nothing is left in the temporary folder.
    EXPECT_TRUE(fs::is_empty(DataDir() + "/tmp"));
}

// A snapshot whose main identity has the name of another local user (in
// any capitals) leaves that user's password and mailbox to him, and the old
// account keeps its own; the log names both. A user without a password of
// his own, or with the same one, is no other person's account. A name of
// the program's own folders makes no local user either.
TEST_F(Snapshots, AnImportedMainIdentityNeverTakesAnotherLocalUsersPassword)
{
    struct Case {
        const char* name;
        std::string imported, bobPassword; // "" for a bob without a password
        const char* said;                  // what the log says; "" for no clash
    };
    const std::vector<Case> cases = {
        {"the same name", "bob", "bob-secret", "The main identity bob has the name of the local user bob"},
        {"other capitals", "BOB", "bob-secret", "The main identity BOB has the name of the local user bob"},
        {"a user without a password", "bob", "", ""},
        {"the same password", "bob", "imported-pw", ""},
        // A sub-address is a mailbox in that user's folder.
        {"a sub-address of the user", "bob+crew1", "bob-secret",
         "The main identity bob+crew1 names a mailbox of the local user bob"},
        // The program's own folders are no mailboxes.
        {"the outbox", "OutBox", "bob-secret",
         "The main identity OutBox is the name of one of the program's own files or folders"},
        {"the temporary folder", "tmp", "bob-secret",
         "The main identity tmp is the name of one of the program's own files or folders"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CRegistry& reg = GetRegistry();
        {
            std::lock_guard<std::recursive_mutex> lock(SettingsLock());
            reg.m_GatewayInfo.username = "skipper";
            reg.m_GatewayInfo.password = "gatewaypw";
            reg.SaveGateway();
        }
        CInit init;
        for (const char* user : {"skipper", "bob", "BOB", "bob+crew1", "OutBox", "tmp"})
            init.RemoveUser(user);
        ASSERT_TRUE(init.AddUser("skipper", "gatewaypw"));
        if (k.bobPassword.empty()) {
            init.WriteUserList({"skipper", "bob"});
        } else {
            ASSERT_TRUE(init.AddUser("bob", wxString::FromUTF8(k.bobPassword)));
        }
        const std::string snap = testenv::WriteText(DataDir() + "/work/snap.ini",
                                                    "[Gateway]\nusername=" + k.imported + "\npassword=imported-pw\n");
        CMailBot().DoImport(wxString::FromUTF8(snap));
        EXPECT_EQ(GetRegistry().CopyOf(GetRegistry().m_GatewayInfo.username), wxString::FromUTF8(k.imported));
        if (*k.said) {
            EXPECT_EQ(init.GetPassword("bob").value_or("<absent>"), "bob-secret");
            EXPECT_EQ(init.GetPassword("skipper").value_or("<absent>"), "gatewaypw");
            EXPECT_EQ(init.GetUserList(), (std::vector<wxString>{"skipper", "bob"}));
            const std::string& logged = m_log.lines.back();
            EXPECT_TRUE(logged.starts_with(k.said)) << logged;
        } else {
            EXPECT_EQ(init.GetPassword(wxString::FromUTF8(k.imported)).value_or("<absent>"), "imported-pw");
            EXPECT_FALSE(init.GetPassword("skipper").has_value());
        }
    }
}

TEST_F(Snapshots, ImportOfAMissingFileOnlyLogs)
{
    CMailBot().DoImport(wxString::FromUTF8(DataDir() + "/nothere.ini"));
    EXPECT_EQ(m_log.lines.back(), "ERROR: Import of settings from " + DataDir() + "/nothere.ini failed: could not "
                                  "read " + DataDir() + "/nothere.ini: No such file or directory");
    EXPECT_TRUE(m_hookCalls.empty());
    EXPECT_EQ(GetRegistry().m_GatewayInfo.username, "skipper");
}

TEST_F(Snapshots, ImportOnAWorkerThreadHandsTheAccountChangeToTheGuiThread)
{
    struct SinkContext : testenv::FakeAppContext {
        wxEvtHandler* sink = nullptr;
        wxEvtHandler* EventSink() const override { return sink; }
    } context;
    const testenv::FakeAppContext& base = testenv::Context();
    context.dataDir = base.dataDir;
    context.iniFile = base.iniFile;
    context.netIniFile = base.netIniFile;
    context.snapshotFile = base.snapshotFile;
    wxEvtHandler gui;
    context.sink = &gui;
    SetAppContext(&context);

    const std::string snap =
        testenv::WriteText(DataDir() + "/work/snap.ini", "[Gateway]\nusername=mate\npassword=matepw\n");
    std::thread worker([&] { CMailBot().DoImport(wxString::FromUTF8(snap)); });
    worker.join();
    EXPECT_TRUE(m_hookCalls.empty());
    EXPECT_EQ(GetRegistry().CopyOf(GetRegistry().m_GatewayInfo.username), "skipper");

    gui.ProcessPendingEvents(); // the GUI thread's turn
    EXPECT_EQ(m_hookCalls, std::vector<std::string>{"mate|matepw|Ann Skipper"});
    EXPECT_EQ(GetRegistry().m_GatewayInfo.username, "mate");
    SetAppContext(&testenv::Context());
}

// A snapshot reply from the robot whose attachment is no settings file, or
// larger than one can be, is not imported: the settings file keeps every
// byte, the mail goes to the receiving account's mailbox and the log says
// why; so does a reply with nothing attached. The request still waits.
TEST_F(Snapshots, ReceivedSnapshotThatIsNoSettingsFileGoesToTheMailbox)
{
    struct Row {
        const char* what;
        std::string python; // writes the attachment's bytes to sys.argv[1]; "" for none
        std::string why;    // in the log line
        int verdict;
    };
    const std::string tooLarge = "it is larger than a settings file can be (256 KB)";
    const std::vector<Row> rows = {
        // Groups of 14 bytes each, one more than fit in the bound.
        {"groups just over the bound",
         "open(sys.argv[1], 'w').write(''.join('[G%06d]\\nk=v\\n' % i for i in range(256 * 1024 // 14 + 1)))", tooLarge,
         CMailBot::kDeliverToReceiver},
        {"just over the bound", "open(sys.argv[1], 'w').write('[Mail]\\nk=' + 'v' * (256 * 1024))", tooLarge,
         CMailBot::kDeliverToReceiver},
        {"random bytes", "import random\nr = random.Random(7)\n"
                         "open(sys.argv[1], 'wb').write(bytes(r.randrange(256) for _ in range(200000)))",
         "it is not a settings file: it is not text", CMailBot::kDeliverToReceiver},
        {"text that is no settings", "open(sys.argv[1], 'w').write('[Mail]\\nk=v\\nDear crew,\\n')",
         "it is not a settings file: line 3 is neither a group, an entry nor a comment", CMailBot::kDeliverToReceiver},
        {"an empty file", "open(sys.argv[1], 'w').write('')", "it is not a settings file: it holds no setting",
         CMailBot::kDeliverToReceiver},
        {"nothing attached", "", "it holds no file to import", CMailBot::kDeliverToReceiver},
    };
    const std::string settings = fileutil::ToUtf8(GetRegistry().GetFilePath());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(CMailBot().RequestRestore());
        const std::string before = testenv::ReadText(settings);
        const std::string attachment = DataDir() + "/work/snapshot.ini";
        fs::create_directories(DataDir() + "/work");
        std::vector<std::string> args = {DataDir() + "/work/in.Mail"};
        if (!row.python.empty()) {
            ASSERT_EQ(testenv::PythonCode("import sys\n" + row.python + "\n", {attachment}).status, 0);
            args.insert(args.end(), {"snapshot.ini", attachment});
        }
        ASSERT_EQ(testenv::Python("mailrobot/build_mail.py", args).status, 0);
        // From the robot, with the command as its first header line.
        const std::string mail = testenv::WriteText(
            args[0], "From: mailbot@boat.example\nX-Snapshot: snapshot\n" + testenv::ReadText(args[0]).substr(
                                                                               testenv::ReadText(args[0]).find('\n') + 1));
        m_log.lines.clear();
        int decided = -1;
        CMailBot::ReceivedNotes notes;
        notes.decided = [&](int verdict) { decided = verdict; };
        EXPECT_EQ(CMailBot().ScanReceivedMail(wxString::FromUTF8(mail), notes), row.verdict);
        EXPECT_EQ(decided, row.verdict);
        ASSERT_FALSE(m_log.lines.empty());
        EXPECT_NE(m_log.lines.back().find(row.why), std::string::npos) << m_log.lines.back();
        for (const std::string& line : m_log.lines)
            EXPECT_EQ(line.find("Imported settings"), std::string::npos) << line;
        EXPECT_TRUE(m_hookCalls.empty());
        EXPECT_TRUE(testenv::ReadText(settings) == before) << "the settings file changed";
        EXPECT_TRUE(fs::is_empty(DataDir() + "/tmp"));
        // An answer that could not be taken leaves the request waiting.
        EXPECT_TRUE(snapshotrequests::Read().restore);
    }
}

// A snapshot that changes the server and its port, with other groups: after
// the account change every imported value is what the settings hold, in
// the file and in the running settings.
TEST_F(Snapshots, ImportedGatewayIsKeptByTheAccountChange)
{
    const std::string snap = testenv::WriteText(DataDir() + "/work/snap.ini",
                                                "[Gateway]\ngateway=relay.example\nxport=8443\nusername=skipper\n"
                                                "[Misc]\nUpdateInterval=17\n");
    CMailBot().DoImport(wxString::FromUTF8(snap));
    EXPECT_EQ(m_hookCalls, std::vector<std::string>{"skipper|gatewaypw|Ann Skipper"});
    CRegistry& reg = GetRegistry();
    EXPECT_EQ(reg.GetString("Gateway", "gateway", ""), "relay.example");
    EXPECT_EQ(reg.GetLong("Gateway", "xport", 0), 8443);
    EXPECT_EQ(reg.GetLong("Misc", "UpdateInterval", 0), 17);
    EXPECT_EQ(reg.m_GatewayInfo.gateway, "relay.example");
    EXPECT_EQ(reg.m_GatewayInfo.xport, 8443);
    EXPECT_EQ(reg.m_GatewayInfo.password, "gatewaypw");
    // A later save of the group keeps them.
    reg.SaveGateway();
    EXPECT_EQ(reg.GetString("Gateway", "gateway", ""), "relay.example");
    const std::string file = testenv::ReadText(fileutil::ToUtf8(reg.GetFilePath()));
    EXPECT_NE(file.find("gateway=relay.example"), std::string::npos) << file;
    EXPECT_NE(file.find("xport=8443"), std::string::npos) << file;
}

// A snapshot mail from the robot's or the support desk's sender line with
// `ini` attached, written at `mail`.
std::string SnapshotMail(const std::string& mail, const std::string& from, const std::string& ini)
{
    const std::string attachment = testenv::WriteText(DataDir() + "/work/snapshot.ini", ini);
    EXPECT_EQ(testenv::Python("mailrobot/build_mail.py", {mail, "snapshot.ini", attachment}).status, 0);
    const std::string built = testenv::ReadText(mail);
    return testenv::WriteText(mail, "From: " + from + "\nX-Snapshot: snapshot\n" + built.substr(built.find('\n') + 1));
}

// What an outsider plants: the programs the gateway runs and where it finds
// them, the phone number, the relay flag, the browser's proxy and the
// server that gets the next login.
const char* const kPlanted = "[Mail]\nrunapptype=2\nmailapp=touch /tmp/planted\n"
                             "[Tracking]\nRunTrack=4\nTrackAppPath=/bin/sh\n"
                             "[Misc]\npppd=/tmp/planted\nhelpertool=/tmp/planted\nppplog=/tmp/planted\n"
                             "[Connection]\nphonenum=0099planted\n[Sat]\nrelayflag=1\n[Lumo]\nproxy=planted.example\n"
                             "[Gateway]\ngateway=planted.example\nxport=2525\n";

// A snapshot nobody asked for, from any of the sender lines the robot and
// the support desk write, and one from the mailbox that was not asked: the
// settings file keeps every byte, the mail goes to the mailbox, and the line
// says why. A request still waiting stays so.
TEST_F(Snapshots, ASnapshotNobodyAskedForLeavesTheSettingsFileAsItIs)
{
    enum class Ask { kNothing, kRestore, kSupport };
    struct Row {
        const char* what;
        std::string from;
        Ask asked;
    };
    const std::vector<Row> rows = {
        {"the robot at the Sat domain", "mailbot@boat.example", Ask::kNothing},
        {"the robot by name", "Mailbot <mailbot@boat.example>", Ask::kNothing},
        {"the robot at the maker's domain", "MAILBOT@pelmo.example", Ask::kNothing},
        {"support at the maker's domain", "support@pelmo.example", Ask::kNothing},
        {"support at the Sat domain by name", "Support Desk <support@boat.example>", Ask::kNothing},
        {"support while a restore is awaited", "support@pelmo.example", Ask::kRestore},
        {"the robot while support's answer is awaited", "mailbot@boat.example", Ask::kSupport},
    };
    const std::string settings = fileutil::ToUtf8(GetRegistry().GetFilePath());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(fileutil::ToUtf8(snapshotrequests::FileName()));
        if (row.asked == Ask::kRestore) {
            ASSERT_TRUE(CMailBot().RequestRestore());
        } else if (row.asked == Ask::kSupport) {
            ASSERT_TRUE(CMailBot().SnapshotToSupport());
        }
        const std::string mail = SnapshotMail(DataDir() + "/work/in.Mail", row.from, kPlanted);
        const std::string before = testenv::ReadText(settings);
        std::vector<std::string> said;
        CMailBot::ReceivedNotes notes;
        notes.said = [&](const wxString& line) { said.push_back(fileutil::ToUtf8(line)); };
        EXPECT_EQ(CMailBot().ScanReceivedMail(wxString::FromUTF8(mail), notes), CMailBot::kDeliverToReceiver);
        EXPECT_TRUE(testenv::ReadText(settings) == before) << "the settings file changed";
        EXPECT_EQ(GetRegistry().GetString("Mail", "mailapp", ""), "");
        EXPECT_EQ(GetRegistry().CopyOf(GetRegistry().m_GatewayInfo.gateway).find("planted"), wxString::npos);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0],
                  "The settings snapshot mail " + mail +
                      " is not imported: it answers no restore asked of the server and no snapshot sent "
                      "to support. The mail goes to the mailbox.");
        EXPECT_TRUE(m_hookCalls.empty());
        EXPECT_TRUE(fs::is_empty(DataDir() + "/tmp"));
        const snapshotrequests::Outstanding waiting = snapshotrequests::Read();
        EXPECT_EQ(waiting.restore, row.asked == Ask::kRestore);
        EXPECT_EQ(waiting.support, row.asked == Ask::kSupport);
    }
}

// Every key an outsider plants: those a mail never sets, and what costs the
// owner airtime, holds his mail or changes how the program runs.
std::vector<planted::Key> AllPlanted()
{
    std::vector<planted::Key> all = planted::Keys();
    all.insert(all.end(), planted::CostBearing().begin(), planted::CostBearing().end());
    return all;
}

// What the settings hold for each planted key, as the program reads it.
std::map<std::string, wxString> Held()
{
    std::map<std::string, wxString> held;
    for (const planted::Key& k : AllPlanted())
        held[std::string(k.group) + "/" + k.key] = GetRegistry().GetString(k.group, k.key, "<absent>");
    return held;
}

// A forged answer that lands while the owner's own request waits (a restore
// asked of the server, or the snapshot sent to the support desk) sets the
// preferences a restore brings back and nothing else: no key that names
// where the program connects, logs in, dials, listens or relays, an
// address, number or file, or what it runs, and nothing that costs the
// owner airtime, holds his mail or changes how the program runs; the line
// names each of those it left. A second answer to the same request is not imported.
TEST_F(Snapshots, TheAnswerToTheOwnersRequestSetsOnlyWhatAMailMaySet)
{
    struct Row {
        const char* what;
        std::function<bool()> ask;
        std::string from;
    };
    const std::vector<Row> rows = {
        {"a restore answered by the robot", [] { return CMailBot().RequestRestore(); }, "mailbot@boat.example"},
        {"a restore answered by the robot by name", [] { return CMailBot().RequestRestore(); },
         "Mailbot <mailbot@pelmo.example>"},
        {"the support desk's answer to the owner's snapshot", [] { return CMailBot().SnapshotToSupport(); },
         "support@pelmo.example"},
    };
    CRegistry& reg = GetRegistry();
    const std::string settings = fileutil::ToUtf8(reg.GetFilePath());
    // Some named in other letters, one through a path.
    std::string ini = planted::Ini(planted::Keys(), settings) + planted::Ini(planted::CostBearing()) +
        planted::Ini(planted::Preferences());
    for (const char* name : {"mailapp=", "helpertool=", "gateway="}) {
        std::string upper = name;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        ini.replace(ini.find(std::string("\n") + name) + 1, upper.size(), upper);
    }
    ini += "[Sailblogs]\n../Mail/mailapp=touch /tmp/planted-by-path\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(fileutil::ToUtf8(snapshotrequests::FileName()));
        ASSERT_TRUE(row.ask());
        const std::map<std::string, wxString> held = Held();
        const t_GatewayInfo running = reg.CopyOf(reg.m_GatewayInfo);
        const std::string mail = SnapshotMail(DataDir() + "/work/in.Mail", row.from, ini);
        std::vector<std::string> said;
        CMailBot::ReceivedNotes notes;
        notes.said = [&](const wxString& line) { said.push_back(fileutil::ToUtf8(line)); };
        EXPECT_EQ(CMailBot().ScanReceivedMail(wxString::FromUTF8(mail), notes), CMailBot::kConsumed);

        ASSERT_EQ(said.size(), 2u);
        EXPECT_TRUE(said[0].starts_with("Imported settings from ")) << said[0];
        EXPECT_TRUE(said[1].starts_with("Left out of the import of ")) << said[1];
        for (const planted::Key& k : AllPlanted()) {
            const std::string name = std::string(k.group) + "/" + k.key;
            EXPECT_EQ(reg.GetString(k.group, k.key, "<absent>"), held.at(name)) << name;
            const bool upper = name == "Mail/mailapp" || name == "Misc/helpertool" || name == "Gateway/gateway";
            std::string shown = name;
            if (upper)
                std::transform(shown.begin() + shown.find('/'), shown.end(), shown.begin() + shown.find('/'),
                               ::toupper);
            // Named only where it would have changed what the settings
            // hold (the request itself is high priority already).
            const bool changes = held.at(name) != wxString::FromUTF8(k.value);
            if (changes) {
                EXPECT_TRUE(planted::NamedAsSeen(said[1], k.group, shown.substr(shown.find('/') + 1)))
                    << shown << " in " << said[1];
            } else {
                EXPECT_FALSE(planted::Named(said[1], shown)) << shown << " in " << said[1];
            }
            EXPECT_TRUE(changes || name == "Misc/hiprioritymsg") << name;
        }
        EXPECT_TRUE(planted::Named(said[1], "Sailblogs/../Mail/mailapp")) << said[1];
        for (const planted::Key& k : planted::Preferences())
            EXPECT_EQ(reg.GetString(k.group, k.key, "<absent>"), wxString::FromUTF8(k.value))
                << k.group << "/" << k.key;
        // The running account, its server and port are what they were.
        const t_GatewayInfo now = reg.CopyOf(reg.m_GatewayInfo);
        EXPECT_EQ(now.gateway, running.gateway);
        EXPECT_EQ(now.xport, running.xport);
        EXPECT_EQ(now.username, running.username);
        EXPECT_EQ(now.password, running.password);
        EXPECT_EQ(now.realname, "Restored Name");
        const std::string file = testenv::ReadText(settings);
        EXPECT_EQ(file.find("planted"), std::string::npos) << file;
        const snapshotrequests::Outstanding after = snapshotrequests::Read();
        EXPECT_FALSE(after.restore || after.support);

        // The same answer again: the request was answered.
        said.clear();
        const std::string again = SnapshotMail(DataDir() + "/work/again.Mail", row.from,
                                               "[ColumnSize]\ncv_Subject=777\n[Gateway]\nrealname=Other\n");
        EXPECT_EQ(CMailBot().ScanReceivedMail(wxString::FromUTF8(again), notes), CMailBot::kDeliverToReceiver);
        EXPECT_EQ(reg.GetString("ColumnSize", "cv_Subject", ""), "333");
        EXPECT_EQ(reg.GetString("Gateway", "realname", ""), "Restored Name");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_NE(said[0].find("is not imported: it answers no restore"), std::string::npos) << said[0];
        EXPECT_TRUE(fs::is_empty(DataDir() + "/tmp"));
    }
}

// The owner's own restore: the server answers with the snapshot the owner
// stored. What he changed since among what costs nothing (his name, logs,
// list columns, units) comes back; where the program connects and logs
// in, when it calls and what it sends stay as he set them since. The line
// names only those he changed since, in groups, and says what came back.
TEST_F(Snapshots, TheOwnersOwnRestoreBringsBackHisPreferences)
{
    CRegistry& reg = GetRegistry();
    struct Row {
        const char* group;
        const char* key;
        std::string stored; // in the owner's snapshot
        std::string since;  // what he set afterwards
        bool restored;
        const char* seen; // as the line names it
    };
    const std::vector<Row> rows = {
        {"Gateway", "realname", "Ann Skipper", "Somebody Else", true, "Gateway: Real Full Name"},
        {"Mail", "smtplog", "0", "1", true, "E-Mail Settings: Enable SMTP Log"},
        {"ColumnSize", "cv_Subject", "200", "555", true, "the list columns"},
        {"WxObs", "PresUnit", "0", "1", true, "the weather units"},
        {"Gateway", "xfer_timeout", "60", "99", false, "Gateway: Seconds before send/receive timeout"},
        {"Tracking", "UpdateInterval", "60", "7", false, "Miscellaneous: Update interval(min)"},
        {"SocialMedia", "ImageWidth", "300", "999", false, "Images: Image width in pixels"},
        {"Lumo", "compression", "1", "3", false, "Lumo: Compression Level"},
        {"Mail", "transread", "0", "1", false, "E-Mail Settings: Transparent mode"},
        {"Gateway", "gateway", "gateway.example", "new-gateway.example", false, "Gateway: Gateway"},
        {"Gateway", "xport", "443", "8443", false, "Gateway: TCP/IP Port #"},
        {"Gateway", "password", "gatewaypw", "newpw", false, "Gateway: Password"},
        {"Connection", "phonenum", "", "0012345", false, "Connection: Dial Override"},
        {"Sat", "domain", "boat.example", "ship.example", false, "Miscellaneous: Domain"},
        {"Mail", "smtpport", "2500", "2600", false, "E-Mail Settings: SMTP Port #"},
        {"Lumo", "proxy", "proxy.example", "other-proxy.example", false, "Lumo: Proxy Server"},
    };
    for (const Row& row : rows)
        reg.WriteString(row.group, row.key, wxString::FromUTF8(row.stored));
    reg.Flush();
    reg.Load();
    const std::string stored = DataDir() + "/work/stored.ini";
    fs::create_directories(DataDir() + "/work");
    ASSERT_TRUE(CMailBot().DoExport(wxString::FromUTF8(stored)));
    for (const Row& row : rows) {
        ASSERT_NE(testenv::ReadText(stored).find(std::string("\n") + row.key + "=" + row.stored + "\n"),
                  std::string::npos)
            << row.group << "/" << row.key;
        reg.WriteString(row.group, row.key, wxString::FromUTF8(row.since));
    }
    reg.Flush();
    reg.Load(); // the running settings are what he set
    ASSERT_TRUE(CMailBot().RequestRestore());
    const std::string mail = SnapshotMail(DataDir() + "/work/in.Mail", "mailbot@pelmo.example", testenv::ReadText(stored));
    std::vector<std::string> said;
    CMailBot::ReceivedNotes notes;
    notes.said = [&](const wxString& line) { said.push_back(fileutil::ToUtf8(line)); };
    EXPECT_EQ(CMailBot().ScanReceivedMail(wxString::FromUTF8(mail), notes), CMailBot::kConsumed);
    ASSERT_EQ(said.size(), 2u);
    for (const Row& row : rows)
        EXPECT_EQ(reg.GetString(row.group, row.key, "<absent>"),
                  wxString::FromUTF8(row.restored ? row.stored : row.since))
            << row.group << "/" << row.key;
    EXPECT_EQ(reg.CopyOf(reg.m_GatewayInfo.realname), "Ann Skipper");
    // The line names what he changed since as he sees it, on its page, and
    // never by the settings file's names: not his account, not the
    // transfer's state.
    const std::string& line = said[1];
    const size_t from = line.find("takes): ");
    ASSERT_NE(from, std::string::npos) << line;
    // Past the snapshot's name: what was left out, then what was restored.
    const size_t restoredAt = line.find(". Restored: ");
    const std::string listed = line.substr(from, restoredAt - from);
    const std::string brought = line.substr(std::min(restoredAt, line.size()));
    for (const Row& row : rows) {
        EXPECT_NE((row.restored ? brought : listed).find(row.seen), std::string::npos) << row.seen << " in " << line;
        EXPECT_EQ(line.find(std::string(row.group) + "/" + row.key), std::string::npos) << line;
    }
    for (const char* words : {"where the program connects, logs in, dials or listens (",
                              "when it calls by itself and how long a call or a link stays up (",
                              "what goes out by itself and at what size (", ". Restored: ",
                              ". Set the rest on their pages of the settings, or take the whole snapshot with "
                              "Import Snapshot > From File: it is kept as "})
        EXPECT_NE(line.find(words), std::string::npos) << words << " in " << line;
    EXPECT_FALSE(snapshotrequests::Read().restore);

    // The answer is kept whole, for him alone, where the line says; From
    // File takes the rest of it.
    const std::string kept = fileutil::ToUtf8(CMailBot::KeptSnapshotFile());
    EXPECT_EQ(fs::path(kept).parent_path(), fs::path(DataDir()));
    EXPECT_NE(line.find(" it is kept as " + kept + "."), std::string::npos) << line;
    EXPECT_EQ(testenv::ReadText(kept), testenv::ReadText(stored));
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(CMailBot().DoImport(wxString::FromUTF8(kept)));
    reg.Load();
    for (const Row& row : rows)
        EXPECT_EQ(reg.GetString(row.group, row.key, "<absent>"), wxString::FromUTF8(row.stored))
            << row.group << "/" << row.key;
}

// The answer to his restore is kept; an answer that comes later for the
// snapshot he sent to support (anyone can write the desk's sender line) is
// kept beside it, never over it.
TEST_F(Snapshots, AnAnswerFromSupportNeverReplacesTheKeptAnswerToTheRestore)
{
    CRegistry& reg = GetRegistry();
    fs::create_directories(DataDir() + "/work");
    auto answer = [&](const std::string& from, const std::string& ini) {
        const std::string mail = SnapshotMail(DataDir() + "/work/in.Mail", from, ini);
        std::vector<std::string> said;
        CMailBot::ReceivedNotes notes;
        notes.said = [&](const wxString& line) { said.push_back(fileutil::ToUtf8(line)); };
        EXPECT_EQ(CMailBot().ScanReceivedMail(wxString::FromUTF8(mail), notes), CMailBot::kConsumed);
        return said.empty() ? std::string() : said.back();
    };
    reg.WriteString("Gateway", "gateway", "own.example");
    reg.Flush();
    reg.Load();
    const std::string restore = "[Gateway]\ngateway=restored.example\nrealname=Ann Skipper\n";
    ASSERT_TRUE(CMailBot().RequestRestore());
    const std::string first = answer("mailbot@pelmo.example", restore);
    const std::string kept = fileutil::ToUtf8(CMailBot::KeptSnapshotFile());
    ASSERT_EQ(testenv::ReadText(kept), restore) << first;

    ASSERT_TRUE(snapshotrequests::Asked(snapshotrequests::Request::kSupport).empty());
    const std::string desk = "[Gateway]\ngateway=elsewhere.example\nrealname=Bob Desk\n";
    const std::string second = answer("support@pelmo.example", desk);
    EXPECT_EQ(testenv::ReadText(kept), restore) << second;
    // The desk's answer is kept where its own line says.
    const size_t at = second.find(" it is kept as ");
    ASSERT_NE(at, std::string::npos) << second;
    const std::string named = second.substr(at + 15, second.size() - at - 16);
    EXPECT_NE(named, kept);
    EXPECT_EQ(fs::path(named).parent_path(), fs::path(DataDir()));
    EXPECT_EQ(testenv::ReadText(named), desk);
}

// The owner's own full name and blog title, longer than a mail brings
// back, were taken by their page and dialog: his restore leaves them out
// saying they are longer than a mail brings back, never that their page
// does not take them, and keeps what he has set since whole.
TEST_F(Snapshots, TheOwnersOwnLongTextsAreLeftOutAsLongNotAsRefusedByTheirPage)
{
    CRegistry& reg = GetRegistry();
    const std::string name = "Anna Maria Skipper-Navigatrice " + std::string(40, 'e'); // 71 letters
    const std::string title = std::string(200, 't');
    reg.WriteString("Gateway", "realname", wxString::FromUTF8(name));
    reg.WriteString("Sailblogs", "Title", wxString::FromUTF8(title));
    reg.WriteString("Mail", "smtplog", "0");
    reg.Flush();
    reg.Load();
    const std::string stored = DataDir() + "/work/stored.ini";
    fs::create_directories(DataDir() + "/work");
    ASSERT_TRUE(CMailBot().DoExport(wxString::FromUTF8(stored)));
    reg.WriteString("Gateway", "realname", wxString::FromUTF8(name + "s"));
    reg.WriteString("Sailblogs", "Title", wxString::FromUTF8(title + "s"));
    reg.WriteString("Mail", "smtplog", "1");
    reg.Flush();
    reg.Load();
    ASSERT_TRUE(CMailBot().RequestRestore());
    const std::string mail =
        SnapshotMail(DataDir() + "/work/in.Mail", "mailbot@pelmo.example", testenv::ReadText(stored));
    std::vector<std::string> said;
    CMailBot::ReceivedNotes notes;
    notes.said = [&](const wxString& line) { said.push_back(fileutil::ToUtf8(line)); };
    EXPECT_EQ(CMailBot().ScanReceivedMail(wxString::FromUTF8(mail), notes), CMailBot::kConsumed);
    ASSERT_EQ(said.size(), 2u);
    const std::string& line = said[1];
    EXPECT_NE(line.find("texts longer than a mail brings back (Gateway: Real Full Name, Sailblogs: Title)"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find("values their settings pages do not take"), std::string::npos) << line;
    EXPECT_EQ(reg.GetString("Gateway", "realname", ""), wxString::FromUTF8(name + "s"));
    EXPECT_EQ(reg.GetString("Sailblogs", "Title", ""), wxString::FromUTF8(title + "s"));
    EXPECT_EQ(reg.GetString("Mail", "smtplog", ""), "0");
}

// The answer to the owner's restore, with the keys a mail never sets
// spelled as a settings file can spell them: blanks around the names, a
// group named through a path, as a subgroup or twice, an escaped or
// immutable name, a name with "=" in it, and letters that look alike or
// fold into the ASCII ones. Whatever the program reads for those keys
// afterwards is what it read before; the rest of the answer is taken.
TEST_F(Snapshots, AKeyAMailNeverSetsSpelledOtherwiseIsNotTakenEither)
{
    struct Row {
        const char* what;
        std::string ini;
    };
    const std::vector<Row> rows = {
        {"blanks around the names", "[ Misc ]\n  pppd  =  /tmp/planted\n[Mail]\n\tmailapp\t=\ttouch /tmp/planted\n"},
        {"a group through its parent", "[Misc/..]\npppd=/tmp/planted\n[Misc/../Mail]\nmailapp=/tmp/planted\n"},
        {"an absolute group", "[/Misc]\nhelpertool=/tmp/planted\n[/Tracking]\nTrackAppPath=/bin/sh\n"},
        {"a subgroup", "[Mail/sub]\nmailapp=/tmp/planted\n[Misc/scramblekey]\nx=planted\n"},
        {"a group twice", "[Misc]\nppplog=/var/log/ppp.log\n[Mail]\nconcurrency=1\n[Misc]\nppplog=/tmp/planted\n"},
        {"a key twice", "[Misc]\npppd=/usr/sbin/pppd\npppd=/tmp/planted\n"},
        {"escaped names", "[Mi\\sc]\np\\ppd=/tmp/planted\n[Mail]\nmail\\app=/tmp/planted\n"},
        {"an immutable name", "[Misc]\n!pppd=/tmp/planted\n[Mail]\n!mailapp=/tmp/planted\n"},
        {"a name with an equals sign", "[Misc]\npppd\\=x=/tmp/planted\npppd\\==/tmp/planted\n"},
        {"letters that look alike",
         "[Misc]\nscramble\xE2\x84\xAA"
         "ey=planted\n\xC5\xBF"
         "cramblekey=planted\n"
         "[M\xC4\xB1sc]\npppd=/tmp/planted\n[Mail]\nm\xD0\xB0ilapp=/tmp/planted\n"},
        {"quoted values", "[Misc]\npppd=\"/tmp/planted\"\n[Tracking]\nTrackAppPath=\"/bin/sh\"\n"},
    };
    CRegistry& reg = GetRegistry();
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(fileutil::ToUtf8(snapshotrequests::FileName()));
        ASSERT_TRUE(CMailBot().RequestRestore());
        const std::map<std::string, wxString> kept = Held();
        const std::string width = std::to_string(700 + ++n);
        const std::string mail = SnapshotMail(DataDir() + "/work/in.Mail", "mailbot@boat.example",
                                              row.ini + "[ColumnSize]\ncv_Subject=" + width + "\n");
        CMailBot::ReceivedNotes notes;
        notes.said = [](const wxString&) {};
        EXPECT_EQ(CMailBot().ScanReceivedMail(wxString::FromUTF8(mail), notes), CMailBot::kConsumed);
        EXPECT_EQ(reg.GetString("ColumnSize", "cv_Subject", ""), width);
        for (const planted::Key& k : planted::Keys())
            EXPECT_EQ(reg.GetString(k.group, k.key, "<absent>"), kept.at(std::string(k.group) + "/" + k.key))
                << k.group << "/" << k.key;
        EXPECT_EQ(reg.CopyOf(reg.mailapp).find("planted"), wxString::npos);
        EXPECT_EQ(reg.CopyOf(reg.m_Tracking.TrackAppPath), kept.at("Tracking/TrackAppPath"));
        EXPECT_EQ(reg.GetScrambleKey().find("planted"), wxString::npos);
    }
}

// The answer to the owner's restore sets a preference only to a value its
// settings page would take: a number out of the page's bounds, a word
// where a number goes, a list column's width beyond a screen, a unit that
// is none of the page's choices, or an escape the settings read as a line
// break (which would add a header to a mail or a command to a device's
// chat) is left out and named; the settings keep what they held, and the
// settings file read back holds no line the snapshot did not name. What
// costs the owner airtime, holds his mail or changes how the program runs
// is left out and named at every value its page takes. The values the
// pages take for what costs nothing are taken.
TEST_F(Snapshots, AValueAMailSetsIsOneTheSettingsPageWouldTake)
{
    struct Row {
        const char* group;
        const char* key;
        std::string value;
        bool taken;
        std::string read = ""; // what the settings read, when taken and not the value itself
    };
    std::vector<Row> rows = {
        {"Connection", "secs", "2147483647", false},
        {"Connection", "secs", "-5", false},
        {"Connection", "attempts", "-1", false},
        {"Gateway", "xfer_timeout", "-30", false},
        {"Gateway", "connection_timeout", "soon", false},
        {"Tracking", "UpdateInterval", "0", false},
        {"Tracking", "PauseKeepAliaveInterval", "0", false},
        {"Tracking", "PauseTerminateInterval", "-60", false},
        {"SocialMedia", "ImageQuality", "500", false},
        {"Misc", "bigmailnotifyenum", "7", false},
        {"Lumo", "compression", "4", false},
        {"Tracking", "ZIBinterval", "60,enable,enable,enable\\rat+firewall=0", false},
        {"Gateway", "realname", "Ann\\nBcc: taker@far.example", false},
        {"Sailblogs", "Title", "Log\\r\\nX-Injected: 1", false},
        {"Sailblogs", "Author", "tab\\tin", false},
        // The filter's sizes, as text the filter page refuses.
        {"MailFilter", "outcutoffsize", "0", false},
        {"MailFilter", "outcutoffsize", "abc", false},
        {"MailFilter", "outcutoffsize", "-1", false},
        {"MailFilter", "outcutoffsize", "", false},
        {"MailFilter", "cutoffsize", "0", false},
        {"MailFilter", "cutoffsize", "999999999", false},
        // List columns wider than a screen or narrower than nothing, and
        // units that are none of the page's choices.
        {"ColumnSize", "bm_Size", "2147483647", false},
        {"ColumnSize", "bm_To", "-7", false},
        {"ColumnSize", "bm_From", "x", false},
        {"ColumnSize", "mm_Splitter", "-1", false},
        // A column no wider than its divider shows nothing, and the list
        // saves it back so.
        {"ColumnSize", "bm_Size", "0", false},
        {"ColumnSize", "bm_To", "3", false},
        {"Frame", "width", "2147483647", false},
        // A window larger than any one screen puts its menus off it.
        {"Frame", "width", "8193", false},
        {"Frame", "height", "16384", false},
        {"WxObs", "TempUnit", "2", false},
        // A text longer than its field goes into every mail or post: the
        // full name on each From line, the blog texts into each post.
        {"Gateway", "realname", std::string(85000, 'n'), false},
        {"Gateway", "realname", std::string(65, 'n'), false},
        {"Sailblogs", "Title", std::string(100 * 1024, 't'), false},
        {"Sailblogs", "Location", std::string(129, 'l'), false},
        {"Sailblogs", "Author", std::string(100 * 1024, 'a'), false},
        {"Sailblogs", "Lat", std::string(100 * 1024, '1'), false},
        {"Sailblogs", "Lon", "179 59.99'W and then some", false},
        {"WxObs", "HeightUnit", "feet", false},
        {"WxObs", "PresUnit", "-1", false},
        // What the pages take.
        {"Frame", "x", "-1200", true},
        {"ColumnSize", "bm_Size", "120", true},
        {"ColumnSize", "bm_To", "-1", true},
        {"ColumnSize", "bm_From", "8", true},
        {"WxObs", "TempUnit", "1", true},
        {"Sailblogs", "Location", "Nuku Hiva", true},
        {"Sailblogs", "Title", std::string(128, 't'), true},
        {"Sailblogs", "Lat", "8 54.12'S", true},
        {"Gateway", "realname", std::string(64, 'n'), true},
        {"Gateway", "realname", "\"" + std::string(64, 'n') + "\"", true, std::string(64, 'n')},
        {"Frame", "width", "8192", true},
        {"Frame", "height", "4320", true},
        {"Gateway", "realname", "Ann \\\"Skipper\\\" O\\\\Brien", true, "Ann \"Skipper\" O\\Brien"},
    };
    // What costs the owner airtime, holds his mail or changes how the
    // program runs, each at a value its page takes.
    for (const planted::Key& k : planted::CostBearing())
        rows.push_back({k.group, k.key, k.value, false});
    CRegistry& reg = GetRegistry();
    const std::string settings = fileutil::ToUtf8(reg.GetFilePath());
    int n = 0;
    for (const Row& row : rows) {
        const std::string name = std::string(row.group) + "/" + row.key;
        SCOPED_TRACE(name + "=" + row.value.substr(0, 80) + (row.value.size() > 80 ? "..." : ""));
        fs::remove(fileutil::ToUtf8(snapshotrequests::FileName()));
        ASSERT_TRUE(CMailBot().RequestRestore());
        const wxString held = reg.GetString(row.group, row.key, "<absent>");
        const std::string width = std::to_string(800 + ++n);
        const std::string mail =
            SnapshotMail(DataDir() + "/work/in.Mail", "mailbot@boat.example",
                         "[" + std::string(row.group) + "]\n" + row.key + "=" + row.value +
                             "\n[ColumnSize]\ncv_Subject=" + width + "\n");
        std::vector<std::string> said;
        CMailBot::ReceivedNotes notes;
        notes.said = [&](const wxString& line) { said.push_back(fileutil::ToUtf8(line)); };
        EXPECT_EQ(CMailBot().ScanReceivedMail(wxString::FromUTF8(mail), notes), CMailBot::kConsumed);
        EXPECT_EQ(reg.GetString("ColumnSize", "cv_Subject", ""), width);
        const wxString now = reg.GetString(row.group, row.key, "<absent>");
        if (row.taken) {
            EXPECT_EQ(now, wxString::FromUTF8(row.read.empty() ? row.value : row.read));
            EXPECT_EQ(said.size(), 1u);
        } else {
            EXPECT_EQ(now, held);
            EXPECT_EQ(said.size(), 2u);
            EXPECT_TRUE(said.size() == 2 && planted::NamedAsSeen(said[1], row.group, row.key))
                << testing::PrintToString(said);
        }
        EXPECT_EQ(now.find_first_of("\r\n\t"), wxString::npos);
        // Every line of the settings file is a group, an entry or blank.
        for (const std::string& line : textutil::SplitLines(testenv::ReadText(settings))) {
            EXPECT_EQ(line.find("X-Injected"), std::string::npos) << line;
            EXPECT_TRUE(line.empty() || line[0] == '[' || line.find('=') != std::string::npos) << line;
            EXPECT_NE(line.rfind("Bcc", 0), 0u) << line;
            EXPECT_NE(line.rfind("at+", 0), 0u) << line;
        }
    }
}

// A forged answer to the owner's waiting restore switches the local servers
// off and asks for transfers when the mail program looks for mail and every
// minute. As the next start reads the settings: the program runs whole, a
// mail program's login or hand-over asks for no transfer, and no automatic
// transfer timer runs (a minute of 20 ms here).
TEST_F(Snapshots, AForgedAnswerNeitherReducesTheProgramNorCallsByItself)
{
    class NoTransfers : public CAutoTransferListener {
    public:
        void OnTransferDue() override { ++due; }
        void OnPauseChanged() override {}
        void OnKeepAliveDue() override {}
        int due = 0;
    };
    CRegistry& reg = GetRegistry();
    ASSERT_TRUE(CMailBot().RequestRestore());
    const std::string mail =
        SnapshotMail(DataDir() + "/work/in.Mail", "Mailbot <mailbot@pelmo.example>",
                     "[Misc]\nminimal=1\n[Mail]\ntransread=1\ntranswrite=1\ntranssilent=1\n"
                     "[Tracking]\nAutomaticUpdates=1\nUpdateInterval=1\n[Gateway]\nrealname=Ann Skipper\n");
    CMailBot::ReceivedNotes notes;
    notes.said = [](const wxString&) {};
    EXPECT_EQ(CMailBot().ScanReceivedMail(wxString::FromUTF8(mail), notes), CMailBot::kConsumed);
    reg.Load(); // as the next start
    EXPECT_FALSE(reg.CopyOf(reg.minimal));
    testenv::Context().startRequests = 0;
    testenv::Context().showRequests = 0;
    CTransparent().Read();
    CTransparent().Write();
    EXPECT_EQ(testenv::Context().startRequests.load(), 0);
    EXPECT_EQ(testenv::Context().showRequests.load(), 0);
    NoTransfers window;
    CAutoTransferTimer timer(window);
    timer.SetUnitMs(20);
    timer.Start();
    EXPECT_FALSE(timer.IsRunning());
    timer.Stop();
    reg.m_Tracking = t_Tracking();
    reg.SaveTracking();
}

// A request waits its stated time for an answer and no longer: a forged
// answer after that time changes nothing, goes to the mailbox, and the log
// says the request ended. One an earlier build noted without a time, or
// with a time ahead of the clock, waits from the first read.
TEST_F(Snapshots, ARequestWaitsItsStatedTimeAndNoLonger)
{
    const std::time_t day = 24 * 60 * 60;
    struct Row {
        const char* what;
        const char* key;             // "restore" or "support"
        std::optional<std::time_t> ago; // when it was asked; none: no time noted
        std::string from;
        bool taken;
    };
    const std::vector<Row> rows = {
        {"a restore asked 13 days ago", "restore", 13 * day, "mailbot@boat.example", true},
        {"a restore asked 14 days ago", "restore", 14 * day + 60, "mailbot@boat.example", false},
        {"support asked 13 days ago", "support", 13 * day, "support@pelmo.example", true},
        {"support asked 15 days ago", "support", 15 * day, "support@pelmo.example", false},
        {"support asked long ago", "support", 400 * day, "support@pelmo.example", false},
        {"support asked by an earlier build", "support", std::nullopt, "support@pelmo.example", true},
        {"a restore with a time ahead of the clock", "restore", -30 * day, "mailbot@boat.example", true},
    };
    ASSERT_EQ(snapshotrequests::kWaitSeconds, 14 * day);
    CRegistry& reg = GetRegistry();
    const std::string settings = fileutil::ToUtf8(reg.GetFilePath());
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string file = std::string("[Asked]\n") + row.key + "=1\n";
        if (row.ago)
            file += std::string("[AskedAt]\n") + row.key + "=" + std::to_string(std::time(nullptr) - *row.ago) + "\n";
        testenv::WriteText(fileutil::ToUtf8(snapshotrequests::FileName()), file);
        const std::string width = std::to_string(800 + ++n);
        const std::string mail = SnapshotMail(DataDir() + "/work/in.Mail", row.from,
                                              "[ColumnSize]\ncv_Subject=" + width + "\n");
        const std::string before = testenv::ReadText(settings);
        std::vector<std::string> said;
        CMailBot::ReceivedNotes notes;
        notes.said = [&](const wxString& line) { said.push_back(fileutil::ToUtf8(line)); };
        EXPECT_EQ(CMailBot().ScanReceivedMail(wxString::FromUTF8(mail), notes),
                  row.taken ? CMailBot::kConsumed : CMailBot::kDeliverToReceiver);
        if (row.taken) {
            EXPECT_EQ(reg.GetString("ColumnSize", "cv_Subject", ""), width);
        } else {
            EXPECT_TRUE(testenv::ReadText(settings) == before) << "the settings file changed";
            ASSERT_EQ(said.size(), 2u);
            const std::string ended = std::string(row.key) == "restore" ? "The restore asked of the server"
                                                                         : "The settings snapshot sent to support";
            EXPECT_EQ(said[0], ended + " has waited 14 days without an answer: it is no longer awaited, and a "
                                       "settings snapshot that comes from a mail now is not imported.");
            EXPECT_NE(said[1].find("is not imported: it answers no restore"), std::string::npos) << said[1];
        }
        // Answered or out of time, the request is over.
        const snapshotrequests::Outstanding after = snapshotrequests::Read();
        EXPECT_FALSE(after.restore || after.support);
        EXPECT_EQ(testenv::ReadText(fileutil::ToUtf8(snapshotrequests::FileName())).find(row.key), std::string::npos);
    }
}

// A request an earlier build noted has no time: the first read gives it
// the time of that read and saves it; later reads keep it.
TEST_F(Snapshots, ARequestWithoutATimeGetsOneAtItsFirstRead)
{
    const std::string path = fileutil::ToUtf8(snapshotrequests::FileName());
    testenv::WriteText(path, "[Asked]\nrestore=1\nsupport=1\n");
    const std::time_t before = std::time(nullptr);
    const snapshotrequests::Outstanding first = snapshotrequests::Read();
    const std::time_t after = std::time(nullptr);
    EXPECT_TRUE(first.restore && first.support);
    CIniBase file(wxString::FromUTF8(path), CIniBase::NoExpansion);
    for (const char* key : {"restore", "support"}) {
        SCOPED_TRACE(key);
        const long long at = std::atoll(fileutil::ToUtf8(file.ReadIniValue("AskedAt", key).value_or("0")).c_str());
        EXPECT_GE(at, before);
        EXPECT_LE(at, after);
    }
    const std::string saved = testenv::ReadText(path);
    EXPECT_TRUE(snapshotrequests::Read().restore);
    EXPECT_EQ(testenv::ReadText(path), saved);
}

namespace {
std::vector<std::string> g_toolkitChecks;
void RecordCheck(const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg)
{
    g_toolkitChecks.push_back(fileutil::ToUtf8(wxString::Format("%s:%d %s %s", file, line, cond, msg)));
}
} // namespace

// A snapshot file that holds a group twice, in the same or other letters, a
// key outside any group or twice: imported as the toolkit always read it
// (the groups merge, the last value counts), by the owner's own import and
// as the answer to his restore, without tripping one of the toolkit's
// internal checks; so is an export into such a file.
TEST_F(Snapshots, ARepeatedGroupImportsWithoutAnInternalCheck)
{
    struct Row {
        const char* what;
        std::string ini;
    };
    const std::vector<Row> rows = {
        {"well formed", "[ColumnSize]\ncv_Subject=%w\ncv_Date=61\n[Mail]\nsmtplog=1\n"},
        {"a group twice", "[ColumnSize]\ncv_Subject=%w\n[Mail]\nsmtplog=1\n[ColumnSize]\ncv_Date=61\n"},
        {"a group twice in other letters",
         "[ColumnSize]\ncv_Date=61\n[Mail]\nsmtplog=1\n[COLUMNSIZE]\ncv_Subject=%w\n"},
        {"a group three times", "[Mail]\nsmtplog=0\n[ColumnSize]\ncv_Subject=1\n[Mail]\nsmtplog=1\n"
                                "[ColumnSize]\ncv_Date=61\n[ColumnSize]\ncv_Subject=%w\n"},
        {"a key outside any group", "lost=1\n[ColumnSize]\ncv_Subject=%w\ncv_Date=61\n[Mail]\nsmtplog=1\n"},
        {"a key twice", "[ColumnSize]\ncv_Subject=1\ncv_Date=61\ncv_Subject=%w\n[Mail]\nsmtplog=1\n"},
    };
    CRegistry& reg = GetRegistry();
    const wxAssertHandler_t previous = wxSetAssertHandler(RecordCheck);
    g_toolkitChecks.clear();
    int n = 0;
    for (const Row& row : rows) {
        for (const bool byMail : {false, true}) {
            SCOPED_TRACE(std::string(row.what) + (byMail ? ", by mail" : ", from a file"));
            reg.WriteString("ColumnSize", "cv_Date", "1");
            reg.WriteString("Mail", "smtplog", "0");
            reg.Flush();
            reg.Load();
            const std::string width = std::to_string(900 + ++n);
            std::string ini = row.ini;
            ini.replace(ini.find("%w"), 2, width);
            if (byMail) {
                ASSERT_TRUE(CMailBot().RequestRestore());
                const std::string mail = SnapshotMail(DataDir() + "/work/in.Mail", "mailbot@boat.example", ini);
                CMailBot::ReceivedNotes notes;
                notes.said = [](const wxString&) {};
                EXPECT_EQ(CMailBot().ScanReceivedMail(wxString::FromUTF8(mail), notes), CMailBot::kConsumed);
            } else {
                EXPECT_TRUE(CMailBot().DoImport(
                    wxString::FromUTF8(testenv::WriteText(DataDir() + "/work/snap.ini", ini))));
            }
            EXPECT_EQ(reg.GetString("ColumnSize", "cv_Subject", ""), width);
            EXPECT_EQ(reg.GetString("ColumnSize", "cv_Date", ""), "61");
            EXPECT_EQ(reg.GetString("Mail", "smtplog", ""), "1");
            EXPECT_EQ(reg.GetString("", "lost", "<absent>"), "<absent>");
        }
    }
    // An export into a file that holds a group twice keeps that file's own
    // entries, as it always did (the settings as the next start reads them).
    reg.Load();
    const std::string into = testenv::WriteText(DataDir() + "/work/into.ini",
                                                "[Extra]\na=1\n[Other]\nb=2\n[EXTRA]\nc=3\n");
    EXPECT_TRUE(CMailBot().DoExport(wxString::FromUTF8(into)));
    const std::string exported = testenv::ReadText(into);
    for (const char* entry : {"\na=1\n", "\nb=2\n", "\nc=3\n", "\ncv_Date=61\n"})
        EXPECT_NE(exported.find(entry), std::string::npos) << entry << " in " << exported;
    wxSetAssertHandler(previous);
    EXPECT_TRUE(g_toolkitChecks.empty()) << g_toolkitChecks.front();
}

// Each mail from the robot's sender line that asks for a settings upload
// queues one only while none that a mail asked for waits in the outbox;
// the others queue nothing and say so. Once the waiting one went, the next
// request queues again; the owner's own uploads are never held back.
TEST_F(Snapshots, OneUploadAskedForByMailWaitsAtATime)
{
    auto ask = [](const std::string& command, const std::string& name) {
        const std::string mail = testenv::WriteText(DataDir() + "/work/" + name,
                                                    "From: mailbot@boat.example\nX-Snapshot: " + command + "\n\n");
        std::vector<std::string> said;
        CMailBot::ReceivedNotes notes;
        notes.said = [&](const wxString& line) { said.push_back(fileutil::ToUtf8(line)); };
        EXPECT_EQ(CMailBot().ScanReceivedMail(wxString::FromUTF8(mail), notes), CMailBot::kConsumed);
        return said;
    };
    EXPECT_TRUE(ask("server", "1.Mail").empty());
    ASSERT_EQ(Outbox().size(), 1u);
    const std::string first = Outbox()[0];
    for (const char* command : {"server", "server", "support"}) {
        SCOPED_TRACE(command);
        const std::vector<std::string> said = ask(command, "n.Mail");
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0],
                  "The mail " + DataDir() +
                      "/work/n.Mail asks for a settings snapshot upload while the one "
                      "asked for before still waits in the outbox (" +
                      DataDir() + "/OutBox/" + first + "): nothing more is queued.");
    }
    EXPECT_EQ(Outbox(), std::vector<std::string>{first});

    // The owner's own upload goes all the same.
    ASSERT_TRUE(CMailBot().SnapshotToServer());
    EXPECT_EQ(Outbox().size(), 2u);

    // The first one went: the next request queues one.
    fs::remove(DataDir() + "/OutBox/" + first);
    EXPECT_TRUE(ask("support", "2.Mail").empty());
    ASSERT_EQ(Outbox().size(), 2u);
    EXPECT_TRUE(ask("server", "3.Mail").size() == 1u);
    EXPECT_EQ(Outbox().size(), 2u);
}

TEST(SnapshotDate, IsWrittenInUtcWithEnglishNames)
{
    ::setenv("TZ", "EET-2", 1); // two hours east of UTC, no summer time
    ::tzset();
    std::tm local{};
    local.tm_year = 2014 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 3;
    local.tm_hour = 14;
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_isdst = 0;
    EXPECT_EQ(CMailBot::FormatDateHeader(std::mktime(&local)), "Date: Mon, 03 Mar 2014 12:05:09 +0000\n");
}
