// The BigMail list opened as the main window opens it and driven under
// Xvfb; the requests are read with Python's email and "xmailbot.dat" with
// Python's struct.
#include <gtest/gtest.h>

#include <filesystem>
#include <wx/display.h>
#include <wx/listctrl.h>
#include <wx/radiobox.h>

#include "dialogs/mail/bigmaildlg.h"
#include "dialogs/mail/mailfilterdlg.h"
#include "dialogs/mail/mailseed.h"
#include "gui/passworddlg.h"
#include "settings/scrambler.h"
#include "support/dialogscript.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DialogScript;

namespace {

const char* kBigMail = "BigMail - All requests will be processed after the next email session";

// Both OpenBigMail's title and the key of the script handlers below use this string, so the two
// must stay equal.
int OpenBigMail()
{
    // Builds the dialog with no parent and shows it modally, returning the id it closed with. The
    // handlers registered on a DialogScript before this call run while the dialog is open.
    CBigMailDlg dlg(nullptr, wxID_ANY, _(kBigMail), wxDefaultPosition, wxSize(400, 300), CBigMailDlg::kStyle);
    return dlg.ShowModal();
}

// Every test starts from this state: the mail test data reset, an OutBox folder, a list file of
// three entries and the settings password turned on. An ASSERT_EQ inside this void helper returns
// only from Seed, not from the calling test.
void Seed()
{
    mailseed::Reset();
    // The first test counts the request files in this folder after OK, so the folder must exist
    // before the dialog writes into it.
    fs::create_directories(testenv::DataDir() + "/OutBox");
    // Three entries of two users, written by Python's struct.
    auto r = testenv::Python("mailrobot/bigmail_list.py",
                             {"write", CMailBot::GetListFileName().utf8_string(), "3",
                              "1700000000,M12-1-1,1,bob,far@away.example,900,Mon 1 Jan,first",
                              "1700000000,M12-2-1,2,alice,far@away.example,10000,Mon 1 Jan,second",
                              "1700000000,M12-3-1,3,bob,far@away.example,50,Mon 1 Jan,third"});
    // On failure the script's output is printed, so a broken list writer shows why.
    ASSERT_EQ(r.status, 0) << r.out;
    CRegistry& reg = GetRegistry();
    // The second test types the password "lock" to get past Configure. It is stored scrambled, as
    // the settings keep it.
    reg.Assign(reg.m_GatewayInfo.is_password, true);
    reg.Assign(reg.m_GatewayInfo.set_password, ScrambleSettingsPassword("lock"));
}

// Returns the dialog's list control, found by its id.
wxListCtrl& ListOf(wxDialog& d) { return *dynamic_cast<wxListCtrl*>(d.FindWindow(CBigMailDlg::ID_LIST)); }

// Joins column 4 of each row, the Subject column as the headings test names it, with a trailing
// ";". For example, the seeded rows give "first;second;third;".
std::string Subjects(wxDialog& d)
{
    std::string out;
    for (long i = 0; i < ListOf(d).GetItemCount(); ++i)
        out += ListOf(d).GetItemText(i, 4).utf8_string() + ";";
    return out;
}

} // namespace

// Two selected entries of two different users are deleted on the server while another CMailBot
// appends an entry to the list file. The test expects one delete request per selected entry in the
// OutBox. It also expects the list to keep both the unselected third entry and the entry added
// meanwhile.
TEST(BigMailDialog, ServerDeleteFromEachUserKeepsTheRestAndConcurrentAdditions)
{
    Seed();
    DialogScript script;
    script.On(kBigMail, [](wxDialog& d) {
        // The rows show in the order the list file holds them, and the action choice starts at
        // index 2.
        EXPECT_EQ(Subjects(d), "first;second;third;");
        EXPECT_EQ(dynamic_cast<wxRadioBox*>(d.FindWindow(CBigMailDlg::ID_ACTION))->GetSelection(), 2);
        DialogScript::Screenshot(d);
        {
            // While the dialog is open, a second CMailBot locks, loads, appends, saves and unlocks
            // the list file. The checks after OK expect this entry to survive, so the dialog's
            // save may not simply write back the three rows it showed.
            CMailBot transfer; // a transfer delivers a notice meanwhile
            transfer.LockList();
            transfer.LoadList();
            BigMailEntry added;
            added.m_id = "M12-4-1";
            added.m_to = "alice";
            added.m_size = "7";
            transfer.GetBigMailArray().push_back(added);
            transfer.SaveList();
            transfer.UnlockList();
        }
        // Select All followed by clearing row 2 leaves rows 0 and 1, the first and second entries.
        DialogScript::Click(d, CBigMailDlg::ID_SELECT_ALL);
        ListOf(d).SetItemState(2, 0, wxLIST_STATE_SELECTED); // first (bob) and second (alice)
        auto* action = dynamic_cast<wxRadioBox*>(d.FindWindow(CBigMailDlg::ID_ACTION));
        // Index 0 is the action these checks expect to produce "delete" requests.
        action->SetSelection(0);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    EXPECT_EQ(OpenBigMail(), wxID_OK);
    EXPECT_TRUE(script.Done());

    // Collects full paths of the OutBox files. There are two, one for each selected entry, and
    // each of those entries belongs to a different user.
    std::vector<std::string> files;
    for (const auto& f : testenv::ListFiles(testenv::DataDir() + "/OutBox"))
        files.push_back(testenv::DataDir() + "/OutBox/" + f);
    ASSERT_EQ(files.size(), 2u);
    auto mails = testenv::Python("mailrobot/read_requests.py", files);
    ASSERT_EQ(mails.status, 0) << mails.out;
    // Each request must go from the mailbot address to the entry's user and must name the entry's
    // id with "delete".
    EXPECT_NE(mails.out.find("mailbot@boat.example\tbob@"), std::string::npos) << mails.out;
    EXPECT_NE(mails.out.find("\tM12-1-1\tdelete"), std::string::npos) << mails.out;
    EXPECT_NE(mails.out.find("mailbot@boat.example\talice@"), std::string::npos) << mails.out;
    EXPECT_NE(mails.out.find("\tM12-2-1\tdelete"), std::string::npos) << mails.out;
    // After OK the list holds 2 entries: the unselected M12-3-1 and the M12-4-1 added while the
    // dialog was open. The deleted M12-1-1 is gone.
    auto list = testenv::Python("mailrobot/bigmail_list.py", {"read", CMailBot::GetListFileName().utf8_string()});
    ASSERT_EQ(list.status, 0) << list.out;
    EXPECT_NE(list.out.find("count 2"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("M12-3-1"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("M12-4-1"), std::string::npos) << list.out;
    EXPECT_EQ(list.out.find("M12-1-1"), std::string::npos) << list.out;
}

// Configure asks for the settings password. The handlers for "Enter Password" are used in the
// order they were registered, so the first Configure meets the wrong password and the second meets
// the right one. The filter dialog's OK then closes the BigMail dialog with wxID_OK as well. No
// requests are written and the list keeps its 3 entries.
TEST(BigMailDialog, ConfigureAsksForThePasswordAndTheFiltersOkClosesBoth)
{
    Seed();
    DialogScript script;
    script.On(kBigMail, [](wxDialog& d) {
        DialogScript::Click(d, CBigMailDlg::ID_CONFIGURE); // wrong password: nothing opens
        EXPECT_TRUE(d.IsModal());
        DialogScript::Click(d, CBigMailDlg::ID_SELECT_ALL);
        DialogScript::Click(d, CBigMailDlg::ID_CONFIGURE);
        // This Cancel runs only if the filter dialog's OK did not close this dialog. It then
        // returns wxID_CANCEL, and the check on OpenBigMail fails.
        if (d.IsModal())
            DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    script.On("Enter Password", [](wxDialog& d) {
        DialogScript::Type(d, CPasswordDLG::ID_PASSWORD, "wrong");
        DialogScript::Click(d, wxID_OK);
        // The wrong password is refused; Cancel closes the prompt so that the dialog stays modal,
        // as checked above.
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    script.On("Enter Password", [](wxDialog& d) {
        DialogScript::Type(d, CPasswordDLG::ID_PASSWORD, "lock");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.On("Server Side Mail Filtering", [](wxDialog& d) {
        DialogScript::Screenshot(d);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    EXPECT_EQ(OpenBigMail(), wxID_OK);
    EXPECT_TRUE(script.Done());
    EXPECT_TRUE(testenv::ListFiles(testenv::DataDir() + "/OutBox").empty()) << "the selection is not acted on";
    auto list = testenv::Python("mailrobot/bigmail_list.py", {"read", CMailBot::GetListFileName().utf8_string()});
    EXPECT_NE(list.out.find("count 3"), std::string::npos) << list.out;
    CRegistry& reg = GetRegistry();
    // Turns off the password that Seed turned on.
    reg.Assign(reg.m_GatewayInfo.is_password, false);
}

namespace {

// A list column's stored width (a snapshot from a mail may have set it,
// or another, larger screen) and the width the list shows it with (0: any
// that shows its heading).
struct StoredWidth {
    const char* what;
    // A pointer to the CRegistry member that holds this column's width; it is read and written
    // through reg.*column.
    int CRegistry::*column;
    int stored;
    int shown;
};

class ListColumnWidth : public ::testing::TestWithParam<StoredWidth> {};

} // namespace

// Every column shows its heading; a column wider than the whole list (a
// mail may set one) leaves every later heading in the list as it shows,
// without scrolling; a width that does both is shown as stored.
TEST_P(ListColumnWidth, ShowsEveryHeadingInTheList)
{
    Seed();
    CRegistry& reg = GetRegistry();
    // The width is stored before the dialog opens, so the dialog meets it when it builds its
    // columns.
    reg.Assign(reg.*GetParam().column, GetParam().stored);
    DialogScript script;
    script.On(kBigMail, [](wxDialog& d) {
        wxListCtrl& list = ListOf(d);
        // The visible width of the list. Every heading must begin and end within it.
        const int shown = list.GetClientSize().x;
        const char* const headings[] = {"Size", "To", "From", "Date", "Subject"};
        EXPECT_EQ(list.GetColumnCount(), 5);
        // start is the left edge of column i, the sum of the widths before it. For example, if
        // Size kept 16384, "To" would start at 16384, past any client width, so the dialog must
        // shrink that column for the check to pass.
        int start = 0;
        for (int i = 0; i < list.GetColumnCount() && i < 5; ++i) {
            const int words = list.GetTextExtent(headings[i]).x;
            const int width = list.GetColumnWidth(i);
            EXPECT_GE(width, words) << headings[i];
            EXPECT_LE(start + words, shown) << headings[i] << " starts at " << start << " in a list of " << shown;
            start += width;
        }
        DialogScript::Screenshot(d, std::string("BigMail columns ") + GetParam().what);
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    OpenBigMail();
    EXPECT_TRUE(script.Done());
    // Only the case with a nonzero shown value checks the setting after the dialog closes: a width
    // of 120 is kept as 120.
    if (GetParam().shown != 0) {
        EXPECT_EQ(reg.CopyOf(reg.*GetParam().column), GetParam().shown);
    }
}

// Each case is named by its what field, which also labels its screenshot.
INSTANTIATE_TEST_SUITE_P(
    Stored, ListColumnWidth,
    ::testing::Values(StoredWidth{"SizeNarrowerThanItsHeading", &CRegistry::bm_Size, 8, 0},
                      StoredWidth{"SizeWiderThanTheScreen", &CRegistry::bm_Size, 16384, 0},
                      StoredWidth{"FromWiderThanTheScreen", &CRegistry::bm_From, 16384, 0},
                      StoredWidth{"SizeAsTheOwnerSetIt", &CRegistry::bm_Size, 120, 120}),
    [](const ::testing::TestParamInfo<StoredWidth>& info) { return std::string(info.param.what); });
