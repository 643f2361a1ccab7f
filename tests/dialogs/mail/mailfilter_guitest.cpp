// The server-side filter dialog opened as the main window's Filters
// command opens it, driven under Xvfb; the request mails it queues are read
// with Python's email.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>

#include "dialogs/mail/mailfilterdlg.h"
#include "dialogs/mail/mailseed.h"
#include "gui/passworddlg.h"
#include "support/dialogscript.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DialogScript;

namespace {

// The dialog is opened with this title, and the script waits on the same title before it runs its
// handler.
const char* kFilter = "Server Side Mail Filtering";

// The main window's Filters > Configure command.
void OpenFilterAsTheMainWindowDoes()
{
    CMailFilterDlg dlg(nullptr, wxID_ANY, _(kFilter), wxDefaultPosition, wxSize(400, 300), CMailFilterDlg::kStyle);
    // The dialog runs only if the settings password check passes; Seed turns the gateway's
    // password flag off before each test.
    if (VerifySettingsPassword())
        dlg.ShowModal();
}

// The outbox's request files in the order they were written.
std::vector<std::string> Requests()
{
    // Each file is paired with its write time, so sorting puts the oldest file first, and files
    // with equal times fall back to path order.
    std::vector<std::pair<fs::file_time_type, std::string>> files;
    for (const auto& f : testenv::ListFiles(testenv::DataDir() + "/OutBox")) {
        const std::string path = testenv::DataDir() + "/OutBox/" + f;
        files.push_back({fs::last_write_time(path), path});
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files)
        out.push_back(f.second);
    return out;
}

// "to|from|subject|body" per request, as Python's email reads them.
std::vector<std::string> Parsed(const std::vector<std::string>& files)
{
    // An empty outbox skips the Python reader and yields no rows.
    if (files.empty())
        return {};
    auto r = testenv::Python("mailrobot/read_requests.py", files);
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string part, joined;
        // At most four tab-separated fields are joined, so any text past the fourth field is
        // dropped, and a short line gives fewer parts.
        for (int i = 0; i < 4 && std::getline(fields, part, '\t'); ++i)
            joined += (i ? "|" : "") + part;
        out.push_back(joined);
    }
    return out;
}

void Seed()
{
    // The outbox is created after the reset because Requests lists that folder even when nothing
    // has been queued.
    mailseed::Reset();
    fs::create_directories(testenv::DataDir() + "/OutBox");
    // A file is placed in the transfer folder so the first test can check that queuing requests
    // leaves it in place.
    testenv::WriteText(testenv::DataDir() + "/tmp/transfer/upload.x", "restart");
    CRegistry& reg = GetRegistry();
    // The registry is set to known values: no high-priority message, no password, sizes of 50 and
    // 250 Kb, and no SMS network or number.
    reg.ClearHiPriorityMsg();
    reg.Assign(reg.m_GatewayInfo.is_password, false);
    reg.Assign(reg.m_FilterInfo.cutoffsize, wxString("50"));
    reg.Assign(reg.m_FilterInfo.outcutoffsize, wxString("250"));
    reg.Assign(reg.m_FilterInfo.smssattype, 0);
    reg.Assign(reg.m_FilterInfo.smssatnum, wxString());
}

void SetSms(wxDialog& d, int mode)
{
    // SetSelection does not emit an event, so a wxEVT_RADIOBOX event is sent by hand. The dialog's
    // handler is what enables the phone field.
    auto* box = dynamic_cast<wxRadioBox*>(d.FindWindow(CMailFilterDlg::ID_SMS_MODE));
    box->SetSelection(mode);
    wxCommandEvent event(wxEVT_RADIOBOX, CMailFilterDlg::ID_SMS_MODE);
    event.SetInt(mode);
    event.SetEventObject(box);
    box->GetEventHandler()->ProcessEvent(event);
}

} // namespace

TEST(MailFilterDialog, EnableSmsMoveAndPurgeQueueFourRequestsInOrder)
{
    Seed();
    DialogScript script;
    script.On(kFilter, [](wxDialog& d) {
        EXPECT_EQ(dynamic_cast<wxComboBox*>(d.FindWindow(CMailFilterDlg::ID_PURGE_SIZE))->GetValue(), "50");
        for (int id :
             {CMailFilterDlg::ID_SET_INBOUND, CMailFilterDlg::ID_SET_OUTBOUND, CMailFilterDlg::ID_PURGE_LARGER})
            EXPECT_FALSE(dynamic_cast<wxCheckBox*>(d.FindWindow(id))->GetValue()) << "opening ticks nothing";
        EXPECT_FALSE(DialogScript::IsEnabled(d, CMailFilterDlg::ID_PHONE));
        SetSms(d, 1);
        EXPECT_TRUE(DialogScript::IsEnabled(d, CMailFilterDlg::ID_PHONE));
        DialogScript::Choose(d, CMailFilterDlg::ID_SAT_TYPE, "ORBITANE");
        DialogScript::Type(d, CMailFilterDlg::ID_PHONE, "12ab");
        // The refused OK leaves the dialog modal and writes no request; the refusal's message box
        // is matched by script.Message below.
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        EXPECT_TRUE(Requests().empty()) << "a rejected number writes nothing";

        // The second try uses a number that cleans to digits only, and it adds a move and an inbox
        // purge.
        DialogScript::Type(d, CMailFilterDlg::ID_PHONE, "555-123.45 67");
        DialogScript::Check(d, CMailFilterDlg::ID_MOVE, true);
        DialogScript::Check(d, CMailFilterDlg::ID_PURGE_INBOX, true);
        DialogScript::Screenshot(d);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.Message("12ab is not a valid phone number");
    OpenFilterAsTheMainWindowDoes();
    EXPECT_TRUE(script.Done());

    // There are four mails in the order they were written: SMS, move, the size step that move
    // adds, and the inbox purge.
    const auto mails = Parsed(Requests());
    ASSERT_EQ(mails.size(), 4u);
    const std::string head = "mailbot@" + std::string(mailseed::kDomain) + "|bob@";
    const char* expected[][2] = {
        {"SMS", "sms bob:GB%5551234567"}, {"move 50", ""}, {"size 50", ""}, {"purge inbox", ""}};
    for (size_t i = 0; i < 4; ++i) {
        // Each parsed mail must begin with the robot's address as recipient, followed by the
        // gateway account as sender.
        EXPECT_EQ(mails[i].rfind(head, 0), 0u) << mails[i];
        // The subject must match a whole field. The body only has to contain the expected text, so
        // an empty expected body matches any body.
        EXPECT_NE(mails[i].find("|" + std::string(expected[i][0]) + "|"), std::string::npos) << mails[i];
        EXPECT_NE(mails[i].find(expected[i][1]), std::string::npos) << mails[i];
    }
    CRegistry& reg = GetRegistry();
    // The request only marks: the transfer's own files are the transfer's.
    EXPECT_TRUE(testenv::Exists(testenv::DataDir() + "/tmp/transfer/upload.x"));
    // Queuing sets the high-priority flag, and the cleaned number is saved both in the registry
    // and in its settings file.
    EXPECT_TRUE(reg.CopyOf(reg.hiprioritymsg));
    EXPECT_EQ(reg.CopyOf(reg.m_FilterInfo.smssatnum), "5551234567");
    const std::string settings = testenv::ReadText(reg.GetFilePath().utf8_string());
    EXPECT_NE(settings.find("smssatnum=5551234567"), std::string::npos) << settings;
}

TEST(MailFilterDialog, BadSizeAndNoUserQueueNothing)
{
    Seed();
    // This user list leaves the gateway account out, so the first OK is refused because no user is
    // selected.
    mailseed::Reset("[User]\nCount=2\nUser0=Postmaster\nUser1=alice\n", "[Passwords]\nalice=alicepw1\n");
    DialogScript script;
    script.On(kFilter, [](wxDialog& d) {
        DialogScript::Check(d, CMailFilterDlg::ID_PURGE_INBOX, true);
        DialogScript::Click(d, wxID_OK); // bob, the gateway account, is no local user here
        EXPECT_TRUE(d.IsModal());
        DialogScript::Choose(d, CMailFilterDlg::ID_USER, "alice");
        // Setting the combo's value is expected to tick the outbound box through the dialog, as
        // the next check asserts.
        dynamic_cast<wxComboBox*>(d.FindWindow(CMailFilterDlg::ID_OUTBOUND_SIZE))->SetValue("abc");
        EXPECT_TRUE(dynamic_cast<wxCheckBox*>(d.FindWindow(CMailFilterDlg::ID_SET_OUTBOUND))->GetValue())
            << "typing a size ticks its box";
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    // The two messages are expected in this order, and only the leading part of the size message
    // is given.
    script.Message("Select a user first.");
    script.Message("abc is not a valid size");
    OpenFilterAsTheMainWindowDoes();
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(Requests().empty());
    CRegistry& reg = GetRegistry();
    // The refused size leaves the saved outbound value unchanged.
    EXPECT_EQ(reg.CopyOf(reg.m_FilterInfo.outcutoffsize), "250");
}
