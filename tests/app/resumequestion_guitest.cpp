// The resume question of a broken-off download, put to the user while the
// transfer thread waits: the window's transfer against the gateway-server
// simulator, the box answered through the dialog hook. Yes goes on from
// the partial batch, No has the server reset it and starts at 0, no answer
// within the transfer timeout goes on, and Stop while the box is open ends
// the attempt as stopped, with the box closed and the partial batch kept.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include "app/core/appids.h"
#include "app/core/busyflag.h"
#include "app/guinotifier.h"
#include "app/pelmoframe.h"
#include "mailservice/localservers.h"
#include "platform/events.h"
#include "settings/registry.h"
#include "support/dialogscript.h"
#include "support/testenv.h"
#include "support/tools.h"
#include "transfer/gatewaysim.h"
#include "transfer/linkfixture.h"
#include "transfer/mailpro.h"

namespace fs = std::filesystem;

namespace {

using testenv::RunFor;
using testenv::RunUntil;

// Runs a function once from a timer.
class Later : public wxTimer {
public:
    Later(int ms, std::function<void()> run) : m_run(std::move(run)) { StartOnce(ms); }
    void Notify() override { m_run(); }

private:
    std::function<void()> m_run;
};

enum class Answer { kYes, kNo, kNone, kStop };

// Seconds the question waits for an answer: the transfer timeout.
constexpr int kBound = 3;
constexpr int kCut = 100;

class ResumeQuestion : public ::testing::Test {
protected:
    void SetUp() override
    {
        busy::Release();
        std::error_code ec;
        for (const char* d : {"OutBox", "tmp", "anna", "bob"})
            fs::remove_all(mailtest::Data() + "/" + d, ec);
        fs::remove(mailtest::Data() + "/pelmo.log", ec);
        mailtest::SeedConfig();
        GetRegistry().SaveMail();
        sim.AddAccount("anna", "pw-anna");
        sim.AddAccount("Bob", "secret");
        CRegistry& r = GetRegistry();
        r.Load();
        r.WriteLong("MailPro", "xack_anna", 99999);
        r.Flush();
    }
    void TearDown() override
    {
        SetNotifier(&testenv::Notices());
        busy::Release();
    }

    void StartSim(const std::vector<std::string>& switches, bool autorestart)
    {
        ASSERT_TRUE(sim.Start(switches));
        linktest::ApplyBlockRestart(sim.Port(), kBound, autorestart);
    }

    // A download of anna's waiting mail broken off after kCut bytes.
    void BreakOffDownload()
    {
        testenv::WriteText(sim.Folder() + "/mail/anna/r0",
                           "From: someone@far.example\nTo: anna@ship.example\nSubject: fresh\n\n" +
                               testenv::MailText(4000, 1));
        StartSim({"--cut-download-at", std::to_string(kCut)}, true);
        CMailPro mail(nullptr, false);
        try {
            mail.Connect();
            mail.SendPhase();
            mail.ReceivePhase();
        } catch (const CBlockingSocketException&) {
        } catch (const LoginRefused&) {}
        sim.Stop();
        ASSERT_EQ(PartialSize(), kCut) << linktest::AppLog();
    }

    static std::intmax_t PartialSize()
    {
        std::error_code ec;
        const auto size = fs::file_size(mailtest::Data() + "/tmp/transfer/anna.server.x.bz2", ec);
        return ec ? -1 : static_cast<std::intmax_t>(size);
    }
    std::string LastUp() const { return sim.Up(sim.Connections()); }

    gwsim::GatewaySim sim{mailtest::Data() + "/sim"};
};

} // namespace

TEST_F(ResumeQuestion, EachAnswerThroughTheWindow)
{
    struct Case {
        std::string name;
        Answer answer;
        std::string sent;    // what follows anna's status line
        bool delivered;      // anna's mail arrives
        std::string logged;  // a line of the log
        bool partialKept;
    };
    const std::vector<Case> cases = {
        {"yes", Answer::kYes, "xget " + std::to_string(kCut) + "\r\n", true, "Continuing prior download", false},
        {"no", Answer::kNo, "xsvrrst\r\nxget 0\r\n", true, "Receiving 1 mail messages", false},
        {"no answer", Answer::kNone, "xget " + std::to_string(kCut) + "\r\n", true,
         "resumed without an answer", false},
        {"stop", Answer::kStop, "", false, "GetMail: Transfer canceled by user.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        BreakOffDownload();
        StartSim({}, false);

        CGuiNotifier gui;
        SetNotifier(&gui);
        auto* frame = new CPelmoFrame(nullptr, ID_MAIN_FRAME, "Pelmo Wireless Gateway", wxDefaultPosition,
                                      wxSize(655, 400), CPelmoFrame::DefaultStyle());
        frame->Show();
        std::vector<std::unique_ptr<Later>> timers;
        bool shown = false;
        {
            testenv::DialogScript script;
            const wxString question =
                "A previous receive transfer has been detected. Click \"Yes\" to resume and \"No\" to start fresh.";
            if (c.answer == Answer::kYes || c.answer == Answer::kNo) {
                script.Confirm(question, c.answer == Answer::kYes);
            } else {
                // Nobody answers: the box is shown until the transfer stops
                // waiting for it (at the bound, or at the Stop pressed
                // while it is open).
                script.On("Confirm", [&, question](wxDialog& d) {
                    EXPECT_EQ(dynamic_cast<wxMessageDialogBase&>(d).GetMessage(), question);
                    wxWeakRef<wxDialog> box(&d);
                    timers.push_back(std::make_unique<Later>(300, [&, box] {
                        if (!box || !box->IsModal())
                            return;
                        shown = true;
                        if (c.answer == Answer::kNone) {
                            testenv::DialogScript::Screenshot(*box, "Resume question");
                        } else {
                            wxCommandEvent stop(wxEVT_MENU, ID_MENU_STOP);
                            frame->ProcessWindowEvent(stop);
                        }
                    }));
                    // Never hang the test on a box that does not close.
                    timers.push_back(std::make_unique<Later>(120000, [box] {
                        if (box && box->IsModal()) {
                            ADD_FAILURE() << "the question stayed open";
                            box->EndModal(wxID_CANCEL);
                        }
                    }));
                    return int(wxID_NONE);
                });
            }
            wxCommandEvent start(wxEVT_MENU, ID_TOOL_START);
            frame->ProcessWindowEvent(start);
            EXPECT_TRUE(frame->IsBusy());
            EXPECT_TRUE(RunUntil([&] { return !frame->IsBusy(); }, 180000)) << "the transfer never ended";
            EXPECT_TRUE(script.Done());
        }
        timers.clear();
        frame->Destroy();
        RunFor(50);
        SetNotifier(&testenv::Notices());
        if (c.answer == Answer::kNone || c.answer == Answer::kStop) {
            EXPECT_TRUE(shown) << "the question was never on screen";
        }

        const std::string up = LastUp();
        // anna's last login: the one of the receive phase.
        const size_t login = up.rfind("login anna ");
        ASSERT_NE(login, std::string::npos) << up;
        const size_t afterLogin = up.find('\n', login) + 1;
        if (c.sent.empty()) {
            EXPECT_EQ(up.find("xget", afterLogin), std::string::npos) << up;
            EXPECT_EQ(up.find("xsvrrst", afterLogin), std::string::npos) << up;
        } else {
            EXPECT_EQ(up.substr(afterLogin, c.sent.size()), c.sent) << up;
        }
        EXPECT_EQ(mailtest::MailFiles(mailtest::MailDir("anna")).size(), c.delivered ? 1u : 0u);
        const std::string log = linktest::AppLog();
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(PartialSize(), c.partialKept ? kCut : -1);
        sim.Stop();
    }
}
