// The transfer program killed at a named step and run again, for the tests
// of both transfer generations: the run after the kill reports success and
// leaves every mailbox holding each mail once. The fixture gives the parts
// that differ between the generations as hooks.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gatewaysim.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "mailservice/subaccounts.h"
#include "platform/process.h"
#include "support/testenv.h"

namespace killtest {

// A fresh data folder for two identities, anna and Bob, known to the
// simulator: no outbox, transfer folder, mailboxes or logs of an earlier
// test, no batch of either acknowledged, no connection table refused.
inline void SeedTwoIdentities(gwsim::GatewaySim& sim)
{
    using mailtest::Data;
    std::error_code ec;
    for (const char* d : {"OutBox", "tmp", "anna", "bob", "sim"})
        std::filesystem::remove_all(Data() + "/" + d, ec);
    for (const char* f : {"usage.csv", "connection.csv"})
        std::filesystem::remove(Data() + "/" + f, ec);
    mailtest::SeedConfig();
    GetRegistry().SaveMail();
    sim.AddAccount("anna", "pw-anna");
    sim.AddAccount("Bob", "secret");
    CRegistry& r = GetRegistry();
    r.Load();
    r.WriteLong("MailPro", "xack_anna", 99999);
    r.WriteLong("MailPro", "xack_bob", 99999);
    r.WriteLong("MailPro", "xini_refused", -1);
    r.Flush();
}

// A fixture over SeedTwoIdentities: the simulator, anna's receive folder
// (which a test may turn into a plain file), and that folder and the
// temporary folder cleared after each test.
template <class Base>
class TwoIdentities : public Base {
protected:
    void SetUp() override { SeedTwoIdentities(sim); }

    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove(Folder(), ec); // a plain file left by a failed run
        std::filesystem::remove_all(mailtest::Data() + "/tmp", ec);
    }

    static std::string Folder() { return mailtest::Data() + "/tmp/received/anna"; }

    // Mail for anna waiting on the server, each with its name as subject.
    void ServerHolds(const std::vector<std::string>& names)
    {
        for (const std::string& name : names)
            testenv::WriteText(sim.Folder() + "/mail/anna/" + name,
                               "From: someone@far.example\nTo: anna@ship.example\nSubject: " + name + "\n\nBody\n");
    }

    gwsim::GatewaySim sim{mailtest::Data() + "/sim"};
};

// Subjects of the mail in a mailbox, sorted.
inline std::vector<std::string> Subjects(const std::string& box)
{
    std::vector<std::string> out;
    for (const std::string& f : mailtest::MailFiles(mailtest::MailDir(box))) {
        const std::string text = testenv::ReadText(mailtest::MailDir(box) + "/" + f);
        const size_t at = text.find("Subject: ");
        out.push_back(text.substr(at + 9, text.find('\n', at) - at - 9));
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline int UsageLines(const std::string& kind)
{
    const std::string usage = testenv::ReadText(mailtest::Data() + "/usage.csv");
    const std::string needle = "\"" + kind + "\"";
    int n = 0;
    for (size_t p = usage.find(needle); p != std::string::npos; p = usage.find(needle, p + 1))
        ++n;
    return n;
}

// Every regular file under a folder, however deep.
inline std::vector<std::string> FilesUnder(const std::string& folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            out.push_back(it->path().string());
    return out;
}

struct TransferProgram {
    std::function<void()> reset;                               // the fixture afresh
    std::function<testenv::RunResult(const std::string&)> run; // the program with these switches
    std::function<void()> stop;                                // the server simulator stopped
};

// Runs the transfer program in the background and kills it with SIGKILL as
// soon as `ready` holds, waiting for that at most `ms`. False when `ready`
// never held before the program ended or the time ran out.
inline bool KillWhen(const std::function<bool()>& ready, int ms = 30000)
{
    const pid_t pid = proc::Spawn({std::string(PELMO_BINARY_DIR) + "/tests/transfer_run"});
    if (pid <= 0)
        return false;
    bool held = false;
    int status = 0;
    for (int waited = 0; waited <= ms; waited += 20) {
        if ((held = ready()) || ::waitpid(pid, &status, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (::kill(pid, SIGKILL) == 0)
        ::waitpid(pid, &status, 0);
    return held;
}

// Each step: `prepare` leaves three mails "kill 0" to "kill 2" waiting for
// anna and the server started; `checkAfter` adds the generation's own
// checks after the second run.
inline void KillAtEachStep(const TransferProgram& p, const std::vector<const char*>& steps,
                           const std::function<void()>& prepare, const std::function<void()>& checkAfter = {})
{
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        p.reset();
        prepare();
        testenv::RunResult r = p.run(std::string("--die-at ") + step);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out.find("7010"), std::string::npos) << r.out; // killed before it could print
        r = p.run("");
        EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
        EXPECT_EQ(Subjects("anna"), (std::vector<std::string>{"kill 0", "kill 1", "kill 2"}));
        if (checkAfter)
            checkAfter();
        p.stop();
    }
}

// A kill right after a recipient's copy went into its mailbox, or after that
// was noted, with one recipient (anna) or two (anna and her sub-account
// anna+crew1), and with anna's copy fetched and deleted between the runs or
// not: the next transfer serves only who is left. `prepare` leaves one mail
// "once" waiting, to anna and with two recipients also to anna+crew1, and
// starts the server; `received` lists what is left of the received mail.
inline void KillAfterARecipient(const TransferProgram& p, const std::function<void(bool twoRecipients)>& prepare,
                                const std::function<std::vector<std::string>()>& received)
{
    struct Case {
        const char* step;
        bool twoRecipients;
        bool fetchedBetween;
    };
    const std::vector<Case> cases = {
        {"published-one", false, false}, {"published-one", true, false}, {"noted-one", false, false},
        {"noted-one", true, false},      {"noted-one", false, true},     {"noted-one", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.twoRecipients ? " two" : " one") + (c.fetchedBetween ? " fetched" : ""));
        p.reset();
        CSubAccounts subs;
        subs.Load();
        ASSERT_TRUE(subs.Add("anna", "crew1", "pw"));
        ASSERT_TRUE(subs.Save());
        prepare(c.twoRecipients);
        testenv::RunResult r = p.run(std::string("--die-at ") + c.step);
        EXPECT_NE(r.status, 0);
        EXPECT_EQ(r.out.find("7010"), std::string::npos) << r.out; // killed before it could print
        // The first recipient (anna) has the mail; anna+crew1 not yet.
        EXPECT_EQ(Subjects("anna"), std::vector<std::string>{"once"});
        EXPECT_TRUE(Subjects("anna/crew1").empty());
        if (c.fetchedBetween)
            for (const std::string& f : mailtest::MailFiles(mailtest::MailDir("anna")))
                std::filesystem::remove(mailtest::MailDir("anna") + "/" + f);
        r = p.run("");
        EXPECT_EQ(r.out, "70102\n") << linktest::AppLog();
        EXPECT_EQ(Subjects("anna"), c.fetchedBetween ? std::vector<std::string>{} : std::vector<std::string>{"once"});
        EXPECT_EQ(Subjects("anna/crew1"),
                  c.twoRecipients ? std::vector<std::string>{"once"} : std::vector<std::string>{});
        EXPECT_EQ(UsageLines("Recv"), c.twoRecipients ? 2 : 1);
        EXPECT_EQ(received(), std::vector<std::string>{});
        p.stop();
    }
}

} // namespace killtest
