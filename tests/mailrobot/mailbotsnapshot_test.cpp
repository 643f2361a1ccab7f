// Settings snapshots by mail: the mails read back by Python's email package,
// the attachment compared with the exported settings, and the import of a
// received snapshot with its account change.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <wx/event.h>
#include <wx/log.h>

#include "base/fileutil.h"
#include "mailrobot/mailbot.h"
#include "mailservice/mime.h"
#include "settings/gatewayaccount.h"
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

TEST_F(Snapshots, ReceivedSnapshotIsImportedAndItsAccountApplied)
{
    const std::string snap = testenv::WriteText(
        DataDir() + "/work/snap.ini",
        "[Gateway]\nrealname=New Crew\nusername=newcrew\npassword=newpw\n[SocialMedia]\nImageWidth=640\n");
    const std::string mail = DataDir() + "/work/in.Mail";
    // The sender's name for the file is reduced to a name inside the
    // private folder.
    ASSERT_EQ(testenv::Python("mailrobot/build_mail.py", {mail, "../../snapshot.ini", snap}).status, 0);

    CMailBot().ImportAttachedSnapshot(wxString::FromUTF8(mail));

    const std::string& logged = m_log.lines.back();
    EXPECT_TRUE(logged.starts_with("Imported settings from " + DataDir() + "/tmp/snapshot-")) << logged;
    EXPECT_TRUE(logged.ends_with("/snapshot.ini\nAn application restart may be required for new "
                                 "settings to take effect"))
        << logged;
    CRegistry& reg = GetRegistry();
    EXPECT_EQ(reg.GetString("SocialMedia", "ImageWidth", ""), "640");
    EXPECT_EQ(reg.m_GatewayInfo.username, "newcrew");
    EXPECT_EQ(reg.m_GatewayInfo.password, "newpw");
    EXPECT_EQ(reg.m_GatewayInfo.realname, "New Crew");
    CInit init;
    EXPECT_EQ(init.GetUserList(), std::vector<wxString>{"newcrew"});
    EXPECT_EQ(init.GetPassword("newcrew").value_or("<absent>"), "newpw");
    EXPECT_FALSE(init.GetPassword("skipper").has_value());
    EXPECT_EQ(m_hookCalls, std::vector<std::string>{"newcrew|newpw|New Crew"});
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
// why. A reply with nothing attached imports nothing and says so.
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
        {"nothing attached", "", "holds nothing to import", CMailBot::kConsumed},
    };
    const std::string settings = fileutil::ToUtf8(GetRegistry().GetFilePath());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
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
