// The outbox when the program's own folders fail it, for both transfer
// generations, with and without receiving on a second connection: the
// transfer program runs as another user with the same home would, without
// the powers that let root pass file modes, with the damage in place for
// several transfers and then put right. What the gateway-server simulator
// stored is counted by name: nothing twice, everything once in the end; a
// line names what could not be read or removed and why; no transfer
// reports success while mail waits for a local cause, and none is tried
// again for it, and its last line says it failed and what waits; the
// usage log counts each mail once.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/core/startup.h"
#include "dialogs/mail/maillist_core.h"
#include "gatewaysim.h"
#include "killedtransfer.h"
#include "linkfixture.h"
#include "mailrobot/attachmentdecoder.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailservice/localservers.h"
#include "mailservice/sentrecord.h"
#include "support/exfatmount.h"
#include "support/sendaccount.h"
#include "support/testenv.h"
#include "transfer/transferlimits.h"

namespace fs = std::filesystem;
using namespace mailtest;

namespace {

// Starts `sim` for anna with the transfer generation `blockrestart` and the
// upload window `writepipe`, saved; false when it did not start.
bool StartForAnna(gwsim::GatewaySim& sim, bool blockrestart, int writepipe)
{
    if (!linktest::StartForAnna(sim))
        return false;
    CRegistry& r = GetRegistry();
    r.blockrestart = blockrestart;
    r.writepipe = writepipe;
    r.SaveConnection();
    r.SaveMail();
    r.SaveSat();
    return true;
}

enum class Damage {
    kOutboxOfAnotherUser, // the outbox another user's, mode 0755: nothing in it can be removed
    kImmutableMail,       // one mail chattr +i
    kUnreadableFolder,    // a folder of the outbox, holding one mail, mode 000
    kUnreadableMail,      // one mail mode 000
    kTransferFolderAFile, // tmp/transfer a plain file
    kTransferFolderGone,  // tmp/transfer a link to nothing
    kRecordAFolder,       // the record of mail sent but not removed a folder: it cannot be read
    kUsersUnreadable,     // the users file mode 000: whose mail to receive is not known
    kOutboxAside,         // the outbox renamed aside
    kOutboxLinkToNothing, // the outbox a link into a disk not yet mounted
};

struct Row {
    const char* name;
    Damage damage;
    // What a line of a damaged transfer names, and why.
    const char* named;
    const char* why;
    // The mail that cannot go while the damage lasts; the rest goes at once.
    std::set<std::string> waits;
    // What the closing line says waits for the next transfer.
    const char* closing;
    // Whether the send phase goes through.
    bool sent;
};

const std::set<std::string> kAll{"m1.Mail", "m2.Mail", "m3.Mail", "m4.Mail"};

const Row kRows[] = {
    {"OutboxOfAnotherUser", Damage::kOutboxOfAnotherUser, "/OutBox/m3.Mail", "Permission denied", {},
     ": 4 mail(s) sent already, to be removed from the outbox", false},
    {"ImmutableMail", Damage::kImmutableMail, "/OutBox/m2.Mail", "Operation not permitted", {},
     ": 1 mail(s) sent already, to be removed from the outbox", false},
    {"UnreadableFolder", Damage::kUnreadableFolder, "/OutBox/held", "Permission denied", {"m4.Mail"},
     ": the mail in what could not be read of the outbox", false},
    {"UnreadableMail", Damage::kUnreadableMail, "/OutBox/m2.Mail", "Permission denied", {"m2.Mail"},
     ": 1 mail(s) in the outbox", false},
    {"TransferFolderAFile", Damage::kTransferFolderAFile, "the transfer folder ", "/tmp/transfer (Not a directory)",
     kAll,
     ": 4 mail(s) in the outbox", false},
    {"TransferFolderGone", Damage::kTransferFolderGone, "/tmp/transfer/", "No such file or directory", kAll,
     ": 4 mail(s) in the outbox", false},
    {"RecordUnreadable", Damage::kRecordAFolder, "/tmp/transfer/sent.dat", "Is a directory", kAll,
     ": 4 mail(s) in the outbox", false},
    {"UsersUnreadable", Damage::kUsersUnreadable, "/users.ini", "Permission denied", {},
     ": the mail on the server not received", true},
};

struct Param {
    Row row;
    bool blockrestart;
    bool concurrency;
};

std::vector<Param> Params()
{
    std::vector<Param> out;
    for (const Row& row : kRows)
        for (bool block : {true, false})
            for (bool concurrency : {false, true})
                out.push_back({row, block, concurrency});
    return out;
}

void PrintTo(const Param& p, std::ostream* os)
{
    *os << p.row.name << (p.blockrestart ? " block" : " per message") << (p.concurrency ? " concurrent" : "");
}

std::string ParamName(const ::testing::TestParamInfo<Param>& info)
{
    return std::string(info.param.row.name) + (info.param.blockrestart ? "_Block" : "_PerMessage") +
        (info.param.concurrency ? "_Concurrent" : "");
}

using linktest::Count;

// The text of each line of the transfer's log, in order (a line reads
// "CMail[5] 12:00:00 <text>").
std::vector<std::string> Texts(const std::string& log)
{
    std::vector<std::string> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t clock = line.find("] ");
        if (line.starts_with("CMail") && clock != std::string::npos)
            out.push_back(line.substr(line.find(' ', clock + 2) + 1));
    }
    return out;
}

// The mail of `path`, as its "ACK - " line names it.
std::string AckedName(const std::string& text)
{
    const std::string name = fs::path(text.substr(0, text.find(' '))).filename().string();
    return "ACK - " + name;
}

// A failed transfer says so at its end, and what waits; no line of it reads
// as success, and no mail is acknowledged after it is said it could not be
// removed.
void ExpectFailureSaid(const std::string& log, const Row& row)
{
    const std::vector<std::string> texts = Texts(log);
    ASSERT_FALSE(texts.empty()) << log;
    EXPECT_TRUE(texts.back().starts_with("The transfer failed; waiting for the next transfer: ")) << log;
    EXPECT_NE(texts.back().find(row.closing), std::string::npos) << log;
    std::vector<std::string> success{"Mail transaction complete", "Finished."};
    if (!row.sent)
        success.insert(success.end(), {"Done Sending Mail", "No files to send"});
    for (const std::string& words : success)
        EXPECT_EQ(std::count(texts.begin(), texts.end(), words), 0) << words << " in\n" << log;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (!texts[i].starts_with("Could not remove "))
            continue;
        const std::string acked = AckedName(texts[i].substr(std::string("Could not remove ").size()));
        for (size_t k = i + 1; k < texts.size(); ++k)
            EXPECT_FALSE(texts[k].starts_with(acked)) << texts[k] << " after " << texts[i];
    }
}

// Whether a line of the log names `what` with `why`.
bool Names(const std::string& log, const std::string& what, const std::string& why)
{
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(what) != std::string::npos && line.find(why) != std::string::npos)
            return true;
    return false;
}

class OutboxDamage : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the damage takes another owner and chattr";
        SeedConfig();
        GetRegistry().SaveMail();
        sim.AddAccount("anna", "pw-anna");
        sim.AddAccount("Bob", "secret");
        ASSERT_TRUE(sim.Start());
        linktest::LinkSettings s = linktest::SimulatorAnna(sim.Port());
        s.concurrency = GetParam().concurrency;
        linktest::Apply(s);
        CRegistry& r = GetRegistry();
        r.blockrestart = GetParam().blockrestart;
        r.writepipe = 2; // two windows of two
        // A transfer failed for the server's sake would be tried again.
        r.m_DUNInfo.persist = true;
        r.m_DUNInfo.attempts = 2;
        r.m_DUNInfo.secs = 1;
        r.SaveConnection();
        r.SaveMail();
        r.SaveSat();
        for (int i = 1; i <= 4; ++i) {
            const std::string name = "m" + std::to_string(i) + ".Mail";
            mails[name] = testenv::WriteText(OutBox() + "/" + name,
                                             "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                                             "To: far@far.example\nSubject: " +
                                                 name + "\n\n" + linktest::Noise(500 * i, i));
        }
    }

    void TearDown() override { PutRight(); }

    void Inflict()
    {
        const std::string transfer = Data() + "/tmp/transfer";
        switch (GetParam().row.damage) {
        case Damage::kOutboxOfAnotherUser:
            ASSERT_EQ(::chown(OutBox().c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(OutBox().c_str(), 0755), 0);
            break;
        case Damage::kImmutableMail:
            MakeImmutable(mails["m2.Mail"]);
            break;
        case Damage::kUnreadableFolder:
            HoldInFolder();
            break;
        case Damage::kUnreadableMail:
            ASSERT_EQ(::chmod(mails["m2.Mail"].c_str(), 0), 0);
            break;
        case Damage::kTransferFolderAFile:
            fs::remove_all(transfer);
            testenv::WriteText(transfer, "not a folder\n");
            break;
        case Damage::kTransferFolderGone:
            fs::remove_all(transfer);
            fs::create_symlink(Data() + "/tmp/nowhere", transfer);
            break;
        case Damage::kRecordAFolder:
            fs::create_directories(transfer + "/sent.dat");
            break;
        case Damage::kUsersUnreadable:
            ASSERT_EQ(::chmod((Data() + "/users.ini").c_str(), 0), 0);
            break;
        case Damage::kOutboxAside:
            fs::rename(OutBox(), OutBox() + ".aside");
            break;
        case Damage::kOutboxLinkToNothing:
            fs::rename(OutBox(), OutBox() + ".aside");
            fs::create_symlink(Data() + "/unmounted/OutBox", OutBox());
            break;
        }
    }

    // The outbox back where it was, as it was.
    void PutBack()
    {
        std::error_code ec;
        if (!fs::exists(OutBox() + ".aside", ec))
            return;
        if (fs::is_symlink(fs::symlink_status(OutBox(), ec)))
            fs::remove(OutBox(), ec);
        fs::rename(OutBox() + ".aside", OutBox(), ec);
        EXPECT_FALSE(ec) << ec.message();
    }

    void MakeImmutable(const std::string& path)
    {
        if (testenv::Run("chattr +i " + testenv::ShellQuote(path) + " 2>&1").status != 0)
            GTEST_SKIP() << "this file system takes no chattr +i";
        immutable.push_back(path);
    }

    // m4 into a folder of its own, named so that the listing meets the
    // folder before some of the other mail; then the folder unreadable.
    void HoldInFolder()
    {
        for (int k = 0; k < 50; ++k) {
            const std::string folder = OutBox() + "/held" + std::to_string(k);
            fs::create_directory(folder);
            fs::rename(mails["m4.Mail"], folder + "/m4.Mail");
            mails["m4.Mail"] = folder + "/m4.Mail";
            heldFolder = folder;
            bool met = false, after = false;
            for (const auto& e : fs::directory_iterator(OutBox())) {
                met = met || e.path() == folder;
                after = after || (met && e.path().string().ends_with(".Mail"));
            }
            if (after)
                break;
            fs::rename(mails["m4.Mail"], OutBox() + "/m4.Mail");
            mails["m4.Mail"] = OutBox() + "/m4.Mail";
            fs::remove(folder);
        }
        ASSERT_EQ(::chmod(heldFolder.c_str(), 0), 0);
    }

    void PutRight()
    {
        PutBack();
        std::error_code ec;
        ::chown(OutBox().c_str(), 0, 0);
        ::chmod(OutBox().c_str(), 0755);
        for (const std::string& path : immutable)
            testenv::Run("chattr -i " + testenv::ShellQuote(path) + " 2>/dev/null");
        immutable.clear();
        if (fs::exists(mails["m2.Mail"], ec))
            ::chmod(mails["m2.Mail"].c_str(), 0644);
        if (!heldFolder.empty())
            ::chmod(heldFolder.c_str(), 0755);
        const std::string transfer = Data() + "/tmp/transfer";
        if (!fs::is_directory(fs::symlink_status(transfer, ec)))
            fs::remove(transfer, ec);
        if (fs::is_directory(transfer + "/sent.dat", ec))
            fs::remove(transfer + "/sent.dat", ec);
        if (fs::exists(Data() + "/users.ini", ec))
            ::chmod((Data() + "/users.ini").c_str(), 0644);
    }

    // One run of the transfer program without the powers that pass file
    // modes; its result events, and its log (each run begins the log anew).
    struct Run {
        testenv::RunResult result;
        std::string log;
    };
    Run Transfer(const std::string& switches = "")
    {
        Run run;
        run.result = testenv::Run("setpriv --inh-caps=-dac_override,-dac_read_search,-fowner "
                                  "--bounding-set=-dac_override,-dac_read_search,-fowner " +
                                  std::string(PELMO_BINARY_DIR) + "/tests/transfer_run " + switches);
        run.log = linktest::AppLog();
        return run;
    }

    // How often the server took each mail, by name.
    std::map<std::string, int> Stored() const
    {
        std::map<std::string, int> out;
        std::istringstream in(testenv::ReadText(sim.Folder() + "/stored"));
        for (std::string account, name, bytes; in >> account >> name >> bytes;) {
            ++out[name];
            // Byte for byte the mail of that name.
            EXPECT_EQ(bytes, std::to_string(fs::file_size(Data() + "/sent-copies/" + name))) << name;
        }
        return out;
    }

    // A copy of each mail as it was written, to check the bytes stored.
    void KeepCopies()
    {
        fs::create_directories(Data() + "/sent-copies");
        for (const auto& [name, path] : mails)
            fs::copy_file(path, Data() + "/sent-copies/" + name);
    }

    std::map<std::string, std::string> mails; // name -> path
    std::string heldFolder;
    std::vector<std::string> immutable;
    gwsim::GatewaySim sim{Data() + "/sim"};
};

TEST_P(OutboxDamage, NothingSentTwiceNothingHeldWithoutAWordNoSuccessWhileMailWaits)
{
    KeepCopies();
    Inflict();
    if (IsSkipped())
        return;
    const Row& row = GetParam().row;
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("damaged transfer " + std::to_string(i));
        const Run run = Transfer();
        // A failure, not tried again on the link.
        EXPECT_EQ(run.result.out, "70106\n") << run.log;
        EXPECT_EQ(Count(run.log, "Attempt 1 of 2"), 1) << run.log;
        EXPECT_EQ(Count(run.log, "Attempt 2 of 2"), 0) << run.log;
        // A line names what waits, and why; the last says it failed.
        EXPECT_TRUE(Names(run.log, row.named, row.why)) << run.log;
        ExpectFailureSaid(run.log, row);
        std::set<std::string> gone;
        for (const auto& [name, times] : Stored()) {
            EXPECT_EQ(times, 1) << name << " stored again:\n" << run.log;
            gone.insert(name);
        }
        std::set<std::string> expected;
        std::set_difference(kAll.begin(), kAll.end(), row.waits.begin(), row.waits.end(),
                            std::inserter(expected, expected.end()));
        EXPECT_EQ(gone, expected) << run.log;
    }
    // Every mail that went was counted once.
    int went = 0;
    for (const auto& entry : Stored())
        went += entry.second;
    EXPECT_EQ(killtest::UsageLines("Send"), went);

    PutRight();
    const Run run = Transfer();
    EXPECT_EQ(run.result.out, "70102\n") << run.log;
    // A transfer that went well ends as it always did.
    const std::vector<std::string> texts = Texts(run.log);
    ASSERT_GE(texts.size(), 2u) << run.log;
    EXPECT_EQ(texts[texts.size() - 2], "Mail transaction complete") << run.log;
    EXPECT_EQ(texts.back(), "Finished.") << run.log;
    const std::map<std::string, int> expected{{"m1.Mail", 1}, {"m2.Mail", 1}, {"m3.Mail", 1}, {"m4.Mail", 1}};
    EXPECT_EQ(Stored(), expected) << run.log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty());
    EXPECT_EQ(killtest::UsageLines("Send"), 4);
}

INSTANTIATE_TEST_SUITE_P(Damages, OutboxDamage, ::testing::ValuesIn(Params()), ParamName);

// The outbox away for one transfer (renamed aside, or a link into a disk not
// yet mounted) while the record of sent mail remembers the mail the server
// took but the program could not remove (the outbox another user's): that
// transfer fails, naming the outbox, and forgets nothing; once the outbox
// is back, none of it goes again.
using OutboxAway = OutboxDamage;

TEST_P(OutboxAway, FailsNamingItForgetsNothingAndNothingGoesTwice)
{
    KeepCopies();
    const Row& row = GetParam().row;
    const std::map<std::string, int> once{{"m1.Mail", 1}, {"m2.Mail", 1}, {"m3.Mail", 1}, {"m4.Mail", 1}};
    ASSERT_EQ(::chown(OutBox().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(OutBox().c_str(), 0755), 0);
    Run run = Transfer();
    EXPECT_EQ(run.result.out, "70106\n") << run.log;
    EXPECT_EQ(Stored(), once) << run.log;

    Inflict();
    run = Transfer();
    EXPECT_EQ(run.result.out, "70106\n") << run.log;
    EXPECT_TRUE(Names(run.log, row.named, row.why)) << run.log;
    ExpectFailureSaid(run.log, row);
    EXPECT_EQ(Stored(), once) << run.log;

    PutBack();
    run = Transfer();
    EXPECT_EQ(run.result.out, "70106\n") << run.log;
    EXPECT_EQ(Stored(), once) << run.log;

    PutRight();
    run = Transfer();
    EXPECT_EQ(run.result.out, "70102\n") << run.log;
    EXPECT_EQ(Stored(), once) << run.log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty());
    EXPECT_EQ(killtest::UsageLines("Send"), 4);
}

const Row kAway[] = {
    {"OutboxAside", Damage::kOutboxAside, "/OutBox", "No such file or directory", kAll,
     ": the mail in what could not be read of the outbox", false},
    {"OutboxLinkToNothing", Damage::kOutboxLinkToNothing, "/OutBox", "No such file or directory", kAll,
     ": the mail in what could not be read of the outbox", false},
};

INSTANTIATE_TEST_SUITE_P(Away, OutboxAway,
                         ::testing::Values(Param{kAway[0], true, false}, Param{kAway[0], false, false},
                                           Param{kAway[1], true, false}, Param{kAway[1], false, false}),
                         ParamName);

// As above, with the outbox folder looked for while the outbox is away: by
// the program's start, which fills the data folder in from its seed, or by
// the mail list dialog showing the outbox (its first choice). Neither makes
// an outbox while the record of sent mail remembers mail in it. The
// transfer fails naming the outbox and forgets nothing; once the outbox is
// back, none of it goes again.
class OutboxAwayLookedFor : public OutboxDamage {
protected:
    void AwayWhile(const std::function<void()>& lookFor)
    {
        KeepCopies();
        const Row& row = GetParam().row;
        const std::map<std::string, int> once{{"m1.Mail", 1}, {"m2.Mail", 1}, {"m3.Mail", 1}, {"m4.Mail", 1}};
        ASSERT_EQ(::chown(OutBox().c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(OutBox().c_str(), 0755), 0);
        Run run = Transfer();
        EXPECT_EQ(run.result.out, "70106\n") << run.log;
        EXPECT_EQ(Stored(), once) << run.log;

        Inflict();
        lookFor();
        EXPECT_FALSE(fs::exists(OutBox()));
        run = Transfer();
        EXPECT_EQ(run.result.out, "70106\n") << run.log;
        EXPECT_TRUE(Names(run.log, row.named, row.why)) << run.log;
        ExpectFailureSaid(run.log, row);
        EXPECT_EQ(Stored(), once) << run.log;

        // Put back over what may have been made there.
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(OutBox(), ec)))
            fs::remove_all(OutBox(), ec);
        PutRight();
        run = Transfer();
        EXPECT_EQ(run.result.out, "70102\n") << run.log;
        EXPECT_EQ(Stored(), once) << run.log;
        EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty());
        EXPECT_EQ(killtest::UsageLines("Send"), 4);
    }
};

TEST_P(OutboxAwayLookedFor, ByTheStartIsNotMadeAnewAndNothingGoesTwice)
{
    AwayWhile([this] {
        PrepareDataFolder(wxString::FromUTF8(Data()), wxString::FromUTF8(std::string(PELMO_SOURCE_DIR) + "/resources"));
    });
}

TEST_P(OutboxAwayLookedFor, ByTheMailListIsNotMadeAnewAndNothingGoesTwice)
{
    AwayWhile([this] {
        EXPECT_EQ(maillist::ShownFolder(wxString::FromUTF8(Data()), "OutBox", true).utf8_string(), OutBox());
    });
}

INSTANTIATE_TEST_SUITE_P(Away, OutboxAwayLookedFor,
                         ::testing::Values(Param{kAway[0], true, false}, Param{kAway[0], false, false}), ParamName);

// Mail the outgoing filter refuses for its size but cannot remove after its
// notice went (the outbox another user's, or the mail immutable): noticed
// once over several transfers, never sent, named with why in each; nothing
// of it stays remembered once it could be removed, or was removed by hand.
using RefusedMail = OutboxDamage;

TEST_P(RefusedMail, NoticedOnceNeverSentNamedAndForgottenOnceGone)
{
    // Under 1 KB m1 alone passes.
    GetRegistry().m_FilterInfo.outcutoffsize = "1";
    GetRegistry().SaveMailFilter();
    KeepCopies();
    Inflict();
    if (IsSkipped())
        return;
    const Row& row = GetParam().row;
    const std::vector<std::string> noticed{"Rejected - m2.Mail", "Rejected - m3.Mail", "Rejected - m4.Mail"};
    const std::map<std::string, int> stored{{"m1.Mail", 1}};
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("damaged transfer " + std::to_string(i));
        const Run run = Transfer();
        EXPECT_EQ(run.result.out, "70106\n") << run.log;
        EXPECT_TRUE(Names(run.log, row.named, row.why)) << run.log;
        EXPECT_EQ(killtest::Subjects("anna"), noticed) << run.log;
        EXPECT_EQ(Stored(), stored) << run.log;
    }
    PutRight();
    // One of them removed by hand, the others left to the transfer.
    std::error_code ec;
    fs::remove(mails["m3.Mail"], ec);
    const Run run = Transfer();
    EXPECT_EQ(run.result.out, "70102\n") << run.log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty());
    EXPECT_EQ(killtest::Subjects("anna"), noticed) << run.log;
    EXPECT_EQ(Stored(), stored) << run.log;
    // What was removed here is forgotten; one removed by hand while it was
    // remembered is not seen, and stays until it is seen or its time is
    // past.
    const std::string record = testenv::ReadText(Data() + "/tmp/transfer/sent.dat");
    const int remembered = std::string(row.named).ends_with("/m3.Mail") ? 1 : 0;
    EXPECT_EQ(Count(record, "\n"), remembered) << record;
    EXPECT_EQ(Count(record, " " + mails["m3.Mail"] + "\n"), remembered) << record;
}

INSTANTIATE_TEST_SUITE_P(Damages, RefusedMail,
                         ::testing::Values(Param{kRows[0], true, false}, Param{kRows[0], false, false},
                                           Param{kRows[1], true, false}, Param{kRows[1], false, false}),
                         ParamName);

// A folder inside the outbox away for one transfer (renamed aside) while
// the record of sent mail remembers a mail in it that the server took but
// the program could not remove (the folder another user's): once the folder
// is back, that mail does not go again.
using OutboxFolderAway = OutboxDamage;

TEST_P(OutboxFolderAway, ItsTakenMailDoesNotGoAgainOnceBack)
{
    const std::string sub = OutBox() + "/sub";
    fs::create_directories(sub);
    mails["m5.Mail"] = testenv::WriteText(sub + "/m5.Mail", "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                                                            "To: far@far.example\nSubject: m5\n\n" +
                                                                linktest::Noise(700, 5));
    KeepCopies();
    ASSERT_EQ(::chown(sub.c_str(), 65534, 65534), 0);
    const std::map<std::string, int> once{{"m1.Mail", 1}, {"m2.Mail", 1}, {"m3.Mail", 1}, {"m4.Mail", 1}, {"m5.Mail", 1}};
    Run run = Transfer();
    EXPECT_EQ(Stored(), once) << run.log;
    ASSERT_TRUE(fs::exists(mails["m5.Mail"])) << run.log;

    fs::rename(sub, Data() + "/sub.aside");
    run = Transfer();
    EXPECT_EQ(Stored(), once) << run.log;

    fs::rename(Data() + "/sub.aside", sub);
    run = Transfer();
    EXPECT_EQ(Stored(), once) << run.log;
    ASSERT_EQ(::chown(sub.c_str(), 0, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(Damages, OutboxFolderAway,
                         ::testing::Values(Param{kRows[0], true, false}, Param{kRows[0], false, false}), ParamName);

// The files of an outbound file-transfer account go with the block upload
// and are removed as the mail is once the server took them.
using FileToTransfer = OutboxDamage;

TEST_P(FileToTransfer, OneTheServerTookButCannotRemoveIsNotSentAgain)
{
    const std::string folder = Data() + "/xfer-out";
    const std::string file = testenv::WriteText(folder + "/report.txt", "report bytes\n");
    {
        CFileTransferAccounts ft;
        ASSERT_TRUE(ft.Add(testenv::SendAccount(folder, "reports", "*", "Daily report")));
        ASSERT_TRUE(ft.Save());
    }
    mails["report.txt"] = file;
    KeepCopies();
    MakeImmutable(file);
    if (IsSkipped())
        return;
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("damaged transfer " + std::to_string(i));
        const Run run = Transfer();
        EXPECT_EQ(run.result.out, "70106\n") << run.log;
        EXPECT_TRUE(Names(run.log, file, "Operation not permitted")) << run.log;
        EXPECT_EQ(Stored()["report.txt"], 1) << run.log;
    }
    PutRight();
    const Run run = Transfer();
    EXPECT_EQ(run.result.out, "70102\n") << run.log;
    EXPECT_EQ(Stored()["report.txt"], 1) << run.log;
    EXPECT_TRUE(killtest::FilesUnder(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(Block, FileToTransfer, ::testing::Values(Param{kRows[1], true, false}), ParamName);

// A mail the server took that stays in the outbox (it cannot be removed)
// is seen at every transfer: its entry in the record of sent mail is kept
// as long as it is seen, not only for the weeks kept for a file away. The
// entry is written as noted nearly that long ago; transfers after those
// weeks have run out still do not send it again.
using StaysPastTheKeep = OutboxDamage;

TEST_P(StaysPastTheKeep, IsNotSentAgain)
{
    KeepCopies();
    Inflict();
    if (IsSkipped())
        return;
    const Run first = Transfer();
    ASSERT_EQ(Stored(), (std::map<std::string, int>{{"m1.Mail", 1}, {"m2.Mail", 1}, {"m3.Mail", 1}, {"m4.Mail", 1}}))
        << first.log;
    const std::string record = Data() + "/tmp/transfer/sent.dat";
    std::string text = testenv::ReadText(record);
    const size_t at = text.find('@'), blank = text.find(' ');
    ASSERT_TRUE(at != std::string::npos && blank > at) << text;
    const std::int64_t nearlyOut = static_cast<std::int64_t>(::time(nullptr)) - CSentRecord::kKeepSeconds + 2;
    testenv::WriteText(record, text.replace(at + 1, blank - at - 1, std::to_string(nearlyOut)));
    for (int i = 1; i <= 2; ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i) + " while it stays");
        const Run run = Transfer();
        EXPECT_TRUE(Names(run.log, mails["m2.Mail"], "Operation not permitted")) << run.log;
        EXPECT_EQ(Stored()["m2.Mail"], 1) << run.log;
        ::sleep(3); // past the weeks the entry was written with
    }
    PutRight();
    const Run run = Transfer();
    EXPECT_EQ(Stored(), (std::map<std::string, int>{{"m1.Mail", 1}, {"m2.Mail", 1}, {"m3.Mail", 1}, {"m4.Mail", 1}}))
        << run.log;
    EXPECT_FALSE(fs::exists(mails["m2.Mail"]));
    EXPECT_FALSE(fs::exists(record)) << testenv::ReadText(record);
}

INSTANTIATE_TEST_SUITE_P(Block, StaysPastTheKeep, ::testing::Values(Param{kRows[1], true, false}), ParamName);

// A receiving account's folder inside a sending account's folder, where a
// decoding of received mail was broken off (a kill) after the decoder
// placed its file: the decoder's staging stays in the receiving folder
// until that mail is settled. The next upload sends the folder's files
// once each, and nothing of the staging.
using DecoderStaging = OutboxDamage;

TEST_P(DecoderStaging, NothingOfItIsSent)
{
    const std::string sending = Data() + "/xfer-out", received = sending + "/in";
    mails["report.txt"] = testenv::WriteText(sending + "/report.txt", "report bytes\n");
    fs::create_directories(received);
    const std::string mail = Data() + "/photo.eml";
    const std::string photo = testenv::WriteText(Data() + "/photo.bin", linktest::Noise(30000, 7));
    ASSERT_EQ(testenv::Python("mailrobot/build_mail.py", {mail, "photo.bin", photo}).status, 0);
    const std::string staging = CAttachmentDecoder::StagingName("message key\ncrew+photos");
    wxString message;
    std::vector<wxString> names;
    ASSERT_TRUE(CAttachmentDecoder::DecodeStaged(wxString::FromUTF8(mail), wxString::FromUTF8(received), staging,
                                                 message, names))
        << message;
    ASSERT_TRUE(fs::is_directory(received + "/" + staging));
    mails["photo.bin"] = received + "/photo.bin";
    {
        CFileTransferAccounts ft;
        ASSERT_TRUE(ft.Add(testenv::SendAccount(sending, "reports", "*", "Daily report")));
        ASSERT_TRUE(ft.Save());
    }
    KeepCopies();
    const Run run = Transfer();
    EXPECT_EQ(run.result.out, "70102\n") << run.log;
    const std::map<std::string, int> once{{"m1.Mail", 1}, {"m2.Mail", 1},    {"m3.Mail", 1},
                                          {"m4.Mail", 1}, {"report.txt", 1}, {"photo.bin", 1}};
    EXPECT_EQ(Stored(), once) << run.log;
}

INSTANTIATE_TEST_SUITE_P(Block, DecoderStaging, ::testing::Values(Param{kRows[1], true, false}), ParamName);

// Another user leaves links in a sending folder that others write into (a
// crew drop folder), and links in the outbox: one to the owner's settings,
// one to a folder of the owner's. The server takes the regular files of
// the folders only, never what a link points to; each link stays, named in
// the log, and what it points to is untouched. The per-message generation
// sends the outbox alone.
using LinkLeftAlone = OutboxDamage;

TEST_P(LinkLeftAlone, OnlyTheRegularFilesGo)
{
    const bool block = GetParam().blockrestart;
    const std::string secret = "scramblekey=the owner's secret\n";
    const std::string settings = testenv::WriteText(Data() + "/owner/.Dunvay", secret);
    const std::string ownFolder = Data() + "/owner/folder";
    testenv::WriteText(ownFolder + "/inside.txt", secret);
    testenv::WriteText(ownFolder + "/inside.Mail", secret);
    const std::string sending = Data() + "/xfer-out";
    mails["report.txt"] = testenv::WriteText(sending + "/report.txt", "report bytes\n");
    const std::vector<std::pair<std::string, std::string>> links = {
        {sending + "/notes.txt", settings},
        {sending + "/drop", ownFolder},
        {OutBox() + "/m5.Mail", settings},
        {OutBox() + "/held", ownFolder},
    };
    for (const auto& [link, target] : links)
        fs::create_symlink(target, link);
    {
        CFileTransferAccounts ft;
        ASSERT_TRUE(ft.Add(testenv::SendAccount(sending, "reports", "*", "Daily report")));
        ASSERT_TRUE(ft.Save());
    }
    KeepCopies();
    const Run run = Transfer();
    EXPECT_EQ(run.result.out, "70102\n") << run.log;
    std::map<std::string, int> once{{"m1.Mail", 1}, {"m2.Mail", 1}, {"m3.Mail", 1}, {"m4.Mail", 1}};
    if (block)
        once["report.txt"] = 1;
    const std::map<std::string, int> stored = sim.StoredTimes(); // by name, whatever the bytes
    ASSERT_EQ(stored, once) << run.log;
    EXPECT_EQ(Stored(), once);
    for (const auto& e : fs::recursive_directory_iterator(sim.Folder())) {
        if (e.is_regular_file()) {
            EXPECT_EQ(testenv::ReadText(e.path().string()).find("the owner's secret"), std::string::npos) << e.path();
        }
    }
    for (const auto& [link, target] : links) {
        SCOPED_TRACE(link);
        ASSERT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(fs::read_symlink(link).string(), target);
        if (block || link.starts_with(OutBox())) {
            EXPECT_TRUE(Names(run.log, link, "is a symbolic link; it is left alone and not sent")) << run.log;
        }
    }
    EXPECT_EQ(testenv::ReadText(settings), secret);
    EXPECT_EQ(testenv::ReadText(ownFolder + "/inside.txt"), secret);
    EXPECT_EQ(testenv::ReadText(ownFolder + "/inside.Mail"), secret);
}

// A mail swapped for a link while the server took it, a link to a file
// of the owner's with the very bytes that went: the link is neither read
// nor removed after the server's "ACK", and it is named; the next
// transfer leaves it alone too, and nothing goes twice.
TEST_P(LinkLeftAlone, ALinkPutInPlaceOfWhatWentIsNotRemoved)
{
    const std::string mail = mails["m1.Mail"];
    const std::string owners = Data() + "/owner/m1.Mail";
    fs::create_directories(Data() + "/owner");
    fs::copy_file(mail, owners);
    KeepCopies();
    const std::string step = GetParam().blockrestart ? "upload-sent" : "upload-window-sent";
    Run run = Transfer("--link-at " + step + " " + testenv::ShellQuote(mail) + " " + testenv::ShellQuote(owners));
    EXPECT_EQ(run.result.out, "70102\n") << run.log;
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(mail))) << run.log;
    EXPECT_EQ(fs::read_symlink(mail).string(), owners);
    EXPECT_TRUE(Names(run.log, mail, "is a symbolic link now, not the file that went; it is left alone")) << run.log;
    run = Transfer();
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(mail))) << run.log;
    EXPECT_TRUE(Names(run.log, mail, "is a symbolic link; it is left alone and not sent")) << run.log;
    EXPECT_EQ(testenv::ReadText(owners), testenv::ReadText(Data() + "/sent-copies/m1.Mail"));
    const std::map<std::string, int> once{{"m1.Mail", 1}, {"m2.Mail", 1}, {"m3.Mail", 1}, {"m4.Mail", 1}};
    EXPECT_EQ(Stored(), once) << run.log;
}

// Another user's folder inside a sending folder, swapped for a link to a
// folder of the owner's that holds a file of the same name once the
// transfer listed it: the owner's file is not read through it, neither
// into the batch nor into the archive, nothing of it reaches the server,
// the file is named, and it is untouched.
TEST_P(LinkLeftAlone, AFolderSwappedForALinkAfterTheListingLeadsNowhere)
{
    if (!GetParam().blockrestart)
        GTEST_SKIP() << "the files of a sending folder go only with block restart";
    const std::string secret = "scramblekey=the owner's secret\n";
    const std::string owner = Data() + "/owner";
    testenv::WriteText(owner + "/.Dunvay", secret);
    const std::string sending = Data() + "/xfer-out";
    mails["report.txt"] = testenv::WriteText(sending + "/report.txt", "report bytes\n");
    const std::string crew = sending + "/crew";
    testenv::WriteText(crew + "/.Dunvay", "crew notes\n");
    const std::string archive = Data() + "/archive";
    fs::create_directories(archive);
    {
        CFileTransferAccounts ft;
        t_CFileTransferInfo info = testenv::SendAccount(sending, "reports", "*", "Daily report");
        info.Archive = true;
        info.ArchivePath = wxString::FromUTF8(archive);
        ASSERT_TRUE(ft.Add(info));
        ASSERT_TRUE(ft.Save());
    }
    KeepCopies();
    const Run run = Transfer("--aside-at files-listed " + testenv::ShellQuote(crew) + " --link-at files-listed " +
                             testenv::ShellQuote(crew) + " " + testenv::ShellQuote(owner));
    EXPECT_EQ(run.result.out, "70102\n") << run.log;
    ASSERT_TRUE(fs::is_symlink(fs::symlink_status(crew))) << run.log;
    for (const std::string& folder : {sim.Folder(), archive}) {
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            if (e.is_regular_file()) {
                EXPECT_EQ(testenv::ReadText(e.path().string()).find("the owner's secret"), std::string::npos)
                    << e.path();
            }
        }
    }
    EXPECT_EQ(testenv::ListFiles(archive), std::vector<std::string>{"report.txt"});
    const std::map<std::string, int> once{
        {"m1.Mail", 1}, {"m2.Mail", 1}, {"m3.Mail", 1}, {"m4.Mail", 1}, {"report.txt", 1}};
    EXPECT_EQ(Stored(), once) << run.log;
    EXPECT_TRUE(Names(run.log, crew + "/.Dunvay",
                      "lies in a folder that is a symbolic link now; it is left alone and not sent"))
        << run.log;
    EXPECT_EQ(testenv::ReadText(owner + "/.Dunvay"), secret);
    EXPECT_EQ(testenv::ReadText(crew + ".aside/.Dunvay"), "crew notes\n");
}

// No damage is inflicted: the row only names the case.
const Row kLinks{"Links", Damage::kImmutableMail, "", "", {}, "", true};

INSTANTIATE_TEST_SUITE_P(Links, LinkLeftAlone,
                         ::testing::Values(Param{kLinks, true, false}, Param{kLinks, false, false}), ParamName);

} // namespace

namespace {

// What the server took and how its folder is away while the upload's
// "ACK" is awaited.
enum class TakenFrom { kOutbox, kSendingFolder };
enum class AwayHow {
    kPulled, // the disk pulled: the file system mounted on the folder unmounted
    kAside,  // the folder renamed aside
};

struct AwayAtAck {
    const char* name;
    bool blockrestart;
    TakenFrom from;
    AwayHow how;
};

void PrintTo(const AwayAtAck& c, std::ostream* os) { *os << c.name; }

// The folder a file the server took was in is away while the upload's
// "ACK" is awaited: the transfer ends well, each file it took is named and
// remembered as sent; with the folder back, none of it goes again and it
// is removed.
class TakenWhileAway : public ::testing::TestWithParam<AwayAtAck> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the disk is a bind mount";
        SeedConfig();
        ASSERT_TRUE(StartForAnna(sim, GetParam().blockrestart, 2)); // two windows of two
        fs::create_directories(OutBox());
        for (int i = 1; i <= 4; ++i) {
            const std::string name = "m" + std::to_string(i) + ".Mail";
            files[name] = testenv::WriteText(OutBox() + "/" + name,
                                             "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                                             "To: far@far.example\nSubject: " +
                                                 name + "\n\n" + linktest::Noise(400 * i, i));
        }
        if (GetParam().from == TakenFrom::kSendingFolder) {
            const std::string sending = Data() + "/xfer-out";
            for (const char* name : {"report.txt", "log.txt"})
                files[name] = testenv::WriteText(sending + "/" + name, std::string(name) + " bytes\n");
            CFileTransferAccounts ft;
            ASSERT_TRUE(ft.Add(testenv::SendAccount(sending, "reports", "*", "Daily report")));
            ASSERT_TRUE(ft.Save());
        }
        awayFolder = GetParam().from == TakenFrom::kOutbox ? OutBox() : Data() + "/xfer-out";
        for (const auto& [name, path] : files)
            if (path.starts_with(awayFolder + "/"))
                away.insert(name);
        if (GetParam().how == AwayHow::kPulled)
            MountDisk();
    }

    void TearDown() override
    {
        if (mounted)
            testenv::Run("umount -l " + testenv::ShellQuote(awayFolder) + " 2>/dev/null");
    }

    // The folder's files onto a "disk" of their own, mounted on the folder.
    void MountDisk()
    {
        disk = Data() + "/disk";
        fs::rename(awayFolder, disk);
        fs::create_directory(awayFolder);
        if (testenv::Run("mount --bind " + testenv::ShellQuote(disk) + " " + testenv::ShellQuote(awayFolder) + " 2>&1")
                .status != 0)
            GTEST_SKIP() << "this machine takes no bind mount";
        mounted = true;
    }

    // The folder back where it was, as it was.
    void PutBack()
    {
        if (GetParam().how == AwayHow::kPulled) {
            ASSERT_FALSE(mounted);
            ASSERT_EQ(testenv::Run("mount --bind " + testenv::ShellQuote(disk) + " " + testenv::ShellQuote(awayFolder))
                          .status,
                      0);
            mounted = true;
        } else {
            fs::rename(awayFolder + ".aside", awayFolder);
        }
    }

    testenv::RunResult Transfer(const std::string& options = "")
    {
        return testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run " + options);
    }

    // How often the server took each file, by name.
    std::map<std::string, int> Stored() const { return sim.StoredTimes(); }

    std::map<std::string, std::string> files; // name -> path
    std::set<std::string> away;               // the names in the folder away
    std::string awayFolder, disk;
    bool mounted = false;
    gwsim::GatewaySim sim{Data() + "/sim"};
};

TEST_P(TakenWhileAway, EachIsRememberedNamedAndStoredOnce)
{
    const AwayAtAck& c = GetParam();
    const std::string step = c.blockrestart ? "upload-sent" : "upload-window-sent";
    const std::string how = c.how == AwayHow::kPulled ? "--unmount-at " : "--aside-at ";
    testenv::RunResult result = Transfer(how + step + " " + testenv::ShellQuote(awayFolder));
    if (c.how == AwayHow::kPulled)
        mounted = false;
    std::string log = linktest::AppLog();
    std::map<std::string, int> once;
    for (const auto& entry : files)
        once[entry.first] = 1;
    EXPECT_EQ(Stored(), once) << log;
    // Nothing waits: it ends well, and names each file it could not remove.
    EXPECT_EQ(result.out, "70102\n") << log;
    const std::string record = testenv::ReadText(Data() + "/tmp/transfer/sent.dat");
    for (const std::string& name : away) {
        EXPECT_TRUE(Names(log, files[name], "No such file or directory")) << name << " unnamed:\n" << log;
        EXPECT_NE(record.find(" " + files[name] + "\n"), std::string::npos) << name << " not in\n" << record;
    }

    PutBack();
    result = Transfer();
    log = linktest::AppLog();
    EXPECT_EQ(result.out, "70102\n") << log;
    EXPECT_EQ(Stored(), once) << log;
    for (const std::string& name : away)
        EXPECT_FALSE(fs::exists(files[name])) << name << ":\n" << log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty()) << log;
    EXPECT_FALSE(fs::exists(Data() + "/tmp/transfer/sent.dat")) << log;
}

// Per message the sending folders' files do not go.
INSTANTIATE_TEST_SUITE_P(
    AtTheAck, TakenWhileAway,
    ::testing::Values(AwayAtAck{"BlockOutboxPulled", true, TakenFrom::kOutbox, AwayHow::kPulled},
                      AwayAtAck{"BlockOutboxAside", true, TakenFrom::kOutbox, AwayHow::kAside},
                      AwayAtAck{"PerMessageOutboxPulled", false, TakenFrom::kOutbox, AwayHow::kPulled},
                      AwayAtAck{"PerMessageOutboxAside", false, TakenFrom::kOutbox, AwayHow::kAside},
                      AwayAtAck{"BlockSendingFolderPulled", true, TakenFrom::kSendingFolder, AwayHow::kPulled},
                      AwayAtAck{"BlockSendingFolderAside", true, TakenFrom::kSendingFolder, AwayHow::kAside}),
    [](const ::testing::TestParamInfo<AwayAtAck>& info) { return std::string(info.param.name); });

// The stick pulled at the "ACK" stays out for three transfers: each lists
// the empty folder where it was mounted, ends well and forgets nothing of
// what went; with the stick back, none of it goes again, and it is removed.
using OutForThreeTransfers = TakenWhileAway;

TEST_P(OutForThreeTransfers, EachIsStoredOnce)
{
    const AwayAtAck& c = GetParam();
    const std::string step = c.blockrestart ? "upload-sent" : "upload-window-sent";
    testenv::RunResult result = Transfer("--unmount-at " + step + " " + testenv::ShellQuote(awayFolder));
    mounted = false;
    std::map<std::string, int> once;
    for (const auto& entry : files)
        once[entry.first] = 1;
    EXPECT_EQ(Stored(), once) << linktest::AppLog();
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE("transfer " + std::to_string(i) + " while the stick is out");
        result = Transfer();
        const std::string log = linktest::AppLog();
        EXPECT_EQ(result.out, "70102\n") << log;
        EXPECT_EQ(Stored(), once) << log;
        const std::string record = testenv::ReadText(Data() + "/tmp/transfer/sent.dat");
        for (const std::string& name : away)
            EXPECT_NE(record.find(" " + files[name] + "\n"), std::string::npos) << name << " not in\n" << record;
    }

    PutBack();
    result = Transfer();
    const std::string log = linktest::AppLog();
    EXPECT_EQ(result.out, "70102\n") << log;
    EXPECT_EQ(Stored(), once) << log;
    for (const std::string& name : away)
        EXPECT_FALSE(fs::exists(files[name])) << name << ":\n" << log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty()) << log;
    EXPECT_FALSE(fs::exists(Data() + "/tmp/transfer/sent.dat")) << log;
}

INSTANTIATE_TEST_SUITE_P(Pulled, OutForThreeTransfers,
                         ::testing::Values(AwayAtAck{"BlockOutbox", true, TakenFrom::kOutbox, AwayHow::kPulled},
                                           AwayAtAck{"PerMessageOutbox", false, TakenFrom::kOutbox, AwayHow::kPulled},
                                           AwayAtAck{"BlockSendingFolder", true, TakenFrom::kSendingFolder,
                                                     AwayHow::kPulled}),
                         [](const ::testing::TestParamInfo<AwayAtAck>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The transfer killed once the server took the upload (per message: once
// the first file of its window was settled, its folder renamed aside when
// the window was sent; in a block: before the "ACK" was read, the folder
// renamed aside after the kill). The next transfer, the folder still away,
// sends nothing twice; with the folder back, none of it goes again, nothing
// is said to be away and nothing stays remembered.
using KilledWhileAway = TakenWhileAway;

TEST_P(KilledWhileAway, EachIsStoredOnce)
{
    const AwayAtAck& c = GetParam();
    const std::string folder = testenv::ShellQuote(awayFolder);
    testenv::RunResult result = Transfer(c.blockrestart ? "--die-at upload-sent"
                                                        : "--aside-at upload-window-sent " + folder +
                                                              " --die-at upload-removed-one");
    EXPECT_EQ(result.out, "") << "not killed:\n" << linktest::AppLog();
    if (c.blockrestart)
        fs::rename(awayFolder, awayFolder + ".aside");
    ASSERT_TRUE(fs::exists(awayFolder + ".aside"));
    result = Transfer();
    std::string log = linktest::AppLog();
    for (const auto& [name, times] : Stored())
        EXPECT_EQ(times, 1) << name << " stored again:\n" << log;

    PutBack();
    result = Transfer();
    log = linktest::AppLog();
    EXPECT_EQ(result.out, "70102\n") << log;
    std::map<std::string, int> once;
    for (const auto& entry : files)
        once[entry.first] = 1;
    EXPECT_EQ(Stored(), once) << log;
    // What this transfer removed itself is not said to be away.
    EXPECT_EQ(Count(log, "was not in its folder"), 0) << log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty()) << log;
    for (const std::string& name : away)
        EXPECT_FALSE(fs::exists(files[name])) << name << ":\n" << log;
    EXPECT_FALSE(fs::exists(Data() + "/tmp/transfer/sent.dat")) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Killed, KilledWhileAway,
    ::testing::Values(AwayAtAck{"BlockOutbox", true, TakenFrom::kOutbox, AwayHow::kAside},
                      AwayAtAck{"PerMessageOutbox", false, TakenFrom::kOutbox, AwayHow::kAside},
                      AwayAtAck{"BlockSendingFolder", true, TakenFrom::kSendingFolder, AwayHow::kAside}),
    [](const ::testing::TestParamInfo<AwayAtAck>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// A file the server takes, renamed or moved by the user while its upload
// runs: what is renamed, and when.
enum class Renamed {
    kOutboxMail,       // m2.Mail to m2-old.Mail in the outbox
    kSendingFile,      // report.txt to report-old.txt in the sending folder
    kSendingSubFolder, // the sending folder's sub-folder trip to trip-old
};
enum class RenamedWhen { kBeforeAck, kAfterAck };
enum class RenamedWhere {
    kWithin,     // within its folder
    kOutAndBack, // out of its folder (on the same disk), and back under the
                 // new name after the transfer
    kSavedOver,  // not renamed: saved unchanged, as an editor or a sync tool
                 // does (a new file with the same bytes renamed over it)
};

struct RenamedRow {
    std::string name;
    bool blockrestart;
    Renamed what;
    RenamedWhen when;
    RenamedWhere where;
};

void PrintTo(const RenamedRow& r, std::ostream* os) { *os << r.name; }

// A row's name as the name of its test.
std::string RowName(const ::testing::TestParamInfo<RenamedRow>& info) { return info.param.name; }

// The file that went is known by what it is: renamed or moved within its
// folder while its upload runs, before the server's "ACK" or after it, it
// is still the file that went, and is removed, said in the log, never sent
// again; moved out of its folder, and back under another name later, it is
// removed then, not sent. A copy of the same bytes put in later under its
// first name is a new file, and goes.
class RenamedWhileItGoes : public ::testing::TestWithParam<RenamedRow> {
protected:
    void SetUp() override
    {
        SeedConfig();
        ASSERT_TRUE(StartForAnna(sim, GetParam().blockrestart, 2)); // two windows of two
        fs::create_directories(OutBox());
        for (int i = 1; i <= 4; ++i) {
            const std::string name = "m" + std::to_string(i) + ".Mail";
            files[name] = testenv::WriteText(OutBox() + "/" + name,
                                             "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                                             "To: far@far.example\nSubject: " +
                                                 name + "\n\n" + linktest::Noise(400 * i, i));
        }
        const std::string sending = Data() + "/xfer-out";
        if (GetParam().what != Renamed::kOutboxMail) {
            files["report.txt"] = testenv::WriteText(sending + "/report.txt", linktest::Noise(3000, 7));
            files["photo2.dat"] = testenv::WriteText(sending + "/trip/photo2.dat", linktest::Noise(5000, 8));
            CFileTransferAccounts ft;
            ASSERT_TRUE(ft.Add(testenv::SendAccount(sending, "reports", "*", "Daily report")));
            ASSERT_TRUE(ft.Save());
        }
        switch (GetParam().what) {
        case Renamed::kOutboxMail:
            stored = "m2.Mail";
            from = files[stored];
            to = OutBox() + "/m2-old.Mail";
            break;
        case Renamed::kSendingFile:
            stored = "report.txt";
            from = files[stored];
            to = sending + "/report-old.txt";
            break;
        case Renamed::kSendingSubFolder:
            stored = "photo2.dat";
            from = sending + "/trip";
            to = sending + "/trip-old";
            break;
        }
        // The file that went, wherever it is now.
        renamed = GetParam().what == Renamed::kSendingSubFolder ? to + "/photo2.dat" : to;
        bytes = testenv::ReadText(files[stored]);
        fs::create_directories(Data() + "/parked");
    }

    testenv::RunResult Transfer(const std::string& options = "")
    {
        return testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run " + options);
    }

    // A transfer that runs to its end; `log` then holds what it logged.
    void Go(const std::string& options = "")
    {
        const testenv::RunResult result = Transfer(options);
        log = linktest::AppLog();
        EXPECT_EQ(result.out, "70102\n") << log;
    }

    // The row's moment: just before the server's "ACK" or just after it.
    std::string Step() const
    {
        const RenamedRow& row = GetParam();
        return row.when == RenamedWhen::kBeforeAck ? (row.blockrestart ? "upload-sent" : "upload-window-sent")
                                                   : (row.blockrestart ? "upload-acknowledged" : "upload-noted");
    }

    // One change made to the files at the row's moment: `what` is rename,
    // link or hard-link.
    std::string At(const std::string& what, const std::string& path, const std::string& other) const
    {
        return " --" + what + "-at " + Step() + " " + testenv::ShellQuote(path) + " " + testenv::ShellQuote(other);
    }

    // How often the server took each file, by name.
    std::map<std::string, int> Stored() const { return sim.StoredTimes(); }

    // One more file in the sending folder, for the next transfer.
    void Nudge(int n)
    {
        if (GetParam().what == Renamed::kOutboxMail)
            return;
        const std::string name = "ping" + std::to_string(n) + ".txt";
        files[name] = testenv::WriteText(Data() + "/xfer-out/" + name, name + "\n");
    }

    std::map<std::string, int> Once() const
    {
        std::map<std::string, int> once;
        for (const auto& entry : files)
            once[entry.first] = 1;
        return once;
    }

    // Every file once, and `name` once more.
    std::map<std::string, int> OnceMore(const std::string& name) const
    {
        std::map<std::string, int> out = Once();
        ++out[name];
        return out;
    }

    // The log says the file that went was found renamed and removed.
    void ExpectRemovedAsRenamed() const
    {
        EXPECT_FALSE(fs::exists(renamed)) << log;
        EXPECT_EQ(Count(log, files.at(stored) + " was renamed to " + renamed + " while it went; removed"), 1) << log;
    }

    std::map<std::string, std::string> files; // name -> path
    std::string stored;                       // the name the renamed file is stored under
    std::string from, to;                     // what is renamed
    std::string renamed;                      // the file that went, renamed
    std::string bytes;                        // what it holds
    std::string log;                          // the last transfer's log
    gwsim::GatewaySim sim{Data() + "/sim"};
};

TEST_P(RenamedWhileItGoes, IsStoredOnceAndACopyLaterOnceMore)
{
    const RenamedRow& row = GetParam();
    const std::string parked = Data() + "/parked/" + fs::path(from).filename().string();
    if (row.where == RenamedWhere::kSavedOver)
        Go(At("rename", testenv::WriteText(Data() + "/parked/saved", bytes), files[stored]));
    else
        Go(At("rename", from, row.where == RenamedWhere::kWithin ? to : parked));
    EXPECT_EQ(Stored(), Once()) << log;
    if (row.where == RenamedWhere::kWithin) {
        ExpectRemovedAsRenamed();
    } else if (row.where == RenamedWhere::kSavedOver) {
        // What its name holds went: it is removed, and nothing says it
        // stays or goes as new.
        EXPECT_FALSE(fs::exists(files[stored])) << log;
        EXPECT_EQ(Count(log, "changed after it was sent"), 0) << log;
        EXPECT_EQ(Count(log, "took its name"), 0) << log;
    } else {
        // Not found within its folder: remembered, and met again later.
        EXPECT_TRUE(Names(log, files[stored], "was not in its folder")) << log;
        EXPECT_TRUE(Names(log, files[stored], "not sent again, should it come back within 8 weeks")) << log;
        fs::rename(parked, to);
    }

    Nudge(2);
    Go();
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_FALSE(fs::exists(renamed)) << log;
    if (row.where == RenamedWhere::kOutAndBack) {
        EXPECT_TRUE(Names(log, renamed, "went with an earlier transfer, renamed since; removed now")) << log;
    }

    // A copy of the same bytes under its first name is a new file.
    testenv::WriteText(files[stored], bytes);
    Nudge(3);
    Go();
    EXPECT_EQ(Stored(), OnceMore(stored)) << log;
    EXPECT_FALSE(fs::exists(files[stored])) << log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty()) << log;
    // Saved over, the file that went may have been moved out of its folder
    // as far as the program can tell: it stays noted by what it is.
    if (row.where != RenamedWhere::kSavedOver) {
        EXPECT_FALSE(fs::exists(Data() + "/tmp/transfer/sent.dat"))
            << testenv::ReadText(Data() + "/tmp/transfer/sent.dat");
    }
}

std::vector<RenamedRow> RenamedRows()
{
    struct What {
        const char* name;
        Renamed what;
        bool perMessage; // per message the sending folders' files do not go
    };
    const What whats[] = {{"OutboxMail", Renamed::kOutboxMail, true},
                          {"SendingFile", Renamed::kSendingFile, false},
                          {"SendingSubFolder", Renamed::kSendingSubFolder, false}};
    std::vector<RenamedRow> rows;
    for (const What& what : whats)
        for (bool block : {true, false}) {
            if (!block && !what.perMessage)
                continue;
            for (RenamedWhen when : {RenamedWhen::kBeforeAck, RenamedWhen::kAfterAck})
                for (RenamedWhere where :
                     {RenamedWhere::kWithin, RenamedWhere::kOutAndBack, RenamedWhere::kSavedOver})
                    rows.push_back({std::string(block ? "Block" : "PerMessage") + what.name +
                                        (when == RenamedWhen::kBeforeAck ? "BeforeTheAck" : "AfterTheAck") +
                                        (where == RenamedWhere::kWithin       ? ""
                                         : where == RenamedWhere::kOutAndBack ? "OutAndBack"
                                                                              : "SavedOver"),
                                    block, what.what, when, where});
        }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Upload, RenamedWhileItGoes, ::testing::ValuesIn(RenamedRows()),
                         RowName);

} // namespace

namespace {

// Renamed while it went, and a copy of the same bytes put under its first
// name at that moment: the file that went is removed under its new name,
// and the copy, which holds what went under the name it went from, is what
// went too: neither goes again.
using CopyInItsPlace = RenamedWhileItGoes;

TEST_P(CopyInItsPlace, BothAreWhatWentAndNeitherGoesAgain)
{
    const std::string copy = testenv::WriteText(Data() + "/parked/copy", bytes);
    Go(At("rename", from, to) + At("rename", copy, from));
    EXPECT_EQ(Stored(), Once()) << log;
    ExpectRemovedAsRenamed();
    EXPECT_FALSE(fs::exists(from)) << log;
    EXPECT_EQ(Count(log, from + " holds what went too; removed"), 1) << log;

    Nudge(2);
    Go();
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_FALSE(fs::exists(from)) << log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty()) << log;
    EXPECT_FALSE(fs::exists(Data() + "/tmp/transfer/sent.dat")) << testenv::ReadText(Data() + "/tmp/transfer/sent.dat");
}

INSTANTIATE_TEST_SUITE_P(
    Upload, CopyInItsPlace,
    ::testing::Values(
        RenamedRow{"BlockOutboxMailBeforeTheAck", true, Renamed::kOutboxMail, RenamedWhen::kBeforeAck,
                   RenamedWhere::kWithin},
        RenamedRow{"BlockOutboxMailAfterTheAck", true, Renamed::kOutboxMail, RenamedWhen::kAfterAck,
                   RenamedWhere::kWithin},
        RenamedRow{"PerMessageOutboxMailBeforeTheAck", false, Renamed::kOutboxMail, RenamedWhen::kBeforeAck,
                   RenamedWhere::kWithin},
        RenamedRow{"PerMessageOutboxMailAfterTheAck", false, Renamed::kOutboxMail, RenamedWhen::kAfterAck,
                   RenamedWhere::kWithin},
        RenamedRow{"BlockSendingFileBeforeTheAck", true, Renamed::kSendingFile, RenamedWhen::kBeforeAck,
                   RenamedWhere::kWithin},
        RenamedRow{"BlockSendingFileAfterTheAck", true, Renamed::kSendingFile, RenamedWhen::kAfterAck,
                   RenamedWhere::kWithin}),
    RowName);

} // namespace

namespace {

// Renamed while it went, and the transfer killed once the server took it,
// before anything was freed: the next transfer settles what the server
// took from what the upload noted of each file, finds it under its new
// name, removes it and does not send it again.
using RenamedThenKilled = RenamedWhileItGoes;

TEST_P(RenamedThenKilled, TheNextTransferRemovesItUnderItsNewName)
{
    const RenamedRow& row = GetParam();
    // One window: the renamed mail goes in the window the kill follows.
    GetRegistry().writepipe = 10;
    GetRegistry().SaveSat();
    ASSERT_EQ(row.when, RenamedWhen::kBeforeAck);
    const testenv::RunResult result = Transfer(At("rename", from, to) + " --die-at " +
                                               (row.blockrestart ? "upload-acknowledged" : "upload-noted"));
    EXPECT_EQ(result.out, "") << "not killed:\n" << linktest::AppLog();
    EXPECT_TRUE(fs::exists(renamed));

    Nudge(2);
    Go();
    EXPECT_EQ(Stored(), Once()) << log;
    ExpectRemovedAsRenamed();
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty()) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Upload, RenamedThenKilled,
    ::testing::Values(RenamedRow{"BlockOutboxMail", true, Renamed::kOutboxMail, RenamedWhen::kBeforeAck,
                                 RenamedWhere::kWithin},
                      RenamedRow{"PerMessageOutboxMail", false, Renamed::kOutboxMail, RenamedWhen::kBeforeAck,
                                 RenamedWhere::kWithin},
                      RenamedRow{"BlockSendingSubFolder", true, Renamed::kSendingSubFolder, RenamedWhen::kBeforeAck,
                                 RenamedWhere::kWithin}),
    RowName);

} // namespace

namespace {

// The sending folder on a stick's exFAT through FUSE, which numbers its
// files anew at each mount: within one transfer a file keeps its number
// across a rename, so the file renamed while it went is still found and
// removed; the record does not keep such a number for later transfers.
using RenamedOnExfat = RenamedWhileItGoes;

TEST_P(RenamedOnExfat, IsStoredOnceAndRemoved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the stick is a loop device";
    const std::string sending = Data() + "/xfer-out";
    fs::rename(sending, sending + ".files");
    testenv::ExfatMount stick(sending);
    if (!stick.Mounted())
        GTEST_SKIP() << stick.Why();
    fs::copy(sending + ".files", sending, fs::copy_options::recursive);
    ASSERT_EQ(GetParam().when, RenamedWhen::kBeforeAck);
    Go(At("rename", from, to));
    EXPECT_EQ(Stored(), Once()) << log;
    ExpectRemovedAsRenamed();
}

// Taken out of the exFAT stick's sending folder while it went (a move to
// another disk: the file removed there): the stick keeps no file numbers,
// so the log promises only what its name keeps, and back under its name
// with its bytes it is removed, not sent again.
TEST_P(RenamedOnExfat, TakenOutIsPromisedOnlyWhatItsNameKeeps)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the stick is a loop device";
    const std::string sending = Data() + "/xfer-out";
    fs::rename(sending, sending + ".files");
    testenv::ExfatMount stick(sending);
    if (!stick.Mounted())
        GTEST_SKIP() << stick.Why();
    fs::copy(sending + ".files", sending, fs::copy_options::recursive);
    Go(" --remove-at " + Step() + " " + testenv::ShellQuote(files[stored]));
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_TRUE(Names(log, files[stored], "was not in its folder")) << log;
    EXPECT_FALSE(Names(log, files[stored], "should it come back within")) << log;
    EXPECT_TRUE(Names(log, files[stored], "keeps no lasting file numbers, so under another name it goes again"))
        << log;

    testenv::WriteText(files[stored], bytes);
    Nudge(2);
    Go();
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_FALSE(fs::exists(files[stored])) << log;
}

INSTANTIATE_TEST_SUITE_P(Stick, RenamedOnExfat,
                         ::testing::Values(RenamedRow{"BlockSendingFile", true, Renamed::kSendingFile,
                                                      RenamedWhen::kBeforeAck, RenamedWhere::kWithin},
                                           RenamedRow{"BlockSendingSubFolder", true, Renamed::kSendingSubFolder,
                                                      RenamedWhen::kBeforeAck, RenamedWhere::kWithin}),
                         RowName);

} // namespace

namespace {

// Renamed while it went, and a symbolic link to its new name put under its
// first name at that moment (mv, then ln -s): the file that went is found
// under its new name and removed, never sent again; the link is left alone.
using LinkInItsPlace = RenamedWhileItGoes;

TEST_P(LinkInItsPlace, TheFileThatWentIsRemovedAndTheLinkLeftAlone)
{
    Go(At("rename", from, to) + At("link", from, to));
    EXPECT_EQ(Stored(), Once()) << log;
    ExpectRemovedAsRenamed();
    EXPECT_TRUE(fs::is_symlink(from)) << log;

    Nudge(2);
    Go();
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_FALSE(fs::exists(renamed)) << log;
    EXPECT_TRUE(fs::is_symlink(from)) << log;
}

// Moved out of its folder while it went, and a copy of the same bytes put
// under its first name at that moment: the copy holds what went under the
// name it went from and is removed as what went; the file that went, back
// later under another name, is still known by what it is, and is removed
// then, not sent again.
using CopyInPlaceOfOneMovedOut = RenamedWhileItGoes;

TEST_P(CopyInPlaceOfOneMovedOut, TheCopyIsWhatWentAndNeitherGoesAgain)
{
    const std::string parked = Data() + "/parked/" + fs::path(from).filename().string();
    const std::string copy = testenv::WriteText(Data() + "/parked/copy", bytes);
    Go(At("rename", from, parked) + At("rename", copy, from));
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_FALSE(fs::exists(from)) << log;
    EXPECT_TRUE(Names(log, from, "taken for what went and removed")) << log;

    fs::rename(parked, to);
    Nudge(2);
    Go();
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_FALSE(fs::exists(renamed)) << log;
    EXPECT_TRUE(Names(log, renamed, "went with an earlier transfer, renamed since; removed now")) << log;

    Nudge(3);
    Go();
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty()) << log;
    EXPECT_FALSE(fs::exists(Data() + "/tmp/transfer/sent.dat")) << testenv::ReadText(Data() + "/tmp/transfer/sent.dat");
}

// Moved out of its folder while it went, and another file with other bytes
// put under its first name at that moment: that one is new mail and goes;
// the file that went, back under another name after that one went, is
// still known by what it is, and is removed then, not sent again.
using OtherInPlaceOfOneMovedOut = RenamedWhileItGoes;

TEST_P(OtherInPlaceOfOneMovedOut, TheOtherGoesAndTheOneThatWentNotAgain)
{
    const std::string parked = Data() + "/parked/" + fs::path(from).filename().string();
    const std::string other = testenv::WriteText(Data() + "/parked/other", bytes + "edited\n");
    Go(At("rename", from, parked) + At("rename", other, from));
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_TRUE(fs::exists(from)) << log;
    EXPECT_TRUE(Names(log, from, "not sent again, should it come back within 8 weeks")) << log;

    Nudge(2);
    Go();
    EXPECT_EQ(Stored(), OnceMore(stored)) << log;
    EXPECT_FALSE(fs::exists(from)) << log;

    fs::rename(parked, to);
    Nudge(3);
    Go();
    EXPECT_EQ(Stored(), OnceMore(stored)) << log;
    EXPECT_FALSE(fs::exists(renamed)) << log;
    EXPECT_TRUE(Names(log, renamed, "went with an earlier transfer, renamed since; removed now")) << log;
}

const RenamedRow kInItsPlaceRows[] = {
    {"BlockOutboxMailBeforeTheAck", true, Renamed::kOutboxMail, RenamedWhen::kBeforeAck, RenamedWhere::kWithin},
    {"BlockOutboxMailAfterTheAck", true, Renamed::kOutboxMail, RenamedWhen::kAfterAck, RenamedWhere::kWithin},
    {"PerMessageOutboxMailBeforeTheAck", false, Renamed::kOutboxMail, RenamedWhen::kBeforeAck,
     RenamedWhere::kWithin},
    {"PerMessageOutboxMailAfterTheAck", false, Renamed::kOutboxMail, RenamedWhen::kAfterAck, RenamedWhere::kWithin},
    {"BlockSendingFileBeforeTheAck", true, Renamed::kSendingFile, RenamedWhen::kBeforeAck, RenamedWhere::kWithin},
};

INSTANTIATE_TEST_SUITE_P(Upload, LinkInItsPlace, ::testing::ValuesIn(kInItsPlaceRows),
                         RowName);
INSTANTIATE_TEST_SUITE_P(Upload, CopyInPlaceOfOneMovedOut, ::testing::ValuesIn(kInItsPlaceRows),
                         RowName);
INSTANTIATE_TEST_SUITE_P(Upload, OtherInPlaceOfOneMovedOut, ::testing::ValuesIn(kInItsPlaceRows),
                         RowName);

} // namespace

namespace {

// A mail hard-linked under a second name in the outbox (one file, two
// names), and its first name renamed while it went: the file that went is
// not told from its other name, which may be a file still to go; nothing
// of it is lost, it never goes under the name it was renamed to, and each
// name goes at most once.
using HardLinked = RenamedWhileItGoes;

TEST_P(HardLinked, NoNameOfItIsLostOrGoesTwice)
{
    fs::create_hard_link(from, OutBox() + "/m2-twin.Mail");
    Go(At("rename", from, to));
    for (int n = 2; n <= 3; ++n)
        Go();
    std::map<std::string, int> stored = Stored();
    EXPECT_EQ(stored.count("m2-old.Mail"), 0u) << log;
    EXPECT_LE(stored["m2-twin.Mail"], 1) << log;
    stored.erase("m2-twin.Mail");
    EXPECT_EQ(stored, Once()) << log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty()) << log;
}

// A second name given to the mail while it went, and its first name
// renamed: two names of the file that went, neither to be told for the
// one it was renamed to; neither goes, and both are removed.
TEST_P(HardLinked, ASecondNameMadeWhileItWentDoesNotGo)
{
    Go(At("hard-link", from, OutBox() + "/m2-twin.Mail") + At("rename", from, to));
    EXPECT_EQ(Stored(), Once()) << log;
    for (int n = 2; n <= 3; ++n)
        Go();
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty()) << log;
}

// A second name given to the mail beside it while it went (a hard link,
// nothing renamed): the same file, which went; it is noted, said, and
// removed by the next listing, never sent.
TEST_P(HardLinked, ASecondNameMadeBesideItDoesNotGo)
{
    const std::string twin = OutBox() + "/m2-twin.Mail";
    Go(At("hard-link", from, twin));
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_EQ(Count(log, twin + " is another name of " + from + ", given to it while it went"), 1) << log;
    Go();
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_FALSE(fs::exists(twin)) << log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty()) << log;
    EXPECT_FALSE(fs::exists(Data() + "/tmp/transfer/sent.dat")) << testenv::ReadText(Data() + "/tmp/transfer/sent.dat");
}

INSTANTIATE_TEST_SUITE_P(
    Upload, HardLinked,
    ::testing::Values(RenamedRow{"BlockBeforeTheAck", true, Renamed::kOutboxMail, RenamedWhen::kBeforeAck,
                                 RenamedWhere::kWithin},
                      RenamedRow{"BlockAfterTheAck", true, Renamed::kOutboxMail, RenamedWhen::kAfterAck,
                                 RenamedWhere::kWithin},
                      RenamedRow{"PerMessageBeforeTheAck", false, Renamed::kOutboxMail, RenamedWhen::kBeforeAck,
                                 RenamedWhere::kWithin},
                      RenamedRow{"PerMessageAfterTheAck", false, Renamed::kOutboxMail, RenamedWhen::kAfterAck,
                                 RenamedWhere::kWithin}),
    RowName);

} // namespace

namespace {

// A file of a sending folder moved into the sending folder of another
// account while it went: not found in its own folder, it is noted by what
// it is, and the other account's listing removes it and does not send it.
using MovedToAnotherAccount = RenamedWhileItGoes;

TEST_P(MovedToAnotherAccount, IsStoredOnceAndRemovedThere)
{
    const std::string other = Data() + "/xfer-letters";
    fs::create_directories(other);
    {
        CFileTransferAccounts ft;
        ASSERT_TRUE(ft.Load());
        ASSERT_TRUE(ft.Add(testenv::SendAccount(other, "letters", "*", "Letters")));
        ASSERT_TRUE(ft.Save());
    }
    const std::string moved = other + "/" + fs::path(from).filename().string();
    ASSERT_TRUE(GetParam().blockrestart);
    Go(At("rename", from, moved));
    EXPECT_EQ(Stored(), Once()) << log;

    Nudge(2);
    Go();
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_FALSE(fs::exists(moved)) << log;
    EXPECT_TRUE(Names(log, moved, "went with an earlier transfer, renamed since; removed now")) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Upload, MovedToAnotherAccount,
    ::testing::Values(RenamedRow{"BlockBeforeTheAck", true, Renamed::kSendingFile, RenamedWhen::kBeforeAck,
                                 RenamedWhere::kWithin},
                      RenamedRow{"BlockAfterTheAck", true, Renamed::kSendingFile, RenamedWhen::kAfterAck,
                                 RenamedWhere::kWithin}),
    RowName);

} // namespace

namespace {

// Renamed while it went, and written anew under its new name (an editor
// that saves into a new file): other bytes, new content, which goes once
// more with the next transfer; the content that went never goes again.
using RenamedAndEdited = RenamedWhileItGoes;

TEST_P(RenamedAndEdited, TheNewContentGoesOnceMore)
{
    const std::string edited = testenv::WriteText(Data() + "/parked/edited", bytes + "One more line.\n");
    Go(At("rename", from, to) + At("rename", edited, to));
    EXPECT_EQ(Stored(), Once()) << log;
    EXPECT_EQ(testenv::ReadText(to), bytes + "One more line.\n") << log;

    Nudge(2);
    Go();
    EXPECT_EQ(Stored(), OnceMore(fs::path(to).filename().string())) << log;
    EXPECT_FALSE(fs::exists(to)) << log;

    Nudge(3);
    Go();
    EXPECT_EQ(Stored(), OnceMore(fs::path(to).filename().string())) << log;
}

INSTANTIATE_TEST_SUITE_P(Upload, RenamedAndEdited, ::testing::ValuesIn(kInItsPlaceRows),
                         RowName);

} // namespace

namespace {

// The whole data folder on a stick, pulled while the server's "ACK" of the
// upload is awaited: the transfer fails and writes nothing into the mount
// point; the program ends, the stick is put back where it was (a new device
// number: exFAT through FUSE numbers its files anew, an ext4 stick comes
// back through another loop device) and the next transfer settles what the
// server took: the files there under their names with the bytes that went
// are what went, each stored once, and no line says otherwise.
enum class StickKind { kExfat, kExt4 };

struct StickRow {
    const char* name;
    bool blockrestart;
    StickKind kind;
};

void PrintTo(const StickRow& r, std::ostream* os) { *os << r.name; }

class DataFolderOnAStick : public ::testing::TestWithParam<StickRow> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: the stick is a loop device";
        SeedConfig();
        ASSERT_TRUE(StartForAnna(sim, GetParam().blockrestart, 10)); // one window
        for (int i = 0; i < 4; ++i) {
            const std::string name = "m" + std::to_string(i) + ".Mail";
            testenv::WriteText(OutBox() + "/" + name, "Forward-Path: <far@far.example>\nFrom: anna@ship.example\n"
                                                      "To: far@far.example\nSubject: " +
                                                          name + "\n\n" + linktest::Noise(400 * (i + 1), i));
            once[name] = 1;
        }
        // The data folder's files onto the stick, mounted where it was.
        fs::rename(Data(), Data() + ".files");
        if (GetParam().kind == StickKind::kExfat) {
            exfat = std::make_unique<testenv::ExfatMount>(Data());
            if (!exfat->Mounted())
                GTEST_SKIP() << exfat->Why();
        } else {
            image = Data() + ".ext4";
            fs::create_directories(Data());
            if (testenv::Run("truncate -s 32M " + testenv::ShellQuote(image) + " && mkfs.ext4 -q " +
                             testenv::ShellQuote(image) + " 2>&1")
                    .status != 0)
                GTEST_SKIP() << "no mkfs.ext4";
            if (!Attach())
                GTEST_SKIP() << "no loop device";
        }
        fs::copy(Data() + ".files", Data(), fs::copy_options::recursive);
    }

    void TearDown() override
    {
        if (GetParam().kind == StickKind::kExt4) {
            testenv::Run("umount -l " + testenv::ShellQuote(Data()) + " 2>&1");
            for (const std::string& loop : loops)
                testenv::Run("losetup -d " + loop + " 2>&1");
            std::error_code ec;
            fs::remove(image, ec);
        }
    }

    // The ext4 image mounted on the data folder through a loop device of
    // its own; the earlier ones stay attached, so the number differs.
    bool Attach()
    {
        const testenv::RunResult loop = testenv::Run("losetup -f --show " + testenv::ShellQuote(image) + " 2>&1");
        if (loop.status != 0)
            return false;
        loops.push_back(loop.out.substr(0, loop.out.find('\n')));
        return testenv::Run("mount " + loops.back() + " " + testenv::ShellQuote(Data()) + " 2>&1").status == 0;
    }

    bool PutBack() { return GetParam().kind == StickKind::kExfat ? exfat->Remount() : Attach(); }

    std::map<std::string, int> Stored() const { return sim.StoredTimes(); }

    std::map<std::string, int> once;
    std::unique_ptr<testenv::ExfatMount> exfat;
    std::string image;
    std::vector<std::string> loops;
    gwsim::GatewaySim sim{testenv::Home() + "/sim"};
};

TEST_P(DataFolderOnAStick, PulledAtTheAckAndPutBackEachIsStoredOnce)
{
    const std::string step = GetParam().blockrestart ? "upload-sent" : "upload-window-sent";
    testenv::RunResult result = testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run --unmount-at " +
                                             step + " " + testenv::ShellQuote(Data()));
    EXPECT_NE(result.out, "70102\n");
    EXPECT_EQ(Stored(), once);
    EXPECT_TRUE(fs::is_empty(Data())) << "written into the mount point";

    ASSERT_TRUE(PutBack());
    result = testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run");
    const std::string log = linktest::AppLog();
    EXPECT_EQ(result.out, "70102\n") << log;
    EXPECT_EQ(Stored(), once) << log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty()) << log;
    for (const char* words : {"changed after it was sent", "took its name", "email(s)"})
        EXPECT_EQ(Count(log, words), 0) << words << " in\n" << log;
}

// exFAT through FUSE numbers its files anew at each mount, in the order they
// are first looked at: after the stick is back, a copy of a mail that went,
// written under a new name, may get the number that mail had then. The
// mail under its name with the bytes that went is what went; the copy is
// another mail and goes.
using RenumberedOnAStick = DataFolderOnAStick;

TEST_P(RenumberedOnAStick, ACopyGivenTheNumberOfOneThatWentStillGoes)
{
    const std::string m0 = OutBox() + "/m0.Mail", copy = OutBox() + "/m9.Mail";
    const std::string bytes = testenv::ReadText(m0);
    struct stat st {};
    ASSERT_EQ(::lstat(OutBox().c_str(), &st), 0);
    ASSERT_EQ(::lstat(m0.c_str(), &st), 0);
    const ino_t was = st.st_ino;
    const std::string step = GetParam().blockrestart ? "upload-sent" : "upload-window-sent";
    testenv::RunResult result = testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run --unmount-at " +
                                             step + " " + testenv::ShellQuote(Data()));
    EXPECT_NE(result.out, "70102\n");
    EXPECT_EQ(Stored(), once);

    ASSERT_TRUE(PutBack());
    ASSERT_EQ(::lstat(OutBox().c_str(), &st), 0);
    // Other files of the stick looked at first, until the next number is
    // the one the mail had.
    for (fs::recursive_directory_iterator it(Data()), end; st.st_ino + 1 < was && it != end; ++it) {
        if (it->path().string().starts_with(OutBox()))
            continue;
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
    }
    testenv::WriteText(copy, bytes);
    ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
    if (st.st_ino != was)
        GTEST_SKIP() << "the copy got another number: " << st.st_ino << " against " << was;
    result = testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run");
    const std::string log = linktest::AppLog();
    EXPECT_EQ(result.out, "70102\n") << log;
    std::map<std::string, int> expected = once;
    expected["m9.Mail"] = 1;
    EXPECT_EQ(Stored(), expected) << log;
    EXPECT_TRUE(killtest::FilesUnder(OutBox()).empty()) << log;
}

// Block only: the server tells at the next login which batch it holds;
// per message nothing tells what it took once its reply could not be noted
// (the log says so, and that it goes again unless removed by hand).
INSTANTIATE_TEST_SUITE_P(
    Disks, DataFolderOnAStick,
    ::testing::Values(StickRow{"BlockExfat", true, StickKind::kExfat}, StickRow{"BlockExt4", true, StickKind::kExt4}),
    [](const ::testing::TestParamInfo<StickRow>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(
    Disks, RenumberedOnAStick, ::testing::Values(StickRow{"BlockExfat", true, StickKind::kExfat}),
    [](const ::testing::TestParamInfo<StickRow>& info) { return std::string(info.param.name); });

} // namespace

namespace {

// How a writer puts photo.dat into a sending folder, a little at a time:
// appending to it in place, or writing photo.dat.part and renaming it
// photo.dat at its end, as a browser's download does.
enum class Writing { kInPlace, kAside };

// Sets the modification time of `path` `seconds` from now (negative: ago).
void TimeFromNow(const std::string& path, long seconds)
{
    struct timespec times[2]{};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec += seconds;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Waits until `path` was last written longer ago than the settle time.
void UntilSettled(const std::string& path)
{
    const auto settle = transferlimits::kSendingFileSettle + std::chrono::milliseconds(500);
    for (int i = 0; i < 600; ++i) {
        std::error_code ec;
        const auto written = fs::last_write_time(path, ec);
        if (!ec && fs::file_time_type::clock::now() - written > settle)
            return;
        ::usleep(100 * 1000);
    }
    ADD_FAILURE() << path << " never lay still";
}

// The sizes the simulator stored `name` with, in order.
std::vector<std::string> StoredSizes(const std::string& simFolder, const std::string& name)
{
    std::vector<std::string> sizes;
    std::istringstream in(testenv::ReadText(simFolder + "/stored"));
    for (std::string account, stored, bytes; in >> account >> stored >> bytes;)
        if (stored == name)
            sizes.push_back(bytes);
    return sizes;
}

// A sending folder with report.txt, whole, and a writer that puts
// photo.dat there a little at a time; the transfer program takes a file
// only once it lay still as long as the program asks.
class BeingWritten : public ::testing::TestWithParam<Writing> {
protected:
    void SetUp() override
    {
        SeedConfig();
        ASSERT_TRUE(StartForAnna(sim, true, 2));
        fs::create_directories(OutBox());
        testenv::WriteText(sending + "/report.txt", "report bytes\n");
        TimeFromNow(sending + "/report.txt", -60);
        CFileTransferAccounts ft;
        ASSERT_TRUE(ft.Add(testenv::SendAccount(sending, "reports", "*", "Daily report")));
        ASSERT_TRUE(ft.Save());
    }

    // One transfer; its log.
    std::string Transfer(const std::string& options = "")
    {
        const testenv::RunResult result =
            testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run --settle " + options);
        const std::string log = linktest::AppLog();
        EXPECT_EQ(result.out, "70102\n") << log;
        return log;
    }

    const std::string sending = Data() + "/xfer-out";
    const std::string photo = sending + "/photo.dat";
    gwsim::GatewaySim sim{Data() + "/sim"};
};

} // namespace

// Transfers while the file is written take the rest of the folder and leave
// it alone, under its name, with all it holds: once fresh, and once with its
// writer paused past the settle time but holding it open. Once its writer is
// done (and renamed it) and it lay still, it goes whole, in one piece, and
// only then is it removed.
TEST_P(BeingWritten, GoesOnceWholeAfterItsWriterIsDone)
{
    const std::string written = GetParam() == Writing::kAside ? photo + ".part" : photo;
    const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    std::string bytes;
    auto add = [&](int seed) {
        const std::string chunk = linktest::Noise(10240, seed);
        ASSERT_EQ(::write(fd, chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        bytes += chunk;
    };
    add(1);
    std::string log = Transfer();
    EXPECT_EQ(sim.StoredTimes(), (std::map<std::string, int>{{"report.txt", 1}})) << log;
    EXPECT_EQ(testenv::ReadText(written), bytes);
    EXPECT_EQ(Count(log, written + " is still being written; it goes once it is whole"), 1) << log;

    // The writer pauses past the settle time, still holding it open.
    add(2);
    TimeFromNow(written, -60);
    log = Transfer();
    EXPECT_EQ(sim.StoredTimes(), (std::map<std::string, int>{{"report.txt", 1}})) << log;
    EXPECT_EQ(testenv::ReadText(written), bytes);

    add(3);
    ASSERT_EQ(::close(fd), 0);
    if (GetParam() == Writing::kAside) {
        ASSERT_EQ(::rename(written.c_str(), photo.c_str()), 0) << std::strerror(errno);
    }
    UntilSettled(photo);
    log = Transfer();
    EXPECT_EQ(sim.StoredTimes(), (std::map<std::string, int>{{"report.txt", 1}, {"photo.dat", 1}})) << log;
    EXPECT_EQ(StoredSizes(sim.Folder(), "photo.dat"), std::vector<std::string>{std::to_string(bytes.size())}) << log;
    EXPECT_FALSE(fs::exists(photo)) << log;
}

INSTANTIATE_TEST_SUITE_P(Writers, BeingWritten, ::testing::Values(Writing::kInPlace, Writing::kAside),
                         [](const ::testing::TestParamInfo<Writing>& info) {
                             return std::string(info.param == Writing::kAside ? "AsideThenRenamed" : "InPlace");
                         });

// A file that lay still when it was listed, taken up again for writing
// while it goes: the server took it, but it is not removed under its
// writer. Its writer done without writing, the next listing removes it
// and does not send it again.
using TakenUpAgain = BeingWritten;

TEST_P(TakenUpAgain, IsNotRemovedUnderItsWriter)
{
    const std::string bytes = linktest::Noise(20000, 5);
    testenv::WriteText(photo, bytes);
    TimeFromNow(photo, -60);
    std::string log = Transfer("--hold-open-at upload-sent " + testenv::ShellQuote(photo));
    EXPECT_EQ(sim.StoredTimes(), (std::map<std::string, int>{{"report.txt", 1}, {"photo.dat", 1}})) << log;
    EXPECT_EQ(testenv::ReadText(photo), bytes) << log;
    EXPECT_EQ(Count(log, photo + " is open for writing again; it stays, noted as sent"), 1) << log;

    log = Transfer();
    EXPECT_EQ(sim.StoredTimes(), (std::map<std::string, int>{{"report.txt", 1}, {"photo.dat", 1}})) << log;
    EXPECT_FALSE(fs::exists(photo)) << log;
}

INSTANTIATE_TEST_SUITE_P(Writers, TakenUpAgain, ::testing::Values(Writing::kInPlace),
                         [](const ::testing::TestParamInfo<Writing>&) { return std::string("InPlace"); });

// A sending folder whose files all lie in a folder below it (a camera's
// folder dropped in): they go at the first transfer, each once.
TEST(SendingFolderBelow, ItsFilesGoAtTheFirstTransfer)
{
    SeedConfig();
    gwsim::GatewaySim sim{Data() + "/sim"};
    ASSERT_TRUE(StartForAnna(sim, true, 2));
    fs::create_directories(OutBox());
    const std::string sending = Data() + "/xfer-out";
    testenv::WriteText(sending + "/trip/a.jpg", linktest::Noise(3000, 1));
    testenv::WriteText(sending + "/trip/b.jpg", linktest::Noise(4000, 2));
    {
        CFileTransferAccounts ft;
        ASSERT_TRUE(ft.Add(testenv::SendAccount(sending, "photos", "*.jpg", "Photos")));
        ASSERT_TRUE(ft.Save());
    }
    const testenv::RunResult result = testenv::Run(std::string(PELMO_BINARY_DIR) + "/tests/transfer_run");
    const std::string log = linktest::AppLog();
    EXPECT_EQ(result.out, "70102\n") << log;
    EXPECT_EQ(sim.StoredTimes(), (std::map<std::string, int>{{"a.jpg", 1}, {"b.jpg", 1}})) << log;
    EXPECT_EQ(Count(log, "No files to send"), 0) << log;
    EXPECT_TRUE(killtest::FilesUnder(sending).empty()) << log;
}
