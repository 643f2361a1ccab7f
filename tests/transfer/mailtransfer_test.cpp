// The mail transaction in the per-message generation against the
// gateway-server simulator: the round trip from smtplib through the local
// servers, the transfer and back out through poplib; upload and download
// windows; delivery into mailboxes; the usage and connection logs; the
// connection-table update; hostile listings and refused identities.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "base/fileutil.h"
#include "gatewaysim.h"
#include "killedtransfer.h"
#include "linkfixture.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailservice/localservers.h"
#include "mailservice/subaccounts.h"
#include "pretendfree.h"
#include "regularattempt.h"
#include "settings/init.h"
#include "support/testenv.h"
#include "transfer/delivery.h"
#include "transfer/mailregular.h"
#include "transfer/usagelog.h"

namespace fs = std::filesystem;
using namespace mailtest;
using killtest::FilesUnder;
using killtest::Subjects;

namespace {

std::string Mail(const std::string& to, const std::string& subject, const std::string& extra = "",
                 const std::string& body = "Body line one\nBody line two\n")
{
    return "From: someone@far.example\n" + to + "\nSubject: " + subject + "\n" + extra + "\n" + body;
}

using linktest::Count;

class MailTransfer : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        for (const char* d : {"OutBox", "tmp", "anna", "bob", "john", "johnny", "mary", "files-in", "sim", "Refused"})
            fs::remove_all(Data() + "/" + d, ec);
        for (const char* f : {"usage.csv", "connection.csv", "Net.Ini", "xsubacc.dat", "xfile.dat"})
            fs::remove(Data() + "/" + f, ec);
        SeedConfig();
        GetRegistry().SaveMail(); // the local servers' ports survive every reload
        // No connection table refused by an earlier run.
        GetRegistry().WriteLong("MailPro", "xini_refused", -1);
        GetRegistry().SaveMailPro();
        sim.AddAccount("anna", "pw-anna");
        sim.AddAccount("Bob", "secret");
    }

    void Start(const std::vector<std::string>& switches = {}, int writepipe = 1, int readpipe = 1)
    {
        ASSERT_TRUE(sim.Start(switches));
        linktest::Apply(linktest::SimulatorAnna(sim.Port()));
        CRegistry& r = GetRegistry();
        r.blockrestart = false;
        r.writepipe = writepipe;
        r.readpipe = readpipe;
        r.SaveMail();
        r.SaveSat();
    }

    // Mail waiting on the server for an identity.
    void Waiting(const std::string& user, const std::string& name, const std::string& text)
    {
        testenv::WriteText(sim.Folder() + "/mail/" + user + "/" + name, text);
    }

    std::string OutboxFile(const std::string& name, const std::string& subject)
    {
        return testenv::WriteText(OutBox() + "/" + name,
                                  "Forward-Path: <far@far.example>\nFrom: anna@ship.example\nTo: far@far.example\n"
                                  "Subject: " +
                                      subject + "\n\n" + std::string(100, 'x') + subject + "\n");
    }

    // One attempt in this process, as the transfer thread runs it.
    static bool RunTransfer() { return transfertest::RunRegularAttempt(); }

    std::string AllUp() const
    {
        std::string all;
        for (int n = 1; n <= sim.Connections(); ++n)
            all += sim.Up(n);
        return all;
    }

    // The transfer program, one attempt of its own.
    killtest::TransferProgram Program()
    {
        const std::string run = std::string(PELMO_BINARY_DIR) + "/tests/transfer_run";
        return {[this] { SetUp(); },
                [run](const std::string& args) { return testenv::Run(run + " " + args + " 2>&1"); },
                [this] { sim.Stop(); }};
    }

    // The unique ids the local POP3 server gives the mail of anna; with
    // `take` it is then deleted, as a mail program that keeps no mail on
    // the server does.
    static std::vector<std::string> Uidls(bool take)
    {
        CPop3Server pop3(IniPath());
        const testenv::RunResult r = testenv::PythonCode("import poplib,sys\n"
                                                         "p=poplib.POP3('127.0.0.1',int(sys.argv[1]),timeout=30)\n"
                                                         "p.user('anna'); p.pass_('pw-anna')\n"
                                                         "lines=p.uidl()[1]\n"
                                                         "for l in lines: print(l.split()[1].decode())\n"
                                                         "if sys.argv[2]=='1':\n"
                                                         "    for l in lines: p.dele(int(l.split()[0]))\n"
                                                         "p.quit()\n",
                                                         {std::to_string(Pop3Port()), take ? "1" : "0"});
        EXPECT_EQ(r.status, 0) << r.out;
        std::vector<std::string> ids;
        std::istringstream in(r.out);
        for (std::string id; std::getline(in, id);)
            ids.push_back(id);
        return ids;
    }

    // The notices of kept content in a mailbox, by their file names.
    static std::vector<std::string> NoticeFiles(const std::string& box)
    {
        std::vector<std::string> out;
        for (const std::string& f : MailFiles(MailDir(box)))
            if (testenv::ReadText(MailDir(box) + "/" + f).find("\nMessage-ID: <kept-aside.") != std::string::npos)
                out.push_back(f);
        return out;
    }

    gwsim::GatewaySim sim{Data() + "/sim"};
};

TEST_F(MailTransfer, SmtplibToTransferToPoplib)
{
    CSMTPServer smtp(IniPath());
    CPop3Server pop3(IniPath());
    const std::string body = testenv::WriteText(testenv::Home() + "/body.txt", "To the far side.\n.dot line\n");
    testenv::RunResult r = testenv::Python("mailservice/mailclients.py",
                                           {"send", std::to_string(SmtpPort()), "anna@ship.example", "Outgoing", body,
                                            "bob@ship.example", "far@far.example"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> outbox = MailFiles(OutBox());
    ASSERT_EQ(outbox.size(), 1u);
    const std::string sent = testenv::ReadText(OutBox() + "/" + outbox[0]);

    Waiting("anna", "m1", Mail("To: anna@ship.example", "For anna"));
    Waiting("bob", "m2", Mail("To: Bob@ship.example, far@far.example", "For bob"));
    Start();
    r = testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run");
    ASSERT_EQ(r.status, 0) << r.out << linktest::AppLog();
    EXPECT_EQ(r.out, "70102\n");

    // The server holds the outbox file byte for byte; the outbox is empty.
    r = testenv::PythonCode("import bz2,sys; sys.stdout.buffer.write(bz2.decompress(open(sys.argv[1],'rb').read()))",
                            {sim.Folder() + "/store/anna/" + outbox[0] + ".bz2"});
    EXPECT_EQ(r.out, sent);
    EXPECT_TRUE(MailFiles(OutBox()).empty());
    // Main identity, then every identity in users-file order.
    EXPECT_EQ(sim.Stats()["logins"], "anna,anna,Bob");

    ASSERT_EQ(MailFiles(MailDir("anna")).size(), 1u);
    EXPECT_EQ(testenv::ReadText(MailDir("anna") + "/" + MailFiles(MailDir("anna"))[0]),
              Mail("To: anna@ship.example", "For anna"));
    r = testenv::Python("mailservice/mailclients.py", {"fetch", std::to_string(Pop3Port()), "bob", "secret"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"subject\": \"For bob\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"body\": \"Body line one\\nBody line two\\n\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"subject\": \"Outgoing\""), std::string::npos) << r.out; // the local copy
    EXPECT_TRUE(fs::is_empty(sim.Folder() + "/mail/anna"));
    EXPECT_TRUE(fs::is_empty(sim.Folder() + "/mail/bob"));
    EXPECT_EQ(Count(testenv::ReadText(Data() + "/connection.csv"), "\n"), 1);
}

TEST_F(MailTransfer, UploadWindows)
{
    struct Case {
        int writepipe;
        int files;
        std::vector<int> windows;
    };
    for (const Case& c : std::vector<Case>{{2, 5, {2, 2, 1}}, {0, 3, {3}}, {1, 2, {1, 1}}}) {
        SCOPED_TRACE(c.writepipe);
        SetUp();
        for (int i = 0; i < c.files; ++i)
            OutboxFile("f" + std::to_string(i) + ".Mail", "file " + std::to_string(i));
        Start({}, c.writepipe);
        ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
        // Each window: "wp n", then n announcements each followed by exactly
        // the bytes the server stored, then the two reply lines.
        std::string up = sim.Up(1);
        const std::string login = "login anna pw-anna m4.09 0 0\r\n";
        ASSERT_EQ(up.rfind(login, 0), 0u);
        up.erase(0, login.size());
        std::vector<int> windows;
        std::set<std::string> sent;
        const std::regex wp(R"(^wp (\d+)\r\n)"), send(R"(^send (f\d\.Mail\.bz2) (\d+)\r\n)");
        std::smatch m;
        while (std::regex_search(up, m, wp)) {
            windows.push_back(std::stoi(m[1]));
            up = m.suffix();
            for (int i = 0; i < windows.back(); ++i) {
                ASSERT_TRUE(std::regex_search(up, m, send)) << up.substr(0, 40);
                const std::string stored = testenv::ReadText(sim.Folder() + "/store/anna/" + m[1].str());
                EXPECT_EQ(std::stoul(m[2]), stored.size());
                sent.insert(m[1]);
                up = m.suffix();
                EXPECT_EQ(up.substr(0, stored.size()), stored);
                up.erase(0, stored.size());
            }
        }
        EXPECT_EQ(windows, c.windows);
        EXPECT_EQ(sent.size(), static_cast<size_t>(c.files));
        EXPECT_TRUE(MailFiles(OutBox()).empty());
        EXPECT_EQ(Count(testenv::ReadText(Data() + "/usage.csv"), "\"Send\""), c.files);
        sim.Stop();
    }
}

TEST_F(MailTransfer, DownloadWindowsAndNothingToSend)
{
    for (int readpipe : {1, 0}) {
        SCOPED_TRACE(readpipe);
        SetUp();
        for (const char* n : {"a1", "a2", "a3"})
            Waiting("anna", n, Mail("To: anna@ship.example", n));
        Start({}, 1, readpipe);
        ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
        const std::string up = sim.Up(1);
        // Nothing to send: the first login is the receive phase's.
        EXPECT_EQ(up.rfind("login anna pw-anna m4.09 0 0\r\nget " + std::to_string(readpipe) + "\r\n", 0), 0u) << up;
        EXPECT_EQ(Count(up, "ACK\r\n"), readpipe == 1 ? 3 : 1);
        EXPECT_EQ(MailFiles(MailDir("anna")).size(), 3u);
        EXPECT_NE(linktest::AppLog().find("No files to send"), std::string::npos);
        sim.Stop();
    }
}

TEST_F(MailTransfer, RefusedUploadWindowKeepsTheOutbox)
{
    OutboxFile("keep.Mail", "keep me");
    Start({"--refuse-upload"});
    EXPECT_FALSE(RunTransfer());
    EXPECT_EQ(MailFiles(OutBox()).size(), 1u);
    EXPECT_NE(linktest::AppLog().find("Server msg: ERROR"), std::string::npos) << linktest::AppLog();
    EXPECT_EQ(testenv::ReadText(Data() + "/usage.csv"), "");
}

TEST_F(MailTransfer, DeliveryTable)
{
    // Identity john with the sub-account john+crew1 and the file-transfer
    // account "files".
    testenv::WriteText(Data() + "/users.ini", "[User]\nCount=2\nUser0=Postmaster\nUser1=john\n");
    {
        CSubAccounts subs;
        subs.Load();
        ASSERT_TRUE(subs.Add("john", "crew1", "pw"));
        ASSERT_TRUE(subs.Save());
        CFileTransferAccounts ft;
        t_CFileTransferInfo info;
        info.Enabled = true;
        info.Account = "files";
        info.Folder = wxString::FromUTF8(Data() + "/files-in");
        info.Direction = 0;
        ASSERT_TRUE(ft.Add(info));
        ASSERT_TRUE(ft.Save());
        fs::create_directories(Data() + "/files-in");
    }
    testenv::RunResult r = testenv::PythonCode(
        "import sys\n"
        "from email.message import EmailMessage\n"
        "m = EmailMessage()\n"
        "m['From'] = 'far@far.example'\n"
        "m['To'] = 'nobody@far.example'\n"
        "m['Delivered-To'] = 'john+files@ship.example'\n"
        "m['Subject'] = 'a file'\n"
        "m.set_content('see attached')\n"
        "m.add_attachment(b'report data', maintype='application', subtype='octet-stream', filename='report.bin')\n"
        "open(sys.argv[1], 'wb').write(bytes(m))\n",
        {testenv::Home() + "/withfile.eml"});
    ASSERT_EQ(r.status, 0) << r.out;

    struct Case {
        std::string name;
        std::string text;
        int identityOnly;
        std::vector<std::string> mailboxes; // folders that get one copy each
        int recvLines;
    };
    const std::vector<Case> cases = {
        {"identity and sub-account",
         Mail("To: john@ship.example, mary@ship.example", "two", "Cc: john+crew1@ship.example\n"),
         0,
         {"john", "john/crew1"},
         2},
        {"file-transfer account", testenv::ReadText(testenv::Home() + "/withfile.eml"), 0, {}, 0},
        {"unknown plus-address", Mail("To: john+other@ship.example", "other"), 0, {"john"}, 1},
        {"other people only", Mail("To: mary@ship.example", "list"), 0, {"john"}, 1},
        {"To without a space", Mail("To:john+crew1@ship.example", "nospace"), 0, {"john"}, 1},
        {"johnny is not john", Mail("To: johnny@ship.example", "johnny"), 0, {"john"}, 1},
        {"identity only", Mail("To: john+crew1@ship.example", "robot"), 1, {"john"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(Data() + "/john", ec);
        fs::remove(Data() + "/usage.csv", ec);
        CDelivery delivery(CInit().GetTmpDir(), {});
        const std::string file = testenv::WriteText(Data() + "/tmp/in.msg", c.text);
        EXPECT_TRUE(delivery.Deliver(wxString::FromUTF8(file), "john", "msg1", c.identityOnly));
        for (const std::string& box : c.mailboxes)
            EXPECT_EQ(MailFiles(Data() + "/" + box).size(), 1u) << box;
        if (c.mailboxes.empty()) {
            EXPECT_TRUE(MailFiles(Data() + "/john").empty());
        }
        if (c.mailboxes == std::vector<std::string>{"john"}) {
            EXPECT_FALSE(fs::exists(Data() + "/john/crew1") && !MailFiles(Data() + "/john/crew1").empty());
        }
        EXPECT_FALSE(fs::exists(Data() + "/johnny"));
        EXPECT_EQ(Count(testenv::ReadText(Data() + "/usage.csv"), "\"Recv\""), c.recvLines);
    }
    EXPECT_EQ(testenv::ReadText(Data() + "/files-in/report.bin"), "report data");

    // One message twice in one receive: one set of copies. A second message
    // that differs only in its Message-ID is a message of its own.
    fs::remove_all(Data() + "/john");
    CDelivery delivery(CInit().GetTmpDir(), {});
    const std::string one = testenv::WriteText(Data() + "/tmp/one.msg", Mail("To: john@ship.example", "same"));
    EXPECT_TRUE(delivery.Deliver(wxString::FromUTF8(one), "john", "m1", 0));
    EXPECT_TRUE(delivery.Deliver(wxString::FromUTF8(one), "john", "m1", 0));
    EXPECT_EQ(MailFiles(Data() + "/john").size(), 1u);
    const std::string other = testenv::WriteText(
        Data() + "/tmp/two.msg", Mail("To: john@ship.example", "same", "Message-ID: <2@far.example>\n"));
    EXPECT_TRUE(delivery.Deliver(wxString::FromUTF8(other), "john", "m1", 0));
    // Same mail name: the second copy takes a fresh name instead of
    // replacing the first.
    EXPECT_EQ(MailFiles(Data() + "/john").size(), 2u);
    // An unreadable file is a failed delivery, never a duplicate.
    EXPECT_FALSE(delivery.Deliver(wxString::FromUTF8(Data() + "/tmp/missing.msg"), "john", "m3", 0));
    EXPECT_FALSE(delivery.Deliver(wxString::FromUTF8(Data() + "/tmp/missing.msg"), "john", "m3", 0));
}

TEST_F(MailTransfer, UsageAndConnectionLogsAreCsv)
{
    usagelog::LogUsage(usagelog::Direction::kRecv, "john", "\"Far Person\" <far@far.example>", 1234, "Quote \"this\", and that");
    usagelog::LogUsage(usagelog::Direction::kSend, "anna@ship.example", "", -1, "");
    {
        CMailRegular mail(nullptr, false);
        mail.LogConnection();
    }
    testenv::RunResult r = testenv::PythonCode("import csv,json,sys\n"
                                               "print(json.dumps([r for r in csv.reader(open(sys.argv[1]))]))\n"
                                               "print(json.dumps([r for r in csv.reader(open(sys.argv[2]))]))\n",
                                               {Data() + "/usage.csv", Data() + "/connection.csv"});
    ASSERT_EQ(r.status, 0) << r.out;
    const std::regex usage(
        R"(\[\["\d\d-\d\d-\d{4}", "\d\d:\d\d:\d\d", "Recv", "john", "Far Person <far@far.example>", )"
        R"("1234", "Quote this, and that"\], \["[^"]+", "[^"]+", "Send", "anna@ship.example", "", )"
        R"("-1", ""\]\]\n)"
        R"(\[\["\d\d-\d\d-\d{4}", "\d\d:\d\d:\d\d", "\d\d:\d\d:\d\d", "00:00:0\d"\]\]\n)");
    EXPECT_TRUE(std::regex_match(r.out, usage)) << r.out;
}

TEST_F(MailTransfer, CsvTrimming)
{
    const std::string path = Data() + "/usage.csv";
    // Exactly the limit stays; one byte more drops the first 5 MiB.
    const std::string line(1024, 'a');
    std::string text;
    for (int i = 0; i < 10240; ++i)
        text += line.substr(0, 1023) + "\n";
    ASSERT_EQ(text.size(), 10485760u);
    testenv::WriteText(path, text);
    usagelog::TrimCsvLog(wxString::FromUTF8(path), true);
    EXPECT_EQ(fs::file_size(path), 10485760u);

    // 12 MiB of numbered 1024-character lines: the first 5120 go.
    text.clear();
    for (int i = 0; i < 12288; ++i) {
        char head[16];
        std::snprintf(head, sizeof head, "%08d", i);
        text += std::string(head) + line.substr(8) + "\n";
    }
    testenv::WriteText(path, text);
    usagelog::TrimCsvLog(wxString::FromUTF8(path), true);
    const std::string kept = testenv::ReadText(path);
    EXPECT_EQ(kept.size(), static_cast<size_t>(12288 - 5120) * 1025);
    EXPECT_EQ(kept.substr(0, 8), "00005120");
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// Tables the provider's server has been seen to send.
std::string ServerTable(const std::string& name)
{
    return std::string(PELMO_SOURCE_DIR) + "/fuzz/regressions/netini/" + name;
}

TEST_F(MailTransfer, ConnectionTableUpdate)
{
    const std::string serverTable = "[ISPS]\n8=Ship Network\n[Ship Network]\nipproto=network\n";
    const std::string old = "[ISPS]\n1=Old\n";
    const std::string repeated = testenv::ReadText(ServerTable("netini-duplicate-section.ini"));
    struct Case {
        std::string name;
        std::string local; // "" = missing
        std::string server;
        std::vector<std::string> switches;
        bool asks;
        std::string after;
        bool repeats = false; // the table taken names something twice
    };
    const std::vector<Case> cases = {
        {"equal", serverTable, serverTable, {}, false, serverTable},
        {"different", old, serverTable, {}, true, serverTable},
        {"missing", "", serverTable, {}, true, serverTable},
        {"corrupt", old, serverTable, {"--corrupt-xini"}, true, old},
        {"no connection types", old, "[HOSTS]\nx=y\n", {}, true, old},
        // Names that appear again are taken: a section merges, the last
        // value of a key counts.
        {"repeated section", old, "", {"--xini-table", ServerTable("netini-duplicate-section.ini")}, true, repeated,
         true},
        {"repeated key",
         old,
         serverTable,
         {"--xini-repeat-key"},
         true,
         serverTable + "[ISPS]\n8=Ship Network\n",
         true},
        // A line that cannot be read refuses the table.
        {"key without a name", old, "", {"--xini-table", ServerTable("netini-empty-key.ini")}, true, old},
        // 48 KB that unpack to 1 GB: stopped at the bound of a table.
        {"unpacks past the bound", old, "", {"--xini-block", ServerTable("netini-bomb-1GB.bz2")}, true, old},
        // Clean: it replaces the old one (its timeout is held to range when read).
        {"overflowing timeout",
         old,
         "",
         {"--xini-table", ServerTable("netini-xferto-overflow.ini")},
         true,
         testenv::ReadText(ServerTable("netini-xferto-overflow.ini"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        fs::remove(Data() + "/pelmo.log");
        testenv::WriteText(sim.Folder() + "/Net.Ini", c.server);
        if (!c.local.empty())
            testenv::WriteText(Data() + "/Net.Ini", c.local);
        Start(c.switches);
        if (c.local.empty())
            fs::remove(Data() + "/Net.Ini");
        EXPECT_TRUE(RunTransfer()) << linktest::AppLog(); // the transfer goes on either way
        // Asked once at most: the second identity's login finds the table
        // installed, or refused already.
        EXPECT_EQ(Count(AllUp(), "xini\r\n"), c.asks ? 1 : 0);
        EXPECT_EQ(testenv::ReadText(Data() + "/Net.Ini"), c.after);
        const std::string log = linktest::AppLog();
        const bool refused = c.asks && c.after == c.local;
        EXPECT_EQ(log.find("The connection table from the server was not usable") != std::string::npos, refused)
            << log;
        EXPECT_EQ(Count(log, "names a section or key more than once"), c.repeats ? 1 : 0) << log;
        // Nothing of the download stays behind.
        EXPECT_FALSE(fs::exists(Data() + "/tmp/transfer/Net.Ini"));
        EXPECT_FALSE(fs::exists(Data() + "/tmp/transfer/Net.Ini.bz2"));

        // The next transfer asks for none of them again, a refused one
        // included, as long as the server offers the same table.
        EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
        EXPECT_EQ(Count(AllUp(), "xini\r\n"), c.asks ? 1 : 0);
        EXPECT_EQ(testenv::ReadText(Data() + "/Net.Ini"), c.after);
        sim.Stop();
    }
}

// A table that cannot be taken for a reason of this machine (no room for
// it above the reserve, a write error while it is unpacked) is not taken
// for a refused one: the next transfer asks for it again and installs it.
TEST_F(MailTransfer, TableNotTakenForALocalReasonIsAskedForAgain)
{
    const std::string good = "[ISPS]\n8=Ship Network\n[Ship Network]\nipproto=network\n";
    const std::string old = "[ISPS]\n1=Old\n";
    struct Case {
        std::string name;
        bool noRoom;
        std::string log;
    };
    for (const Case& c : std::vector<Case>{{"no room", true, "Not enough disk space for the received mail"},
                                           {"write error", false, "it could not be unpacked onto the disk"}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        testenv::WriteText(Data() + "/Net.Ini", old);
        testenv::WriteText(sim.Folder() + "/Net.Ini", good);
        // The unpacked table's place is taken by a folder that stays.
        const std::string blocker = Data() + "/tmp/transfer/Net.Ini";
        if (!c.noRoom)
            testenv::WriteText(blocker + "/in-the-way", "x");
        Start();
        {
            roomtest::PretendFree room(Data(), transferlimits::kDiskReserveBytes + (c.noRoom ? 100 << 10 : 100 << 20));
            EXPECT_EQ(RunTransfer(), !c.noRoom) << linktest::AppLog();
        }
        const int asked = Count(AllUp(), "xini\r\n");
        EXPECT_GE(asked, 1);
        EXPECT_EQ(testenv::ReadText(Data() + "/Net.Ini"), old);
        EXPECT_NE(linktest::AppLog().find(c.log), std::string::npos) << linktest::AppLog();
        EXPECT_EQ(GetRegistry().GetLong("MailPro", "xini_refused", -1), -1);

        fs::remove_all(blocker);
        EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
        EXPECT_EQ(Count(AllUp(), "xini\r\n"), asked + 1);
        EXPECT_EQ(testenv::ReadText(Data() + "/Net.Ini"), good);
        sim.Stop();
    }
}

// A refused table is not asked for again, but a new table from the server
// is: the refusal holds for that one table only.
TEST_F(MailTransfer, NewTableAfterARefusedOneIsFetched)
{
    const std::string good = "[ISPS]\n8=Ship Network\n[Ship Network]\nipproto=network\n";
    testenv::WriteText(Data() + "/Net.Ini", "[ISPS]\n1=Old\n");
    testenv::WriteText(sim.Folder() + "/Net.Ini", "[ISPS]\n8=Ship Network\nword\n");
    Start();
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    ASSERT_EQ(Count(AllUp(), "xini\r\n"), 1);
    EXPECT_EQ(testenv::ReadText(Data() + "/Net.Ini"), "[ISPS]\n1=Old\n");

    testenv::WriteText(sim.Folder() + "/Net.Ini", good);
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(Count(AllUp(), "xini\r\n"), 2);
    EXPECT_EQ(testenv::ReadText(Data() + "/Net.Ini"), good);
}

// A table whose transfer timeout is 3,000,000 s once made every later
// transfer fail before its login, so that no corrected table could ever
// arrive. Installed, it lets the next transfer log in.
TEST_F(MailTransfer, OverflowingTimeoutTableLetsTheNextTransferLogIn)
{
    testenv::WriteText(Data() + "/Net.Ini", "[ISPS]\n8=Ship Network\n[Ship Network]\nipproto=network\n");
    Start({"--xini-table", ServerTable("netini-xferto-overflow.ini")});
    CRegistry& r = GetRegistry();
    r.m_GatewayInfo.bTimeOutOverride = false;
    r.m_DUNInfo.type = 8;
    r.SaveGateway();
    r.SaveConnection();
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    ASSERT_EQ(testenv::ReadText(Data() + "/Net.Ini"), testenv::ReadText(ServerTable("netini-xferto-overflow.ini")));
    EXPECT_EQ(r.GetTransferTimeout(), 9999);

    EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
    ASSERT_EQ(sim.Connections(), 2);
    EXPECT_NE(sim.Up(2).find("login anna "), std::string::npos) << sim.Up(2);
    EXPECT_NE(sim.Down(2).find("chk "), std::string::npos) << sim.Down(2);
}

TEST_F(MailTransfer, HostileListingsStayInTheirFolder)
{
    const std::vector<std::string> names = {"../x", "/etc/passwd", "client.x.bz2", "Net.Ini", "dup", "dup"};
    for (size_t i = 0; i < names.size(); ++i)
        Waiting("anna", "h" + std::to_string(i), Mail("To: anna@ship.example", "hostile " + std::to_string(i)));
    testenv::WriteText(Data() + "/Net.Ini", "[ISPS]\n1=Mine\n");
    std::string list;
    for (const std::string& n : names)
        list += (list.empty() ? "" : ",") + n;
    Start({"--list-names", list}, 1, 0);
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), names.size());
    EXPECT_EQ(testenv::ReadText(Data() + "/Net.Ini"), "[ISPS]\n1=Mine\n");
    EXPECT_FALSE(fs::exists(Data() + "/tmp/x"));
    EXPECT_FALSE(fs::exists(Data() + "/x"));
    EXPECT_FALSE(fs::exists(Data() + "/tmp/transfer/client.x"));
    EXPECT_TRUE(fs::is_empty(Data() + "/tmp/received/anna"));
}

TEST_F(MailTransfer, BadDownloadsAreNotAcknowledged)
{
    struct Case {
        std::string name;
        std::vector<std::string> switches;
    };
    for (const Case& c :
         std::vector<Case>{{"corrupt", {"--corrupt-file", "2"}}, {"truncated", {"--truncate-file", "2"}}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const char* n : {"b1", "b2", "b3"})
            Waiting("anna", n, Mail("To: anna@ship.example", n));
        Start(c.switches, 1, 0);
        EXPECT_FALSE(RunTransfer());
        EXPECT_EQ(Count(AllUp(), "ACK\r\n"), 0);
        EXPECT_TRUE(MailFiles(MailDir("anna")).empty());
        EXPECT_EQ(testenv::ListFiles(sim.Folder() + "/mail/anna").size(), 3u);
        sim.Stop();
        // The next clean transfer delivers everything once.
        ASSERT_TRUE(sim.Start());
        linktest::Apply(linktest::SimulatorAnna(sim.Port()));
        EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
        EXPECT_EQ(MailFiles(MailDir("anna")).size(), 3u);
        sim.Stop();
    }
}

TEST_F(MailTransfer, RefusedSecondIdentityFailsAfterTheFirstWasDelivered)
{
    Waiting("anna", "a1", Mail("To: anna@ship.example", "for anna"));
    Waiting("bob", "b1", Mail("To: bob@ship.example", "for bob"));
    Start({"--refuse-identity", "2"});
    EXPECT_FALSE(RunTransfer());
    EXPECT_EQ(MailFiles(MailDir("anna")).size(), 1u);
    EXPECT_TRUE(MailFiles(MailDir("bob")).empty());
    EXPECT_NE(linktest::AppLog().find("invalid login"), std::string::npos);
}

} // namespace

namespace {

class YesNotifier : public Notifier {
public:
    std::string asked;
    void Message(const wxString&, const wxString&) override {}
    bool Confirm(const wxString& text, bool, const wxString& caption) override
    {
        asked = std::string((caption + "|" + text).utf8_str());
        return answer;
    }
    void Fatal(const wxString&, const wxString&) override {}
    bool answer = true;
};

TEST_F(MailTransfer, PurgeClearsOutboxAndRestartFilesOnly)
{
    for (bool yes : {false, true}) {
        SCOPED_TRACE(yes);
        OutboxFile("pending.Mail", "pending");
        testenv::WriteText(Data() + "/tmp/transfer/client.x.bz2", "batch");
        testenv::WriteText(Data() + "/tmp/transfer/anna.server.x.bz2", "partial download");
        testenv::WriteText(Data() + "/tmp/received/anna/undelivered", "mail");
        testenv::WriteText(Data() + "/tmp/pop3.state", "state");
        YesNotifier notifier;
        notifier.answer = yes;
        SetNotifier(&notifier);
        CMail::PurgeRestartFiles();
        SetNotifier(&testenv::Notices());
        EXPECT_EQ(notifier.asked.rfind("Confirm|You are about to remove the restart files", 0), 0u);
        EXPECT_NE(notifier.asked.find("\r\n\r\nContinue purging the restart files?"), std::string::npos);
        EXPECT_EQ(MailFiles(OutBox()).empty(), yes);
        // An upload the server may hold stays, to be settled and begun afresh.
        EXPECT_TRUE(testenv::Exists(Data() + "/tmp/transfer/client.x.bz2"));
        EXPECT_EQ(testenv::Exists(Data() + "/tmp/transfer/client.x.fresh"), yes);
        EXPECT_EQ(testenv::Exists(Data() + "/tmp/transfer/anna.server.x.bz2"), !yes);
        EXPECT_TRUE(testenv::Exists(Data() + "/tmp/received/anna/undelivered"));
        EXPECT_TRUE(testenv::Exists(Data() + "/tmp/pop3.state"));
    }
}

} // namespace

namespace {

TEST_F(MailTransfer, HostileServerIsRefusedBeforeAnyAck)
{
    struct Case {
        std::string name;
        std::vector<std::string> switches;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"401 bytes that decompress to 500 MB",
         {"--bomb-file", "2"},
         "Refused m2.bz2: not bzip2 of a message of at most 104857600 bytes"},
        {"a listing without end", {"--endless-listing"}, "Refused the list of waiting mail: more than 10000 entries"},
        {"a size no message has",
         {"--listed-size", "2000000000"},
         "Refused the list of waiting mail: m1.bz2 has a size of 2000000000"},
        {"a negative size", {"--listed-size", "-7"}, "Refused the list of waiting mail: m1.bz2 has a size of -7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const char* n : {"m1", "m2", "m3"})
            Waiting("anna", n, Mail("To: anna@ship.example", n));
        Start(c.switches, 1, 0);
        EXPECT_FALSE(RunTransfer());
        EXPECT_NE(linktest::AppLog().find(c.logged), std::string::npos) << linktest::AppLog();
        EXPECT_EQ(Count(AllUp(), "ACK\r\n"), 0);
        EXPECT_TRUE(MailFiles(MailDir("anna")).empty());
        EXPECT_EQ(FilesUnder(Data() + "/tmp/received"), std::vector<std::string>{});
        EXPECT_EQ(testenv::ListFiles(sim.Folder() + "/mail/anna").size(), 3u);
        sim.Stop();
    }
}

TEST_F(MailTransfer, LongListedNamesAreDelivered)
{
    std::vector<std::string> names;
    for (size_t size : {246, 250, 255, 256})
        names.push_back(std::string(size - 4, 'l') + ".eml");
    names.push_back(std::string(252, 'l') + ".bz2");
    std::string list;
    for (size_t i = 0; i < names.size(); ++i) {
        Waiting("anna", "n" + std::to_string(i), Mail("To: anna@ship.example", "long " + std::to_string(i)));
        list += (list.empty() ? "" : ",") + names[i];
    }
    Start({"--list-names", list}, 2);
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"long 0", "long 1", "long 2", "long 3", "long 4"}));
    int withExtension = 0;
    for (const std::string& f : MailFiles(MailDir("anna"))) {
        EXPECT_LE(f.size(), 255u);
        withExtension += f.ends_with(".eml.Mail");
    }
    EXPECT_EQ(withExtension, 4);
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
    EXPECT_TRUE(fs::is_empty(Data() + "/tmp/received/anna"));
}

TEST_F(MailTransfer, LostAckDeliversOnce)
{
    for (const char* n : {"a1", "a2", "a3"})
        Waiting("anna", n, Mail("To: anna@ship.example", n));
    Waiting("bob", "b1", Mail("To: bob@ship.example", "b1"));
    // The ACK of the only window never reaches the server.
    Start({"--lose-get-ack", "1"}, 1, 0);
    RunTransfer();
    EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"a1", "a2", "a3"}));
    EXPECT_EQ(testenv::ListFiles(sim.Folder() + "/mail/anna").size(), 3u);
    // The server sends the same files again: acknowledged, not delivered.
    Waiting("anna", "a4", Mail("To: anna@ship.example", "a4"));
    sim.Stop();
    Start({}, 1, 0);
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_NE(sim.Up(1).find("ACK\r\n"), std::string::npos);
    EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
    EXPECT_EQ(Subjects("bob"), std::vector<std::string>{"b1"});
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
    // Nothing waits any more: the note of unacknowledged mail goes.
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(FilesUnder(Data() + "/tmp/received"), std::vector<std::string>{});
}

namespace {

// The outbox file rewritten under its own name while its window crosses
// the link (another program writing the outbox).
std::string g_rewrite;
const char* const kRewritten = "Forward-Path: <far@far.example>\nFrom: anna@ship.example\nTo: far@far.example\n"
                               "Subject: second\n\nnot sent yet\n";

void RewriteWhileSent(const char* step)
{
    if (g_rewrite.empty() || std::string(step) != "upload-window-sent")
        return;
    testenv::WriteText(g_rewrite, kRewritten);
    g_rewrite.clear();
}

} // namespace

// A mail rewritten between its compression and the server's reply: what
// went leaves the outbox, the new text stays and goes with the next
// transfer; nothing lost, nothing sent twice in one transfer.
TEST_F(MailTransfer, AMailRewrittenWhileItsWindowCrossesStaysForTheNextTransfer)
{
    const std::string path = OutboxFile("m.Mail", "first"), other = OutboxFile("o.Mail", "other");
    Start({}, 0);
    g_rewrite = path;
    SetTransferStepHook(RewriteWhileSent);
    const bool first = RunTransfer();
    SetTransferStepHook(nullptr);
    EXPECT_TRUE(first) << linktest::AppLog();
    EXPECT_FALSE(fs::exists(other));
    ASSERT_TRUE(fs::exists(path)) << linktest::AppLog();
    EXPECT_EQ(testenv::ReadText(path), kRewritten);
    EXPECT_EQ(Count(sim.Up(1), "send m.Mail.bz2 "), 1) << linktest::AppLog();
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_FALSE(fs::exists(path));
    const std::string stored = sim.Folder() + "/store/anna/m.Mail.bz2";
    EXPECT_EQ(testenv::Run("bzip2 -dc " + testenv::ShellQuote(stored)).out, kRewritten);
}

TEST_F(MailTransfer, KilledAtEveryStepSendsAndDeliversOnce)
{
    killtest::KillAtEachStep(
        Program(),
        {"upload-noted", "upload-removed-one", "window-received", "window-decompressed", "window-committed",
         "window-noted", "window-moved", "window-acknowledged", "window-delivered-one"},
        [this] {
            for (int i = 0; i < 3; ++i) {
                OutboxFile("out" + std::to_string(i) + ".Mail", "out " + std::to_string(i));
                Waiting("anna", "k" + std::to_string(i), Mail("To: anna@ship.example", "kill " + std::to_string(i)));
            }
            Start({}, 2, 2);
        },
        [this] {
            EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
            EXPECT_TRUE(MailFiles(OutBox()).empty());
            const std::string up = AllUp();
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(Count(up, "send out" + std::to_string(i) + ".Mail.bz2 "), 1) << i;
            EXPECT_EQ(Count(testenv::ReadText(Data() + "/usage.csv"), "\"Send\""), 3);
            EXPECT_EQ(Count(testenv::ReadText(Data() + "/usage.csv"), "\"Recv\""), 3);
        });
}

// A kill right after a recipient's copy went into its mailbox, or after
// that was noted: the next transfer serves only who is left, so every
// mailbox holds the mail once and every recipient has one usage line, even
// when the copy delivered before the kill was fetched and deleted (as POP3
// does) in between.
TEST_F(MailTransfer, KilledAfterARecipientDeliversEachRecipientOnce)
{
    killtest::KillAfterARecipient(
        Program(),
        [this](bool twoRecipients) {
            Waiting("anna", "k0",
                    Mail("To: anna@ship.example", "once", twoRecipients ? "Cc: anna+crew1@ship.example\n" : ""));
            Start({}, 1, 1);
        },
        [] { return FilesUnder(Data() + "/tmp/received"); });
}

// Mail left in the identity's folder with a delivery record beside it, or an
// orphan record whose mail is gone: a record serves only the message it was
// written for, and no record outlives its mail.
TEST_F(MailTransfer, LeftoverDeliveryRecords)
{
    const std::string dir = Data() + "/tmp/received/anna";
    const std::string text = Mail("To: anna@ship.example", "left");
    std::map<std::string, std::string> map;
    std::string key;
    ASSERT_TRUE(CDelivery::ParseRecipients(wxString::FromUTF8(testenv::WriteText(testenv::Home() + "/left.msg", text)),
                                           "anna", map, key));
    struct Case {
        std::string name;
        std::string record; // beside the mail "m1"; none when empty
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"no record", "", true},
        {"anna served", key + "\nanna\n", false},
        {"someone else served", key + "\nanna+crew1\n", true},
        {"a line cut short", key + "\nanna", true},
        {"record of another message", std::string(32, '0') + "\nanna\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        testenv::WriteText(dir + "/m1", text);
        if (!c.record.empty())
            testenv::WriteText(dir + "/.m1.delivered", c.record);
        testenv::WriteText(dir + "/.gone.delivered", key + "\nanna\n");
        Start();
        ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
        EXPECT_EQ(Subjects("anna"), c.delivered ? std::vector<std::string>{"left"} : std::vector<std::string>{});
        EXPECT_EQ(FilesUnder(Data() + "/tmp/received"), std::vector<std::string>{});
        sim.Stop();
    }
}

// Two outbox mails of one name, in two folders of the outbox, in one
// window: the server takes each one's own bytes, and each leaves once.
TEST_F(MailTransfer, TwoMailsOfOneNameInTheOutboxEachGoWithTheirOwnBytes)
{
    const std::string top = OutboxFile("same.Mail", "top");
    const std::string below = testenv::WriteText(OutBox() + "/sub/same.Mail",
                                                 "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                                                 "To: far@far.example\nSubject: below\n\n" +
                                                     std::string(3000, 'y') + "\n");
    const std::multiset<std::string> sizes{std::to_string(fs::file_size(top)), std::to_string(fs::file_size(below))};
    Start({}, 2, 1);
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    std::multiset<std::string> stored;
    std::istringstream in(testenv::ReadText(sim.Folder() + "/stored"));
    for (std::string account, name, bytes; in >> account >> name >> bytes;)
        stored.insert(bytes);
    EXPECT_EQ(stored, sizes) << linktest::AppLog();
    EXPECT_FALSE(fs::exists(top));
    EXPECT_FALSE(fs::exists(below));
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(Count(AllUp(), "send same.Mail.bz2 "), 2);
}

TEST_F(MailTransfer, NewMailUnderTheNameOfSentMailIsSent)
{
    OutboxFile("same.Mail", "first");
    Start({}, 1, 1);
    const std::string run = std::string(PELMO_BINARY_DIR) + "/tests/transfer_run";
    EXPECT_NE(testenv::Run(run + " --die-at upload-noted 2>&1").status, 0);
    // Before the next transfer, new mail takes the name of the one sent.
    OutboxFile("same.Mail", "second");
    testenv::RunResult r = testenv::Run(run + " 2>&1");
    EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
    EXPECT_TRUE(MailFiles(OutBox()).empty());
    EXPECT_EQ(Count(AllUp(), "send same.Mail.bz2 "), 2);
    r = testenv::PythonCode("import bz2,sys; sys.stdout.buffer.write(bz2.decompress(open(sys.argv[1],'rb').read()))",
                            {sim.Folder() + "/store/anna/same.Mail.bz2"});
    EXPECT_NE(r.out.find("Subject: second"), std::string::npos) << r.out;
}

} // namespace

namespace {

// Three mails in one window, the second bad. Refused the first time (the
// window stays on the server), the same bytes refused a second time are
// kept aside in the data folder, the window is acknowledged and the two
// good mails delivered. The notice says what the kept file is, and what
// can be read of it.
TEST_F(MailTransfer, SameBadFileRefusedTwiceIsKeptAsideAndTheOthersDelivered)
{
    struct Case {
        std::string name;
        std::vector<std::string> switches;
        std::string says, held; // in the notice
    };
    const std::string none = "No mail header could be found in it";
    for (const Case& c : std::vector<Case>{
             {"does not decompress",
              {"--corrupt-file", "2"},
              "the file is compressed with bzip2, but it is damaged",
              none},
             {"over the bound of a message",
              {"--bomb-file", "2"},
              "the file is compressed with bzip2, but uncompressed it is larger than 104857600 bytes",
              none},
             {"not bzip2 at all",
              {"--plain-file", "2"},
              "the file is not compressed mail",
              "It held 1 message:   1. From: someone@far.example      Subject: m2"}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const char* n : {"m1", "m2", "m3"})
            Waiting("anna", n, Mail("To: anna@ship.example", n));
        Start(c.switches, 1, 0);
        EXPECT_FALSE(RunTransfer());
        EXPECT_EQ(Count(AllUp(), "ACK\r\n"), 0);
        EXPECT_TRUE(MailFiles(MailDir("anna")).empty());
        EXPECT_FALSE(fs::exists(Data() + "/Refused"));

        EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
        EXPECT_EQ(Count(AllUp(), "ACK\r\n"), 1);
        // The two good mails, and the notice of the one kept aside.
        EXPECT_EQ(Subjects("anna"),
                  (std::vector<std::string>{"Mail kept aside: m2.bz2 was refused twice", "m1", "m3"}));
        EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
        const std::string kept = Data() + "/Refused/anna/m2.bz2";
        ASSERT_EQ(FilesUnder(Data() + "/Refused"), std::vector<std::string>{kept});
        const std::string bytes = testenv::ReadText(kept);
        EXPECT_GT(bytes.size(), 80u);
        EXPECT_NE(sim.Down(2).find(bytes), std::string::npos);
        EXPECT_NE(linktest::AppLog().find("Its bytes are kept in " + kept), std::string::npos) << linktest::AppLog();
        std::string notice;
        for (const std::string& f : MailFiles(MailDir("anna")))
            if (const std::string text = testenv::ReadText(MailDir("anna") + "/" + f);
                text.find("Subject: Mail kept aside") != std::string::npos)
                notice = text;
        std::string unwrapped = notice;
        std::replace(unwrapped.begin(), unwrapped.end(), '\n', ' ');
        for (const std::string& part :
             {"     " + kept + " ", std::string("The technical reason: not bzip2 of a message"), c.says, c.held})
            EXPECT_NE(unwrapped.find(part), std::string::npos) << part << "\n" << notice;
        // What is not bzip2 is never said to be.
        EXPECT_EQ(notice.find("bunzip2") == std::string::npos, c.switches[0] == "--plain-file") << notice;
        EXPECT_TRUE(fs::is_empty(Data() + "/tmp/received/anna"));
        // The usage log tells the notice, written here, from the mail the
        // server sent.
        const std::string usage = testenv::ReadText(Data() + "/usage.csv");
        EXPECT_EQ(Count(usage, ",\"Recv\",\"anna\","), 2) << usage;
        EXPECT_EQ(Count(usage, ",\"Local\",\"anna\",\"Mail transfer <mailer-daemon@localhost>\","), 1) << usage;

        // The same again after a mail program fetched and deleted the
        // first notice: the second kept file keeps its ending, and the
        // second notice has a name, and so a unique id, of its own, which
        // the log names. (The simulator corrupts the second file of every
        // listing, but bombs only once.)
        if (c.switches[0] != "--corrupt-file") {
            sim.Stop();
            continue;
        }
        const std::vector<std::string> first = NoticeFiles("anna");
        ASSERT_EQ(first.size(), 1u);
        const std::vector<std::string> seen = Uidls(true);
        EXPECT_EQ(seen.size(), 3u);
        EXPECT_TRUE(MailFiles(MailDir("anna")).empty());
        for (const char* n : {"m1", "m2"})
            Waiting("anna", n, Mail("To: anna@ship.example", std::string(n) + " again"));
        EXPECT_FALSE(RunTransfer());
        EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
        std::vector<std::string> keptNow = FilesUnder(Data() + "/Refused");
        std::sort(keptNow.begin(), keptNow.end());
        EXPECT_EQ(keptNow, (std::vector<std::string>{Data() + "/Refused/anna/m2-1.bz2", kept}));
        const std::vector<std::string> second = NoticeFiles("anna");
        ASSERT_EQ(second.size(), 1u);
        EXPECT_NE(second[0], first[0]);
        EXPECT_NE(linktest::AppLog().find("Delivering " + MailDir("anna") + "/" + second[0]), std::string::npos)
            << linktest::AppLog();
        const std::string id = second[0].substr(0, second[0].size() - 5);
        const std::vector<std::string> now = Uidls(false);
        EXPECT_EQ(std::count(now.begin(), now.end(), id), 1) << id;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), id), 0) << id;
        sim.Stop();
    }
}

// A bad file is the same content whatever name it is listed under: under a
// name that is not UTF-8, or under a new name at each listing, its bytes
// refused a second time are kept aside and the window's good mail comes.
struct NameCase {
    std::string name;
    std::vector<std::string> switches; // with "--corrupt-file 2"
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class BadFileListed : public MailTransfer, public ::testing::WithParamInterface<NameCase> {};

TEST_P(BadFileListed, IsKnownByItsBytes)
{
    for (const char* n : {"m1", "m2", "m3"})
        Waiting("anna", n, Mail("To: anna@ship.example", n));
    std::vector<std::string> switches = GetParam().switches;
    switches.insert(switches.end(), {"--corrupt-file", "2"});
    Start(switches, 1, 0);
    EXPECT_FALSE(RunTransfer());
    EXPECT_EQ(Count(AllUp(), "ACK\r\n"), 0);
    EXPECT_FALSE(fs::exists(Data() + "/Refused"));

    EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(Count(AllUp(), "ACK\r\n"), 1);
    const std::vector<std::string> subjects = Subjects("anna");
    ASSERT_EQ(subjects.size(), 3u);
    // The notice (its Subject an encoded word where the name is not ASCII)
    // and the two good mails.
    EXPECT_EQ(NoticeFiles("anna").size(), 1u);
    EXPECT_EQ(std::vector<std::string>(subjects.begin() + 1, subjects.end()), (std::vector<std::string>{"m1", "m3"}));
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
    const std::vector<std::string> kept = FilesUnder(Data() + "/Refused");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_NE(sim.Down(2).find(testenv::ReadText(kept[0])), std::string::npos);
    EXPECT_EQ(linktest::AppLog().find(refusal::kNotNotedLine), std::string::npos);
    // The kept file's name is text, so the notice names the very file (the
    // command it gives to open it works) and can look into it.
    EXPECT_FALSE(fileutil::FromUtf8(kept[0]).empty()) << kept[0];
    std::string notices;
    for (const std::string& f : NoticeFiles("anna"))
        notices += testenv::ReadText(MailDir("anna") + "/" + f);
    EXPECT_NE(notices.find("\n    " + kept[0] + "\n"), std::string::npos) << notices;
}

INSTANTIATE_TEST_SUITE_P(
    Names, BadFileListed,
    ::testing::Values(
        // The simulator lists "\xe9" as the one byte 0xE9.
        NameCase{"NotUtf8", {"--list-names", "m1.bz2,m\xc3\xa9.bz2,m3.bz2"}},
        NameCase{"NewAtEachListing", {"--rename-listed", "2"}}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// A window (the whole listing) of more bad files than a few hundred, with
// good mail before and after them: the first transfer notes every one of
// them, so the second settles them all, and the good mail comes, once.
class WindowOfBadFiles : public MailTransfer, public ::testing::WithParamInterface<int> {};

TEST_P(WindowOfBadFiles, AllSettleAtTheSecondRefusal)
{
    const int bad = GetParam();
    Waiting("anna", "a-good", Mail("To: anna@ship.example", "before"));
    for (int i = 1; i <= bad; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "b%05d", i);
        Waiting("anna", name, Mail("To: anna@ship.example", name));
    }
    Waiting("anna", "c-good", Mail("To: anna@ship.example", "after"));
    Start({"--corrupt-files", "2-" + std::to_string(bad + 1)}, 1, 0);
    auto logTail = [] {
        const std::string log = linktest::AppLog();
        return log.substr(log.size() - std::min<size_t>(log.size(), 4000));
    };
    size_t from = linktest::AppLog().size();
    EXPECT_FALSE(RunTransfer());
    std::vector<std::string> steps = linktest::RefusalSteps(linktest::AppLog().substr(from));
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "refused"), bad);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "not noted"), 0);
    EXPECT_EQ(Count(AllUp(), "ACK\r\n"), 0);
    EXPECT_TRUE(MailFiles(MailDir("anna")).empty());

    from = linktest::AppLog().size();
    EXPECT_TRUE(RunTransfer()) << logTail();
    steps = linktest::RefusalSteps(linktest::AppLog().substr(from));
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "settled"), bad);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), "not acknowledged"), 0);
    EXPECT_EQ(Count(AllUp(), "ACK\r\n"), 1);
    EXPECT_EQ(FilesUnder(Data() + "/Refused").size(), static_cast<size_t>(bad));
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());

    EXPECT_TRUE(RunTransfer()) << logTail();
    const std::vector<std::string> subjects = Subjects("anna");
    EXPECT_EQ(std::count(subjects.begin(), subjects.end(), "before"), 1);
    EXPECT_EQ(std::count(subjects.begin(), subjects.end(), "after"), 1);
}

INSTANTIATE_TEST_SUITE_P(Many, WindowOfBadFiles, ::testing::Values(201, 250));

// A refused file is logged as the block-restart generation logs a refused
// batch: why it is refused, then that the window is not acknowledged; the
// second time, why, then that it is settled, before "ACK" goes.
TEST_F(MailTransfer, RefusedFileIsLoggedAsEveryRefusal)
{
    for (const char* n : {"m1", "m2", "m3"})
        Waiting("anna", n, Mail("To: anna@ship.example", n));
    Start({"--corrupt-file", "2"}, 1, 0);
    const size_t from = linktest::AppLog().size();
    EXPECT_FALSE(RunTransfer());
    EXPECT_EQ(linktest::RefusalSteps(linktest::AppLog().substr(from)),
              (std::vector<std::string>{"refused", "not acknowledged"}))
        << linktest::AppLog().substr(from);

    const linktest::NotedRun second = linktest::RunNotingSettlement([this] { return RunTransfer(); });
    EXPECT_TRUE(second.ok) << linktest::AppLog();
    EXPECT_EQ(second.steps, (std::vector<std::string>{"refused", "settled"})) << linktest::AppLog();
    EXPECT_TRUE(linktest::g_settledBeforeAck);
    EXPECT_EQ(Count(AllUp(), "ACK\r\n"), 1);
}

// Four mails of 8 MB each, one a window, with room for two above the
// reserve: two are delivered, the third is stopped before it is unpacked
// and never acknowledged, and no other transfer takes it for refused
// content. With room, the rest comes.
TEST_F(MailTransfer, ListingThatWouldFillTheDiskStopsAtTheReserve)
{
    for (const char* n : {"f1", "f2", "f3", "f4"})
        Waiting("anna", n, Mail("To: anna@ship.example", n));
    Start({"--filling-mail", "8"}, 1, 1);
    {
        roomtest::PretendFree room(Data(), transferlimits::kDiskReserveBytes + (20 << 20));
        for (int attempt = 0; attempt < 2; ++attempt) {
            SCOPED_TRACE(attempt);
            EXPECT_FALSE(RunTransfer());
            EXPECT_EQ(Count(AllUp(), "ACK\r\n"), 2);
            EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"f1", "f2"}));
            EXPECT_EQ(testenv::ListFiles(sim.Folder() + "/mail/anna"), (std::vector<std::string>{"f3", "f4"}));
            EXPECT_NE(linktest::AppLog().find("Not enough disk space for the received mail: it needs 8"),
                      std::string::npos)
                << linktest::AppLog();
            EXPECT_FALSE(fs::exists(Data() + "/Refused"));
            // Nothing of the stopped window stays.
            EXPECT_TRUE(fs::is_empty(Data() + "/tmp/received/anna"));
            EXPECT_FALSE(fs::exists(Data() + "/tmp/received/.anna.stage"));
        }
    }
    roomtest::PretendFree room(Data(), transferlimits::kDiskReserveBytes + (100 << 20));
    EXPECT_TRUE(RunTransfer()) << linktest::AppLog();
    EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"f1", "f2", "f3", "f4"}));
}

// A window whose files as listed would not fit above the reserve is not
// fetched at all.
TEST_F(MailTransfer, WindowListedOverTheRoomIsNotFetched)
{
    Waiting("anna", "w1", Mail("To: anna@ship.example", "w1"));
    Start({"--listed-size", "60000000"}, 1, 0);
    roomtest::PretendFree room(Data(), transferlimits::kDiskReserveBytes + (20 << 20));
    EXPECT_FALSE(RunTransfer());
    EXPECT_NE(linktest::AppLog().find("Not enough disk space for the received mail: it needs 60000000 bytes"),
              std::string::npos)
        << linktest::AppLog();
    EXPECT_EQ(linktest::AppLog().find("Receiving w1.bz2"), std::string::npos);
    EXPECT_EQ(Count(AllUp(), "ACK\r\n"), 0);
    EXPECT_TRUE(fs::is_empty(Data() + "/tmp/received/anna"));
}

// Two mails with the same To, Subject and body but another sender are two
// mails; the very same mail listed twice is delivered once, and the copy
// dropped is named in the log.
TEST_F(MailTransfer, OnlyTheSameMailIsDroppedAsACopy)
{
    const std::string body = "To: anna@ship.example\nSubject: same\n\nSame body\n";
    Waiting("anna", "d1", "From: one@far.example\n" + body);
    Waiting("anna", "d2", "From: two@far.example\n" + body);
    Waiting("anna", "d3", "From: one@far.example\n" + body);
    Start({}, 1, 0);
    ASSERT_TRUE(RunTransfer()) << linktest::AppLog();
    std::vector<std::string> senders;
    for (const std::string& f : MailFiles(MailDir("anna")))
        senders.push_back(testenv::ReadText(MailDir("anna") + "/" + f).substr(0, 21));
    std::sort(senders.begin(), senders.end());
    EXPECT_EQ(senders, (std::vector<std::string>{"From: one@far.example", "From: two@far.example"}));
    EXPECT_NE(linktest::AppLog().find("d3 is a copy of a message delivered already: dropped"), std::string::npos)
        << linktest::AppLog();
    EXPECT_TRUE(testenv::ListFiles(sim.Folder() + "/mail/anna").empty());
}

} // namespace
