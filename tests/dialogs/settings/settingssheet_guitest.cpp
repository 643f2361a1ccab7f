// The Settings command as the main window runs it: the settings password
// prompt, then the sheet, driven under Xvfb through the dialog script. What
// OK wrote is read back with Python's configparser and struct.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <wx/bookctrl.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/radiobox.h>
#include <wx/stattext.h>
#include <wx/textdlg.h>

#include "dialers/dialtest.h"
#include "dialers/ipdialbase.h"
#include "dialogs/settings/connectionpage.h"
#include "dialogs/settings/emailpage.h"
#include "dialogs/settings/filterpage.h"
#include "dialogs/settings/gatewaypage.h"
#include "dialogs/settings/imageresample.h"
#include "dialogs/settings/lumopage.h"
#include "dialogs/settings/miscpage.h"
#include "dialogs/settings/sailblogspage.h"
#include "dialogs/settings/serversettingssheet.h"
#include "dialogs/settings/zibpage.h"
#include "gui/passworddlg.h"
#include "platform/deployment.h"
#include "platform/launcher.h"
#include "platform/networklocations.h"
#include "settings/gatewayaccount.h"
#include "settings/registry.h"
#include "settings/scrambler.h"
#include "support/dialogscript.h"
#include "support/fakelauncher.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DialogScript;

namespace {

// Seeded into Net.Ini by every test. [HOSTS] gives the Gateway page's host list its two entries,
// and [ISPS] names the three connection types the Connection page offers. The Router section
// carries an ip dial address and port and a dial number, which the Connection page prefills and
// the router page's web admin uses. Tests add [PORTS] or [LUMO] by appending text, which works
// only because the string ends with a newline.
const char* kNetIni = "[HOSTS]\nMain=gw1.example\nBackup=gw2.example\n"
                      "[ISPS]\n1=LAN\n2=Locked\n3=Router\n"
                      "[LAN]\nipproto=network\n"
                      "[Locked]\noverride=no\ndialno=111\n"
                      "[Router]\nipproto=at\nipdialno=10.1.1.1\nipdialport=5454\ndialno=00881\n";

// Puts the data directory and the registry into one known state before each scenario, so files or
// fields changed by an earlier test do not carry over. `protect` turns the settings password
// prompt on or off. `settingsPassword` is stored only in scrambled form. users.ini and
// passwords.ini start with the old user so a Gateway save can be seen replacing it.
void Seed(bool protect, const char* settingsPassword)
{
    // Removes each entry but keeps the directory itself; remove_all also takes subdirectories.
    for (const auto& entry : fs::directory_iterator(testenv::DataDir()))
        fs::remove_all(entry.path());
    testenv::SeedPelmoIni();
    testenv::WriteText(testenv::DataDir() + "/Net.Ini", kNetIni);
    testenv::WriteText(testenv::DataDir() + "/users.ini", "[User]\nCount=1\nUser0=olduser\n");
    testenv::WriteText(testenv::DataDir() + "/passwords.ini", "[Passwords]\nolduser=oldpass1\n");
    // Two empty files named Home and Sat go into a peers folder, and that folder is handed to
    // SetNetworkLocationsFolder before any sheet opens.
    const std::string peers = testenv::Home() + "/peers";
    testenv::WriteText(peers + "/Home", "");
    testenv::WriteText(peers + "/Sat", "");
    SetNetworkLocationsFolder(wxString::FromUTF8(peers));
    // The guard lives until the function returns, so both saves below also run under the lock;
    // being recursive, it may be taken again by the same thread.
    CRegistry& reg = GetRegistry();
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    // Starting from a default-constructed struct clears any port, timeout or override an earlier
    // test set, before the fields below are filled in.
    reg.m_GatewayInfo = t_GatewayInfo();
    reg.m_GatewayInfo.username = "olduser";
    reg.m_GatewayInfo.password = "oldpass1";
    reg.m_GatewayInfo.realname = "Old User";
    reg.m_GatewayInfo.gateway = "Main";
    reg.m_GatewayInfo.is_password = protect;
    // set_password holds only the output of ScrambleSettingsPassword. The PasswordPrompt cases
    // show the result of this: an empty stored password accepts an empty entry, and letter case
    // must match.
    reg.m_GatewayInfo.set_password = ScrambleSettingsPassword(wxString(settingsPassword));
    reg.m_DUNInfo = t_DUNInfo();
    // Without this reset a minimal flag left by another test would reduce the sheet to two pages.
    reg.minimal = false;
    // Both groups are written now so that the "before" snapshots the tests take really hold the
    // seeded values.
    reg.SaveGateway();
    reg.SaveConnection();
}

// What the main window's Settings command does.
int SettingsCommand(bool reduced = false)
{
    // -1 stands for a refused or cancelled password, which can never be confused with wxID_OK or
    // wxID_CANCEL from the sheet. When the password is refused, no sheet is built at all.
    if (!VerifySettingsPassword())
        return -1;
    CServerSettingsSheet sheet(nullptr, wxID_ANY, "Settings");
    // Must be set before ShowModal. The tests show that reduced mode keeps only the Gateway and
    // Connection pages and greys the port and both timeouts.
    sheet.m_reduced = reduced;
    return sheet.ShowModal();
}

// Every title is followed by ";", so a two-page sheet gives "Gateway;Connection;". The reference
// dynamic_cast throws std::bad_cast if the dialog is not a property sheet.
std::string PageTitles(wxDialog& d)
{
    wxBookCtrlBase* book = dynamic_cast<wxPropertySheetDialog&>(d).GetBookCtrl();
    std::string out;
    for (size_t i = 0; i < book->GetPageCount(); ++i)
        out += book->GetPageText(i).utf8_string() + ";";
    return out;
}

// After selecting the page, testenv::Settle gives the event loop a turn, so handlers run on page
// change before the next scripted step touches the controls.
void ShowPage(wxDialog& d, int page)
{
    dynamic_cast<wxPropertySheetDialog&>(d).GetBookCtrl()->SetSelection(static_cast<size_t>(page));
    testenv::Settle(100);
}

// The one file every before/after comparison in these tests reads.
std::string SettingsFile() { return GetRegistry().GetFilePath().utf8_string(); }

// interpolation=None keeps a "%" in a value from being expanded, and optionxform=str keeps key
// case as written. It prints one line for the Gateway group and one for the Connection group, with
// keys in fixed order. A missing group or key raises in Python, gives a non-zero status and so
// fails the check below.
std::string ReadGroups()
{
    auto r = testenv::PythonCode(
        "import configparser,sys\n"
        "c=configparser.ConfigParser(interpolation=None); c.optionxform=str; c.read(sys.argv[1])\n"
        "g=c['Gateway']; n=c['Connection']\n"
        "print(';'.join(k+'='+g[k] for k in ('username','realname','password','gateway','is_password')))\n"
        "print(';'.join(k+'='+n[k] for k in ('profile','type','connection','ipdialoverride','ipdialaddr','ipdialport',"
        "'dialoveride','phonenum')))\n",
        {SettingsFile()});
    // On failure the Python output, traceback included, is shown.
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

} // namespace

// The prompt first refuses a wrong entry and stays open with its invalid label shown, then accepts
// the right one. The Gateway and Connection pages are then filled in and OK writes both groups,
// the user lists and a saved connection profile.
TEST(SettingsSheet, PromptThenGatewayAndConnectionDrivenAndSaved)
{
    Seed(true, "lock");
    int hookRuns = 0;
    // The hook counts how often the mail client account is updated; one OK must update it exactly
    // once.
    SetMailClientAccountHook([&](const wxString&, const wxString&, const wxString&) { ++hookRuns; });
    const std::string before = testenv::ReadText(SettingsFile());

    DialogScript script;
    script.On("Enter Password", [](wxDialog& d) {
        // The code shown in the prompt is compared with a fixed text; the invalid label stays
        // hidden until a wrong entry.
        EXPECT_EQ(DialogScript::TextOf(d, CPasswordDLG::ID_CODE), "3d025448");
        EXPECT_FALSE(d.FindWindow(CPasswordDLG::ID_INVALID)->IsShown());
        DialogScript::Type(d, CPasswordDLG::ID_PASSWORD, "nope");
        DialogScript::Click(d, wxID_OK);
        // A wrong password leaves the dialog modal and shows the invalid label, so the second
        // attempt happens in the same dialog.
        EXPECT_TRUE(d.IsModal());
        EXPECT_TRUE(d.FindWindow(CPasswordDLG::ID_INVALID)->IsShown());
        DialogScript::Screenshot(d);
        DialogScript::Type(d, CPasswordDLG::ID_PASSWORD, "lock");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.On("Settings", [](wxDialog& d) {
        // The full sheet has nine pages in this order. PageIndex relies on these titles, and the
        // refusal boxes are titled with them.
        EXPECT_EQ(PageTitles(d),
                  "Gateway;Connection;E-Mail Settings;Miscellaneous;Mail Filtering;Images;"
                  "Social Media;Lumo;Torvane, zIb, & Dunvay;");
        // Two entries, one for each key of [HOSTS] in kNetIni.
        auto* host = dynamic_cast<wxComboBox*>(d.FindWindow(CGatewayPage::ID_HOST));
        EXPECT_EQ(host->GetCount(), 2u);
        // The connect timeout is greyed while the timeout override stored in the registry is off.
        EXPECT_FALSE(DialogScript::IsEnabled(d, CGatewayPage::ID_CONNECT_TIMEOUT));
        DialogScript::Type(d, CGatewayPage::ID_REALNAME, "Anna Berg");
        // The user name is typed with capitals and a domain part. The expectation after OK shows
        // it is stored lowercased and without the domain.
        DialogScript::Type(d, CGatewayPage::ID_USER, "Anna@boat.example");
        DialogScript::Type(d, CGatewayPage::ID_PASSWORD, "secret12");
        host->SetValue("Backup");
        DialogScript::Screenshot(d, "Settings - Gateway");

        ShowPage(d, 1);
        // Choosing Router enables the IP override check box. The host:port field stays greyed
        // until the override is checked.
        DialogScript::Choose(d, CConnectionPage::ID_TYPE, "Router");
        EXPECT_TRUE(DialogScript::IsEnabled(d, CConnectionPage::ID_IP_OVERRIDE));
        EXPECT_FALSE(DialogScript::IsEnabled(d, CConnectionPage::ID_HOST_PORT));
        DialogScript::Check(d, CConnectionPage::ID_IP_OVERRIDE, true);
        EXPECT_TRUE(DialogScript::IsEnabled(d, CConnectionPage::ID_HOST_PORT));
        DialogScript::Type(d, CConnectionPage::ID_HOST_PORT, "127.0.0.1:5454");
        DialogScript::Check(d, CConnectionPage::ID_DIAL_OVERRIDE, true);
        // Before any typing, the phone field holds the Router section's dialno from kNetIni.
        EXPECT_EQ(DialogScript::TextOf(d, CConnectionPage::ID_PHONE), "00881");
        DialogScript::Type(d, CConnectionPage::ID_PHONE, "0088 16");
        // Saving the connection under the name "Sat" writes a profile to conprof.dat, which is
        // checked after the sheet closes.
        DialogScript::Type(d, CConnectionPage::ID_SAVE_AS, "Sat");
        DialogScript::Click(d, CConnectionPage::ID_SAVE);
        DialogScript::Screenshot(d, "Settings - Connection");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    EXPECT_EQ(SettingsCommand(), wxID_OK);
    EXPECT_TRUE(script.Done());
    // The hook's lambda captures a local by reference. Clearing the hook keeps later code from
    // calling it after this test returns.
    SetMailClientAccountHook(nullptr);

    // type=3 is Router's number in [ISPS]. Both overrides are stored as 1, the typed host:port is
    // split at the colon into address and port, and is_password stays 1 from the seed.
    EXPECT_EQ(ReadGroups(),
              "username=anna;realname=Anna Berg;password=secret12;gateway=Backup;is_password=1\n"
              "profile=Default;type=3;connection=Network Connection;ipdialoverride=1;"
              "ipdialaddr=127.0.0.1;ipdialport=5454;dialoveride=1;phonenum=0088 16\n");
    EXPECT_EQ(hookRuns, 1);
    // Saving the Gateway page replaces the old user in both files rather than adding the new user
    // beside it.
    const std::string users = testenv::ReadText(testenv::DataDir() + "/users.ini");
    const std::string passwords = testenv::ReadText(testenv::DataDir() + "/passwords.ini");
    EXPECT_NE(users.find("=anna"), std::string::npos) << users;
    EXPECT_EQ(users.find("olduser"), std::string::npos) << users;
    EXPECT_NE(passwords.find("anna=secret12"), std::string::npos) << passwords;
    EXPECT_EQ(passwords.find("olduser"), std::string::npos) << passwords;
    // conprof.py decodes the binary profile file. The output must contain the saved name and the
    // override address typed on the Connection page.
    auto profiles = testenv::Python("dialogs/settings/conprof.py", {"read", testenv::DataDir() + "/conprof.dat"});
    ASSERT_EQ(profiles.status, 0) << profiles.out;
    EXPECT_NE(profiles.out.find("\"name\": \"Sat\""), std::string::npos) << profiles.out;
    EXPECT_NE(profiles.out.find("\"ipdialaddr\": \"127.0.0.1\""), std::string::npos) << profiles.out;
    // Proves OK actually wrote the settings file, and did not merely return wxID_OK.
    EXPECT_NE(before, testenv::ReadText(SettingsFile()));
}

// The Gateway page is valid and is edited first, but OK is refused by the Connection page. Nothing
// is written, not even the Gateway group, and Cancel after the refusal also writes nothing.
TEST(SettingsSheet, ARefusedValueWritesNothingAndCancelWritesNothing)
{
    Seed(false, "");
    const std::string before = testenv::ReadText(SettingsFile());
    DialogScript script;
    script.On("Settings", [](wxDialog& d) {
        DialogScript::Type(d, CGatewayPage::ID_REALNAME, "Changed Name");
        ShowPage(d, 1);
        DialogScript::Choose(d, CConnectionPage::ID_TYPE, "Router");
        DialogScript::Check(d, CConnectionPage::ID_IP_OVERRIDE, true);
        DialogScript::Type(d, CConnectionPage::ID_HOST_PORT, "nocolon");
        // "nocolon" has no ":" in it, so the Connection page's check refuses it and the sheet
        // stays open.
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    // The expected box carries the refusing page's title, so the box shows which page refused.
    script.Message("Invalid Host[:Port] (nocolon) specified in ip dial override", "Connection");
    EXPECT_EQ(SettingsCommand(), wxID_CANCEL);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(testenv::ReadText(SettingsFile()), before) << "the Gateway group was not saved either";
    CRegistry& reg = GetRegistry();
    // The registry itself still holds the seeded name, not only the file.
    EXPECT_EQ(reg.CopyOf(reg.m_GatewayInfo.realname), "Old User");
}

// There are two ways to reduce the sheet: the setup flag passed to the command, or the registry's
// minimal flag. Both give two pages. Host, port and connect timeout are usable only in the minimal
// case, and the transfer timeout is greyed in both.
TEST(SettingsSheet, ReducedModeKeepsTwoPages)
{
    struct Case {
        bool setupFlag, minimal;
        bool serverEnabled;
    } cases[] = {{true, false, false}, {false, true, true}};
    for (const Case& c : cases) {
        Seed(false, "");
        CRegistry& reg = GetRegistry();
        // The first case keeps minimal off, so the two pages come only from the setup flag.
        reg.Assign(reg.minimal, c.minimal);
        // The host a first "setup" shows: longer than the list's names.
        reg.Assign(reg.m_GatewayInfo.gateway, wxString(deploy::kGatewayHost));
        // Saved so the "before" snapshot includes this host, and a Cancel must leave it as it is.
        reg.SaveGateway();
        const std::string before = testenv::ReadText(SettingsFile());
        DialogScript script;
        script.On("Settings", [&](wxDialog& d) {
            EXPECT_EQ(PageTitles(d), "Gateway;Connection;");
            // Wide enough for its text and its button, by the toolkit's own
            // measure.
            auto* host = dynamic_cast<wxComboBox*>(d.FindWindow(CGatewayPage::ID_HOST));
            EXPECT_EQ(host->GetValue(), deploy::kGatewayHost);
            // GetSizeFromTextSize adds the control's own borders and button to the text width. The
            // combo box must be at least that wide, so the long setup host is not cut off.
            EXPECT_GE(host->GetSize().x, host->GetSizeFromTextSize(host->GetTextExtent(host->GetValue()).x).x);
            EXPECT_EQ(DialogScript::IsEnabled(d, CGatewayPage::ID_HOST), c.serverEnabled);
            EXPECT_EQ(DialogScript::IsEnabled(d, CGatewayPage::ID_PORT), c.serverEnabled);
            EXPECT_EQ(DialogScript::IsEnabled(d, CGatewayPage::ID_CONNECT_TIMEOUT), c.serverEnabled);
            EXPECT_FALSE(DialogScript::IsEnabled(d, CGatewayPage::ID_TRANSFER_TIMEOUT));
            if (c.setupFlag)
                DialogScript::Screenshot(d, "Settings - reduced");
            DialogScript::Click(d, wxID_CANCEL);
            return 0;
        });
        EXPECT_EQ(SettingsCommand(c.setupFlag), wxID_CANCEL);
        EXPECT_EQ(testenv::ReadText(SettingsFile()), before);
        // Puts minimal back so the next case and any later code start from the non-minimal sheet.
        reg.Assign(reg.minimal, false);
    }
}

// The sheet as a first start's "setup" opens it: the typing goes to the
// first field of the first page still to fill in, not to the page tree.
TEST(SettingsSheet, SetupOpensWithTheFocusOnTheFirstEmptyField)
{
    // Each case leaves a different first empty field: with no name the focus goes to the real name
    // field, and with a name given it goes to the user field.
    struct Case {
        const char* what;
        const char* realName;
        const char* user;
        int focused;
    } cases[] = {
        {"first start", "", "", CGatewayPage::ID_REALNAME},
        {"name given", "Anna Berg", "", CGatewayPage::ID_USER},
    };
    for (const Case& c : cases) {
        Seed(false, "");
        CRegistry& reg = GetRegistry();
        reg.Assign(reg.m_GatewayInfo.realname, wxString(c.realName));
        reg.Assign(reg.m_GatewayInfo.username, wxString(c.user));
        // The password is cleared too, so no case has a filled Gateway page.
        reg.Assign(reg.m_GatewayInfo.password, wxString());
        reg.SaveGateway();
        DialogScript script;
        int focused = wxID_NONE;
        script.On("Settings", [&](wxDialog& d) {
            wxWindow* focus = wxWindow::FindFocus();
            // Focus counts only if it lies inside this sheet. Focus elsewhere, or none, gives
            // wxID_NONE, which matches neither case.
            focused = focus && wxGetTopLevelParent(focus) == &d ? focus->GetId() : wxID_NONE;
            if (c.focused == CGatewayPage::ID_REALNAME)
                DialogScript::Screenshot(d, "Settings - first start");
            DialogScript::Click(d, wxID_CANCEL);
            return 0;
        });
        // The sheet is built directly with a resizable frame style and m_reduced set, as a first
        // start opens it. Seed(false) means no password prompt comes first.
        CServerSettingsSheet sheet(nullptr, wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize,
                                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
        sheet.m_reduced = true;
        EXPECT_EQ(sheet.ShowModal(), wxID_CANCEL);
        EXPECT_TRUE(script.Done());
        EXPECT_EQ(focused, c.focused) << c.what;
    }
}

// With protection off, no prompt appears. With it on, only an exact match is accepted: a trailing
// blank is refused, letter case must match, and an empty stored password accepts an empty entry.
// Cancel gives false.
TEST(SettingsSheet, PasswordPrompt)
{
    // Off: true at once, no dialog (the script fails on any dialog).
    Seed(false, "lock");
    {
        // A script with no handlers fails on any dialog, so passing here proves the prompt never
        // opened.
        DialogScript none;
        EXPECT_TRUE(VerifySettingsPassword());
    }
    struct Case {
        const char* stored;
        const char* typed; // nullptr: Cancel
        bool result;
    } cases[] = {{"", "", true}, {"lock", nullptr, false}, {"lock", "lock ", false}, {"Lock", "Lock", true}};
    for (const Case& c : cases) {
        Seed(true, c.stored);
        DialogScript script;
        script.On("Enter Password", [&](wxDialog& d) {
            if (c.typed) {
                DialogScript::Type(d, CPasswordDLG::ID_PASSWORD, c.typed);
                DialogScript::Click(d, wxID_OK);
            }
            // A right password closes the prompt on OK. A wrong one, or no typing, leaves it open,
            // and Cancel then closes it so the script never stalls.
            if (d.IsModal())
                DialogScript::Click(d, wxID_CANCEL);
            return 0;
        });
        EXPECT_EQ(VerifySettingsPassword(), c.result) << c.stored << "/" << (c.typed ? c.typed : "Cancel");
    }
}

namespace {

// Keys of a settings group as Python's configparser reads them.
std::string Keys(const char* group, const std::vector<std::string>& keys)
{
    // The names are joined with a trailing comma. The Python side drops the empty last piece
    // through its `if k` filter.
    std::string list;
    for (const auto& k : keys)
        list += k + ",";
    // Absent keys print as "?" instead of failing, so an expectation shows which key was never
    // written. An absent group still raises and gives a non-zero status.
    auto r =
        testenv::PythonCode("import configparser,sys\n"
                            "c=configparser.ConfigParser(interpolation=None); c.optionxform=str; c.read(sys.argv[1])\n"
                            "g=c[sys.argv[2]]\n"
                            "print(';'.join(k+'='+g.get(k,'?') for k in sys.argv[3].split(',') if k))\n",
                            {SettingsFile(), group, list});
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

// Finds a page by its title, so tests do not depend on indices that change in reduced mode.
int PageIndex(wxDialog& d, const char* title)
{
    wxBookCtrlBase* book = dynamic_cast<wxPropertySheetDialog&>(d).GetBookCtrl();
    for (size_t i = 0; i < book->GetPageCount(); ++i)
        if (book->GetPageText(i) == title)
            return static_cast<int>(i);
    // After reporting the failure it returns the first page, so the calling script keeps running
    // instead of indexing past the book.
    ADD_FAILURE() << "no page " << title;
    return 0;
}

// Registers one answer for the next expression prompt and returns the script, so calls can be
// chained. Each prompt consumes one answer, so answers must be registered in the order the prompts
// appear.
DialogScript& AddExpression(DialogScript& script, const char* text)
{
    return script.On("Enter E-Mail Address Expression to Match", [text](wxDialog& d) {
        dynamic_cast<wxTextEntryDialog&>(d).SetValue(text);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
}

} // namespace

// Starts from a whitelist file with one entry and builds a new list by Delete All, Add, Delete and
// Add again. It checks both the Misc keys OK writes and the whitelist file's count and entries.
TEST(SettingsSheet, MailFilteringPageEditsTheWhitelist)
{
    Seed(false, "");
    // The whitelist file is written by the Python helper with count 1 and one entry, so the page
    // opens with a non-empty list.
    testenv::Python("mailservice/whitelist_file.py",
                    {"write", testenv::DataDir() + "/xmailfilt.dat", "1", "old.example"});
    CRegistry& reg = GetRegistry();
    // Stored as 5; after OK the file holds 0 for this key.
    reg.Assign(reg.bigmailnotifyenum, 5);
    DialogScript script;
    script.On("Settings", [](wxDialog& d) {
        ShowPage(d, PageIndex(d, "Mail Filtering"));
        auto* list = dynamic_cast<wxListBox*>(d.FindWindow(CFilterPage::ID_LIST));
        // The list and its buttons are greyed until the restrict check box is on.
        EXPECT_FALSE(DialogScript::IsEnabled(d, CFilterPage::ID_LIST));
        DialogScript::Check(d, CFilterPage::ID_RESTRICT, true);
        EXPECT_TRUE(DialogScript::IsEnabled(d, CFilterPage::ID_ADD));
        DialogScript::Click(d, CFilterPage::ID_DELETE_ALL);
        EXPECT_EQ(list->GetCount(), 0u);
        DialogScript::Click(d, CFilterPage::ID_ADD);
        DialogScript::Click(d, CFilterPage::ID_ADD);
        // With nothing selected, Delete only shows the "Click on an item" box, which is registered
        // third among the script's expectations.
        DialogScript::Click(d, CFilterPage::ID_DELETE); // nothing selected
        // Selecting an entry by its text, then deleting it, leaves only the second added entry in
        // the list before the last Add.
        DialogScript::Choose(d, CFilterPage::ID_LIST, "zed@x.example");
        DialogScript::Click(d, CFilterPage::ID_DELETE);
        DialogScript::Click(d, CFilterPage::ID_ADD);
        // Index 0 holds the entry added second, because the first one was deleted.
        EXPECT_EQ(list->GetString(0), "Alpha.example");
        DialogScript::Screenshot(d, "Settings - Mail Filtering");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    AddExpression(script, "zed@x.example");
    AddExpression(script, "Alpha.example");
    script.Message("Click on an item in the list before deleting");
    AddExpression(script, "mid.example");
    EXPECT_EQ(SettingsCommand(), wxID_OK);
    EXPECT_TRUE(script.Done());
    // The restrict check box is saved as 1.
    EXPECT_EQ(Keys("Misc", {"usewhitelistonsend", "allowplusbigmailonsend", "bigmailnotifyenum"}),
              "usewhitelistonsend=1;allowplusbigmailonsend=1;bigmailnotifyenum=0\n");
    // The helper prints the count, then one entry per line.
    auto r = testenv::Python("mailservice/whitelist_file.py", {"read", testenv::DataDir() + "/xmailfilt.dat"});
    EXPECT_EQ(r.out, "2\nAlpha.example\nmid.example\n");
}

// The resample check box greys the six width, max and quality controls. A width under 16, or one
// with trailing letters, is refused. " 640 " is accepted even after resampling is turned off
// again.
TEST(SettingsSheet, ImagesPageFollowsItsCheckBoxAndRefusesABadWidth)
{
    Seed(false, "");
    DialogScript script;
    script.On("Settings", [](wxDialog& d) {
        ShowPage(d, PageIndex(d, "Images"));
        EXPECT_EQ(DialogScript::TextOf(d, CImageResample::ID_WIDTH), "300");
        DialogScript::Check(d, CImageResample::ID_RESAMPLE, false);
        for (int id : {CImageResample::ID_WIDTH_LABEL, CImageResample::ID_WIDTH, CImageResample::ID_MAX_LABEL,
                       CImageResample::ID_MAX, CImageResample::ID_QUALITY_LABEL, CImageResample::ID_QUALITY})
            EXPECT_FALSE(DialogScript::IsEnabled(d, id)) << id;
        DialogScript::Check(d, CImageResample::ID_RESAMPLE, true);
        // 8 is below the minimum of 16 pixels, so OK is refused and the sheet stays open.
        DialogScript::Type(d, CImageResample::ID_WIDTH, "8");
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        // "640x" gets the same message as 8, so trailing letters count as no width at all.
        DialogScript::Type(d, CImageResample::ID_WIDTH, "640x");
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal()) << "trailing letters are no width";
        // Blanks around the number pass. The check box is then cleared, so the width is saved
        // while its field is greyed.
        DialogScript::Type(d, CImageResample::ID_WIDTH, " 640 ");
        DialogScript::Check(d, CImageResample::ID_RESAMPLE, false);
        DialogScript::Screenshot(d, "Settings - Images");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    // Two identical boxes are expected, one for each refused OK.
    script.Message("The image width must be at least 16 pixels.", "Images");
    script.Message("The image width must be at least 16 pixels.", "Images");
    const std::string before = testenv::ReadText(SettingsFile());
    EXPECT_EQ(SettingsCommand(), wxID_OK);
    EXPECT_TRUE(script.Done());
    // The width comes back as 640 and resampling as 0, while max and quality keep their stored
    // values.
    EXPECT_EQ(Keys("SocialMedia", {"ImageWidth", "ImageMax", "ImageQuality", "bResample"}),
              "ImageWidth=640;ImageMax=300;ImageQuality=65;bResample=0\n");
}

// A pro subscription opens with the remote e-mail field greyed. Choosing Other enables it and the
// secret field, and OK saves bPro=0. The second run reopens with Other chosen and is cancelled,
// which leaves the file byte for byte as the first OK wrote it.
TEST(SettingsSheet, SocialMediaPageOtherSubscription)
{
    Seed(false, "");
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        // Changed directly under the lock without saving, so the sheet reads the flag from the
        // registry in memory.
        GetRegistry().m_Sailblogs.bPro = true;
    }
    DialogScript script;
    script.On("Settings", [](wxDialog& d) {
        ShowPage(d, PageIndex(d, "Social Media"));
        EXPECT_FALSE(DialogScript::IsEnabled(d, CSailblogsPage::ID_REMOTE_EMAIL));
        // The token secret field is created as a password field.
        EXPECT_TRUE(d.FindWindow(CSailblogsPage::ID_TWITTER_SECRET)->HasFlag(wxTE_PASSWORD));
        DialogScript::Select(d, CSailblogsPage::ID_OTHER);
        EXPECT_TRUE(DialogScript::IsEnabled(d, CSailblogsPage::ID_REMOTE_EMAIL));
        EXPECT_TRUE(DialogScript::IsEnabled(d, CSailblogsPage::ID_SECRET));
        DialogScript::Type(d, CSailblogsPage::ID_REMOTE_EMAIL, "post@blog.example");
        DialogScript::Type(d, CSailblogsPage::ID_TWITTER_TOKEN, "tok-1");
        DialogScript::Screenshot(d, "Settings - Social Media");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    // The second handler answers the second time the sheet opens, in the second SettingsCommand
    // call.
    script.On("Settings", [](wxDialog& d) {
        ShowPage(d, PageIndex(d, "Social Media"));
        EXPECT_TRUE(DialogScript::IsEnabled(d, CSailblogsPage::ID_REMOTE_EMAIL)) << "reopens as other";
        DialogScript::Type(d, CSailblogsPage::ID_TWITTER_TOKEN, "cancelled");
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    EXPECT_EQ(SettingsCommand(), wxID_OK);
    // This snapshot is what Cancel must leave untouched.
    const std::string saved = testenv::ReadText(SettingsFile());
    EXPECT_EQ(SettingsCommand(), wxID_CANCEL);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(testenv::ReadText(SettingsFile()), saved);
    EXPECT_EQ(Keys("Sailblogs", {"bPro", "RemoteEmail"}), "bPro=0;RemoteEmail=post@blog.example\n");
    EXPECT_EQ(Keys("SocialMedia", {"twitterToken"}), "twitterToken=tok-1\n");
}

// An update interval of 0 is refused without writing anything. Then 30 and relay domain mode are
// accepted. OK writes the Sat and Tracking groups, starts the timer once, calls the mail client
// hook once and puts the domain into Pelmo.Ini.
TEST(SettingsSheet, MiscellaneousPageRefusesAZeroIntervalThenSavesAndCarriesTheDomain)
{
    Seed(false, "");
    CRegistry& reg = GetRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        // Held in seconds. The page shows it in whole minutes: 900 / 60 gives the "15" checked
        // below.
        reg.m_Tracking.PauseTerminateInterval = 900;
        reg.m_Tracking.AutomaticUpdates = false;
        reg.relayflag = false;
        reg.MailRelayAddr = "0.0.0.0";
        reg.domain = "old.example";
    }
    int hookRuns = 0;
    SetMailClientAccountHook([&](const wxString&, const wxString&, const wxString&) { ++hookRuns; });
    const int timerStarts = testenv::Context().timerStarts;
    const std::string before = testenv::ReadText(SettingsFile());
    DialogScript script;
    script.On("Settings", [&](wxDialog& d) {
        ShowPage(d, PageIndex(d, "Miscellaneous"));
        // The interval and domain start greyed because automatic updates and relaying are off.
        EXPECT_EQ(DialogScript::TextOf(d, CMiscPage::ID_TERMINATE_MINUTES), "15");
        EXPECT_FALSE(DialogScript::IsEnabled(d, CMiscPage::ID_INTERVAL));
        EXPECT_FALSE(DialogScript::IsEnabled(d, CMiscPage::ID_DOMAIN));
        DialogScript::Check(d, CMiscPage::ID_AUTOMATIC, true);
        EXPECT_TRUE(DialogScript::IsEnabled(d, CMiscPage::ID_INTERVAL));
        // The interval is a combo box, so its text is set directly and not typed.
        dynamic_cast<wxComboBox*>(d.FindWindow(CMiscPage::ID_INTERVAL))->SetValue("0");
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        // The refusal happened before any page was saved, so the file still equals the snapshot.
        EXPECT_EQ(testenv::ReadText(SettingsFile()), before) << "a refusal writes no page";
        dynamic_cast<wxComboBox*>(d.FindWindow(CMiscPage::ID_INTERVAL))->SetValue("30");
        // Relay domain mode enables the domain field and greys the relay address.
        DialogScript::Select(d, CMiscPage::ID_RELAY_DOMAIN_MODE);
        EXPECT_TRUE(DialogScript::IsEnabled(d, CMiscPage::ID_DOMAIN));
        EXPECT_FALSE(DialogScript::IsEnabled(d, CMiscPage::ID_RELAY_ADDRESS));
        DialogScript::Type(d, CMiscPage::ID_DOMAIN, "new.example");
        DialogScript::Screenshot(d, "Settings - Miscellaneous");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.Message("Invalid update interval", "Miscellaneous");
    EXPECT_EQ(SettingsCommand(), wxID_OK);
    EXPECT_TRUE(script.Done());
    SetMailClientAccountHook(nullptr);
    // Domain mode saves relayflag=1 and keeps the stored relay address.
    EXPECT_EQ(Keys("Sat", {"relayflag", "domain", "MailRelayAddr"}),
              "relayflag=1;domain=new.example;MailRelayAddr=0.0.0.0\n");
    EXPECT_EQ(Keys("Tracking", {"AutomaticUpdates", "UpdateInterval", "PauseTerminateInterval"}),
              "AutomaticUpdates=1;UpdateInterval=30;PauseTerminateInterval=900\n");
    // Exactly one timer start comes from this OK, measured against the count taken before the
    // sheet opened.
    EXPECT_EQ(testenv::Context().timerStarts, timerStarts + 1);
    EXPECT_EQ(hookRuns, 1) << "the new domain reaches the mail programs once";
    const std::string ini = testenv::ReadText(testenv::DataDir() + "/Pelmo.Ini");
    // The domain and relay choice are also written to Pelmo.Ini, not only to the settings file.
    EXPECT_NE(ini.find("Domain0=new.example"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Relay=0"), std::string::npos) << ini;
}

// Greyed fields keep what was stored, also values that their pages refuse
// while the fields are in use, and a port name of the connection table may
// say more than its number: none of them keeps OK from saving every page.
// Text typed before its field was greyed is saved as the number it begins
// with.
TEST(SettingsSheet, GreyedFieldsAndAPortNameDoNotBlockOK)
{
    // Greyed fields keep stored values the pages would refuse in use. The port name "443 (SSL)"
    // saves as 443. An interval typed as "5x" and then greyed saves as 5, the number its text
    // begins with.
    Seed(false, "");
    // [PORTS] is appended to the seeded table, so the port combo offers "23" and "443 (SSL)".
    testenv::WriteText(testenv::DataDir() + "/Net.Ini", std::string(kNetIni) + "[PORTS]\n23=\n443 (SSL)=\n");
    CRegistry& reg = GetRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.relayflag = false;
        reg.MailRelayAddr = "0.0.0.0";
        // Tracking is reset to its defaults so only the values below stand out.
        reg.m_Tracking = t_Tracking();
        reg.m_Tracking.AutomaticUpdates = false;
        // The values below are out of the ranges the pages accept, and each sits behind a check
        // box that is off. Its field is therefore greyed, and OK must keep these values.
        reg.m_Tracking.UpdateInterval = 99999;
        reg.m_Tracking.PauseKeepAlive = true;
        reg.m_Tracking.PauseKeepAliaveInterval = 90000000;
        reg.m_Tracking.PauseTerminateInterval = 2147483640;
        reg.m_DUNInfo.persist = false;
        reg.m_DUNInfo.attempts = 1000;
        reg.m_DUNInfo.secs = 90000;
        reg.m_ZIB = t_ZIB();
        reg.SaveZIB();
        reg.m_GatewayInfo.bTimeOutOverride = false;
        reg.m_GatewayInfo.connection_timeout = 10000;
        reg.m_GatewayInfo.xfer_timeout = -1;
        reg.SaveGateway();
    }
    DialogScript script;
    script.On("Settings", [](wxDialog& d) {
        auto* port = dynamic_cast<wxComboBox*>(d.FindWindow(CGatewayPage::ID_PORT));
        // Selecting by the full text: the name carries more than a number, and the saved xport is
        // 443, the number it begins with.
        EXPECT_TRUE(port->SetStringSelection("443 (SSL)"));
        EXPECT_FALSE(DialogScript::IsEnabled(d, CGatewayPage::ID_CONNECT_TIMEOUT));
        EXPECT_FALSE(DialogScript::IsEnabled(d, CGatewayPage::ID_TRANSFER_TIMEOUT));
        EXPECT_EQ(DialogScript::TextOf(d, CGatewayPage::ID_CONNECT_TIMEOUT), "10000");
        EXPECT_EQ(DialogScript::TextOf(d, CGatewayPage::ID_TRANSFER_TIMEOUT), "-1");
        ShowPage(d, PageIndex(d, "Connection"));
        EXPECT_EQ(DialogScript::TextOf(d, CConnectionPage::ID_ATTEMPTS), "1000");
        EXPECT_FALSE(DialogScript::IsEnabled(d, CConnectionPage::ID_ATTEMPTS));
        EXPECT_FALSE(DialogScript::IsEnabled(d, CConnectionPage::ID_SECS));
        ShowPage(d, PageIndex(d, "Miscellaneous"));
        EXPECT_FALSE(DialogScript::IsEnabled(d, CMiscPage::ID_INTERVAL));
        EXPECT_FALSE(DialogScript::IsEnabled(d, CMiscPage::ID_KEEPALIVE_SECONDS));
        // The interval typed, then greyed.
        DialogScript::Check(d, CMiscPage::ID_AUTOMATIC, true);
        // "5x" would be refused in use. After the check box is cleared again, it is saved as 5,
        // read from its leading digits.
        dynamic_cast<wxComboBox*>(d.FindWindow(CMiscPage::ID_INTERVAL))->SetValue("5x");
        DialogScript::Check(d, CMiscPage::ID_AUTOMATIC, false);
        EXPECT_FALSE(DialogScript::IsEnabled(d, CMiscPage::ID_INTERVAL));
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    EXPECT_EQ(SettingsCommand(), wxID_OK);
    EXPECT_TRUE(script.Done());
    // xfer_timeout=-1 and connection_timeout=10000 come back as stored, since their fields were
    // greyed the whole time.
    EXPECT_EQ(Keys("Gateway", {"xport", "bTimeOutOverride", "connection_timeout", "xfer_timeout"}),
              "xport=443;bTimeOutOverride=0;connection_timeout=10000;xfer_timeout=-1\n");
    EXPECT_EQ(Keys("Connection", {"persist", "attempts", "secs"}), "persist=0;attempts=1000;secs=90000\n");
    // The keep-alive interval key is written with its spelling as it stands in the settings file.
    EXPECT_EQ(
        Keys("Tracking", {"AutomaticUpdates", "UpdateInterval", "PauseKeepAliaveInterval", "PauseTerminateInterval"}),
        "AutomaticUpdates=0;UpdateInterval=5;PauseKeepAliaveInterval=90000000;"
        "PauseTerminateInterval=2147483640\n");
}

// The first-start setup greys the gateway's port and both timeouts: what
// they hold is kept, even where the page would refuse it in use, and OK
// saves both pages.
TEST(SettingsSheet, SetupKeepsWhatItGreys)
{
    // The setup sheet greys the port and both timeouts, and OK keeps their stored values: a port
    // of 70000, above 65535, and two negative timeouts with the override on.
    Seed(false, "");
    CRegistry& reg = GetRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.m_GatewayInfo.xport = 70000;
        reg.m_GatewayInfo.bTimeOutOverride = true;
        reg.m_GatewayInfo.connection_timeout = -1;
        reg.m_GatewayInfo.xfer_timeout = -5;
        reg.SaveGateway();
    }
    DialogScript script;
    script.On("Settings", [](wxDialog& d) {
        EXPECT_EQ(PageTitles(d), "Gateway;Connection;");
        for (int id : {CGatewayPage::ID_PORT, CGatewayPage::ID_CONNECT_TIMEOUT, CGatewayPage::ID_TRANSFER_TIMEOUT})
            EXPECT_FALSE(DialogScript::IsEnabled(d, id)) << id;
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    // true makes SettingsCommand set m_reduced, as the first start's setup does.
    EXPECT_EQ(SettingsCommand(true), wxID_OK);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(Keys("Gateway", {"xport", "bTimeOutOverride", "connection_timeout", "xfer_timeout"}),
              "xport=70000;bTimeOutOverride=1;connection_timeout=-1;xfer_timeout=-5\n");
}

// With a [LUMO] section, its keys fill the proxy list in file order and the stored one is
// selected. Without the section the list has a single entry. Either way the stored text is shown
// and saved back, and the compression radio choice is saved.
TEST(SettingsSheet, LumoPageListsTheProxiesOfTheConnectionTable)
{
    struct Case {
        const char* lumo;   // [LUMO] section, "" none
        const char* stored; // Lumo/proxy
        const char* items;  // the combo box's list
        int selected;       // the list entry shown selected, -1 none
    } cases[] = {
        {"[LUMO]\nEast=e.example\nWest=w.example\nNorth=\n", "West", "East;West;North;", 1},
        {"", "my.proxy.example", "proxy.pelmo.example;", -1},
    };
    // The cases are the Lumo table, the stored proxy, the list expected, and the index expected
    // selected (-1 when the stored proxy is not in the list).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lumo);
        Seed(false, "");
        testenv::WriteText(testenv::DataDir() + "/Net.Ini", std::string(kNetIni) + c.lumo);
        CRegistry& reg = GetRegistry();
        reg.Assign(reg.proxy, wxString(c.stored));
        // Compression starts at 1 so the saved 3 shows the radio change took effect.
        reg.Assign(reg.compression, 1);
        DialogScript script;
        script.On("Settings", [&](wxDialog& d) {
            ShowPage(d, PageIndex(d, "Lumo"));
            auto* combo = dynamic_cast<wxComboBox*>(d.FindWindow(CLumoPage::ID_PROXY));
            std::string items;
            for (unsigned i = 0; i < combo->GetCount(); ++i)
                items += combo->GetString(i).utf8_string() + ";";
            EXPECT_EQ(items, c.items);
            EXPECT_EQ(combo->GetSelection(), c.selected);
            EXPECT_EQ(combo->GetValue(), c.stored);
            auto* level = dynamic_cast<wxRadioBox*>(d.FindWindow(CLumoPage::ID_COMPRESSION));
            // wxRadioBox::SetSelection sends no event, so the wxEVT_RADIOBOX event is built and
            // processed by hand to reach the page's handler.
            level->SetSelection(3);
            wxCommandEvent picked(wxEVT_RADIOBOX, CLumoPage::ID_COMPRESSION);
            picked.SetInt(3);
            picked.SetEventObject(level);
            level->GetEventHandler()->ProcessEvent(picked);
            if (c.selected >= 0)
                DialogScript::Screenshot(d, "Settings - Lumo");
            DialogScript::Click(d, wxID_OK);
            return 0;
        });
        EXPECT_EQ(SettingsCommand(), wxID_OK);
        // The proxy is saved as it was shown, even when it is not one of the list's entries.
        EXPECT_EQ(Keys("Lumo", {"compression", "proxy"}), std::string("compression=3;proxy=") + c.stored + "\n");
    }
}

// The E-Mail page is driven through concurrency, a client choice with a browsed program, and
// ports. A port with letters is refused, and so are equal POP3 and SMTP ports. OK saves the Mail
// group, restarts the server once, reports the ports once and writes them into Pelmo.Ini.
TEST(SettingsSheet, EmailPageDrivenAndSaved)
{
    Seed(false, "");
    CRegistry& reg = GetRegistry();
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        // Seeded so every saved value below differs from what was stored.
        reg.pop3port = 1100;
        reg.smtpport = 2500;
        reg.toolbarmailapp = 1;
        reg.runapptype = 4;
        reg.concurrency = false;
        reg.transread = false;
    }
    std::vector<std::pair<int, int>> hookPorts;
    SetMailClientPortsHook([&](int pop3, int smtp) { hookPorts.push_back({pop3, smtp}); });
    const int restarts = testenv::Context().serverRestarts;
    // WriteText returns the path it wrote; the Browse dialog is answered with it.
    const std::string program = testenv::WriteText(testenv::Home() + "/bin/mymail", "#!/bin/sh\n");
    DialogScript script;
    script.On("Settings", [&](wxDialog& d) {
        ShowPage(d, PageIndex(d, "E-Mail Settings"));
        // The program path and send-only controls start greyed for the stored client choice.
        EXPECT_FALSE(DialogScript::IsEnabled(d, CEmailPage::ID_APP_PATH));
        EXPECT_FALSE(DialogScript::IsEnabled(d, CEmailPage::ID_SEND_ONLY));
        // Turning concurrency on shows the duplex confirmation, the first box the script expects.
        DialogScript::Check(d, CEmailPage::ID_CONCURRENT, true);
        auto* client = dynamic_cast<wxRadioBox*>(d.FindWindow(CEmailPage::ID_CLIENT));
        // SetSelection sends no event, so the radio event is processed by hand. The page then
        // enables the program path.
        client->SetSelection(1);
        wxCommandEvent picked(wxEVT_RADIOBOX, CEmailPage::ID_CLIENT);
        picked.SetInt(1);
        picked.SetEventObject(client);
        client->GetEventHandler()->ProcessEvent(picked);
        EXPECT_TRUE(DialogScript::IsEnabled(d, CEmailPage::ID_APP_PATH));
        DialogScript::Click(d, CEmailPage::ID_BROWSE);
        EXPECT_EQ(DialogScript::TextOf(d, CEmailPage::ID_APP_PATH), wxString::FromUTF8(program));
        // "8110x" is refused as no port, with the POP3 range message.
        DialogScript::Type(d, CEmailPage::ID_POP3_PORT, "8110x");
        DialogScript::Type(d, CEmailPage::ID_SMTP_PORT, "8110");
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal()) << "trailing letters are no port";
        // Once POP3 is fixed, the still-equal SMTP port brings the second refusal, that the ports
        // must differ.
        DialogScript::Type(d, CEmailPage::ID_POP3_PORT, "8110");
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        DialogScript::Type(d, CEmailPage::ID_SMTP_PORT, "8025");
        DialogScript::Screenshot(d, "Settings - E-Mail");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.Message("Please confirm that your device supports duplex operation");
    script.File("Browse for Application", wxString::FromUTF8(program));
    script.Message("The POP3 port must be a number from 1 to 65535.", "E-Mail Settings");
    script.Message("The POP3 and SMTP ports must differ.", "E-Mail Settings");
    EXPECT_EQ(SettingsCommand(), wxID_OK);
    EXPECT_TRUE(script.Done());
    SetMailClientPortsHook(nullptr);
    // The client choice at index 1 is saved as toolbarmailapp=3 and runapptype=2, and mailapp
    // holds the browsed path.
    EXPECT_EQ(Keys("Mail", {"concurrency", "pop3port", "smtpport", "toolbarmailapp", "runapptype", "mailapp"}),
              "concurrency=1;pop3port=8110;smtpport=8025;toolbarmailapp=3;runapptype=2;mailapp=" + program + "\n");
    // One restart and one port report for one OK, with the new pair 8110/8025.
    EXPECT_EQ(testenv::Context().serverRestarts, restarts + 1);
    ASSERT_EQ(hookPorts.size(), 1u);
    EXPECT_EQ(hookPorts[0], std::make_pair(8110, 8025));
    const std::string ini = testenv::ReadText(testenv::DataDir() + "/Pelmo.Ini");
    // Both new ports also appear in Pelmo.Ini.
    EXPECT_NE(ini.find("Port=8110"), std::string::npos) << ini;
    EXPECT_NE(ini.find("Port=8025"), std::string::npos) << ini;
}

// The router page against the line-device simulator: a "Set" goes to the
// stored management address and stores its value when the router answers
// "OK"; a value with a blank never leaves; OK stores the typed options but
// not a typed key, and only once the address holds a ":".
TEST(SettingsSheet, RouterPageSetsTheSSIDAndSavesItsOptions)
{
    // The page talks to a simulated line device. A Set sends its value only when the value has no
    // blanks. OK keeps the typed signal and SSID but stores the key empty, and it refuses
    // host:port texts without a ":" or with a bad port.
    Seed(false, "");
    // The simulator answers according to a rules file and stops by itself after its lifetime, so a
    // stalled test does not leave it running.
    dialtest::Peer router("line_device.py",
                          {"--rules", std::string(PELMO_TEST_DIR) + "/peers/zib_router.json", "--lifetime", "60"});
    // The stored timing is restored after the sheet closes. The short pauses only speed up the
    // exchange with the simulator.
    const DialerTiming timing = GetDialerTiming();
    GetDialerTiming().writePauseMs = 20;
    GetDialerTiming().settleMs = 20;
    // The fake launcher records each launch, so web admin can be checked without opening a
    // browser.
    testenv::FakeLauncher launcher;
    SetLauncher(&launcher);
    {
        CRegistry& reg = GetRegistry();
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.m_DUNInfo.type = 3; // "Router": its device address is the web page's
        reg.SaveConnection();
        reg.m_ZIB = t_ZIB();
        // Stored in seconds and shown in whole minutes: 90 / 60 shows "1", and after OK it is
        // saved back as 1 × 60 = 60.
        reg.m_ZIB.idle = 90;
        // The checksum is cleared on save, as the final expectation shows.
        reg.m_ZIB.md5sum = "pushed";
        reg.m_ZIB.host = "127.0.0.1";
        reg.m_ZIB.port = router.Port();
        reg.SaveZIB();
    }
    DialogScript script;
    script.On("Settings", [&](wxDialog& d) {
        ShowPage(d, PageIndex(d, "Torvane, zIb, & Dunvay"));
        EXPECT_EQ(DialogScript::TextOf(d, CZIBPage::ID_IDLE), "1");
        EXPECT_EQ(dynamic_cast<wxComboBox*>(d.FindWindow(CZIBPage::ID_HOSTPORT))->GetValue(),
                  wxString::Format("127.0.0.1:%d", router.Port()));
        EXPECT_FALSE(d.FindWindow(CZIBPage::ID_SSID)->HasFlag(wxTE_PASSWORD));
        EXPECT_TRUE(d.FindWindow(CZIBPage::ID_PSK)->HasFlag(wxTE_PASSWORD));
        EXPECT_TRUE(d.FindWindow(CZIBPage::ID_ADMIN)->HasFlag(wxTE_PASSWORD));
        // "My Boat" contains a blank, so Set shows a refusal and nothing is sent. Only the second
        // Set reaches the router.
        DialogScript::Type(d, CZIBPage::ID_SSID, "My Boat");
        DialogScript::Click(d, CZIBPage::ID_SET_SSID);
        DialogScript::Type(d, CZIBPage::ID_SSID, "Boatnet");
        DialogScript::Click(d, CZIBPage::ID_SET_SSID);
        EXPECT_TRUE(DialogScript::IsEnabled(d, CZIBPage::ID_SET_SSID));
        DialogScript::Type(d, CZIBPage::ID_PSK, "typedkey"); // never "Set"
        // Web admin launches the Router section's ip dial address from the connection table,
        // because the connection type is 3.
        DialogScript::Click(d, CZIBPage::ID_WEB_ADMIN);
        DialogScript::Type(d, CZIBPage::ID_SIGNAL, "0");
        // "h" has no ":" and is refused. The check after the box proves nothing was stored at that
        // point, since signal still reads its default and the checksum is still the seeded one.
        dynamic_cast<wxComboBox*>(d.FindWindow(CZIBPage::ID_HOSTPORT))->SetValue("h");
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(Keys("zib", {"signal", "md5sum"}), "signal=60;md5sum=pushed\n") << "nothing stored";
        // A port with trailing letters is refused with the port range message.
        dynamic_cast<wxComboBox*>(d.FindWindow(CZIBPage::ID_HOSTPORT))->SetValue("10.0.0.7:80x");
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal()) << "trailing letters are no port";
        dynamic_cast<wxComboBox*>(d.FindWindow(CZIBPage::ID_HOSTPORT))->SetValue("10.0.0.7:80");
        DialogScript::Screenshot(d, "Settings - Torvane, zIb, & Dunvay");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.Message("SSID must not contain blanks or control characters", "Torvane, zIb, & Dunvay");
    script.Message("Invalid Host[:Port] (h) specified in ip dial override", "Torvane, zIb, & Dunvay");
    script.Message("The port of the IP Host:Port must be a number from 0 to 65535.", "Torvane, zIb, & Dunvay");
    EXPECT_EQ(SettingsCommand(), wxID_OK);
    EXPECT_TRUE(script.Done());
    SetLauncher(nullptr);
    GetDialerTiming() = timing;
    // Closes the device connection the Set exchange opened, before the next test.
    CIPDialBase::CloseDevice();
    // The simulator saw exactly a login and the accepted SSID; the refused "My Boat" never left.
    EXPECT_EQ(router.Texts(), (std::vector<std::string>{"at+login=tramolynda", "at+ssid=Boatnet"}));
    const auto calls = launcher.Calls();
    // The web admin click is the only launch.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].target, "http://10.1.1.1");
    // The typed key is saved empty, while signal, SSID, host and port are saved as typed.
    EXPECT_EQ(Keys("zib", {"idle", "signal", "SSID", "PSK", "md5sum", "host", "port"}),
              "idle=60;signal=0;SSID=Boatnet;PSK=;md5sum=;host=10.0.0.7;port=80\n");
}

// OK checks every page before it saves one, in its own order (neither the
// tree's nor the save's): with two pages refusing, only the first one's
// message shows, the page in view stays in view and nothing is written.
TEST(SettingsSheet, OfTwoRefusingPagesTheFirstCheckedSpeaksAndNothingIsWritten)
{
    using Refuse = std::function<void(wxDialog&)>;
    // Each lambda makes one page refuse OK. The cases pair two of them so that the page the user
    // edited first is not the page whose message is expected.
    const Refuse connection = [](wxDialog& d) {
        ShowPage(d, PageIndex(d, "Connection"));
        DialogScript::Choose(d, CConnectionPage::ID_TYPE, "Router");
        DialogScript::Check(d, CConnectionPage::ID_IP_OVERRIDE, true);
        DialogScript::Type(d, CConnectionPage::ID_HOST_PORT, "nocolon");
    };
    const Refuse images = [](wxDialog& d) {
        ShowPage(d, PageIndex(d, "Images"));
        DialogScript::Type(d, CImageResample::ID_WIDTH, "8");
    };
    const Refuse misc = [](wxDialog& d) {
        ShowPage(d, PageIndex(d, "Miscellaneous"));
        DialogScript::Check(d, CMiscPage::ID_AUTOMATIC, true);
        dynamic_cast<wxComboBox*>(d.FindWindow(CMiscPage::ID_INTERVAL))->SetValue("0");
    };
    const Refuse email = [](wxDialog& d) {
        ShowPage(d, PageIndex(d, "E-Mail Settings"));
        DialogScript::Type(d, CEmailPage::ID_POP3_PORT, "8110");
        DialogScript::Type(d, CEmailPage::ID_SMTP_PORT, "8110");
    };
    const Refuse router = [](wxDialog& d) {
        ShowPage(d, PageIndex(d, "Torvane, zIb, & Dunvay"));
        dynamic_cast<wxComboBox*>(d.FindWindow(CZIBPage::ID_HOSTPORT))->SetValue("h");
    };
    // first and second are the order in which the user makes the changes. message and page are the
    // single box expected: from the page that checks first, titled with that page's title.
    struct Case {
        const char* name;
        Refuse first, second; // as the user made them
        const char* message;
        const char* page; // the title of its box
    } cases[] = {
        {"Connection before Images", images, connection, "Invalid Host[:Port] (nocolon) specified in ip dial override",
         "Connection"},
        {"Images before Miscellaneous, against the tree", misc, images, "The image width must be at least 16 pixels.",
         "Images"},
        {"E-Mail before the router page, against the save", router, email, "The POP3 and SMTP ports must differ.",
         "E-Mail Settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Seed(false, "");
        CRegistry& reg = GetRegistry();
        {
            std::lock_guard<std::recursive_mutex> lock(SettingsLock());
            // Relaying and automatic updates off, distinct mail ports and a default router record.
            // With these only the two lambdas can make a page refuse.
            reg.relayflag = false;
            reg.MailRelayAddr = "0.0.0.0";
            reg.m_Tracking.AutomaticUpdates = false;
            reg.pop3port = 110;
            reg.smtpport = 25;
            reg.m_ZIB = t_ZIB();
            reg.SaveZIB();
        }
        const std::string before = testenv::ReadText(SettingsFile());
        DialogScript script;
        script.On("Settings", [&](wxDialog& d) {
            c.first(d);
            c.second(d);
            // The Lumo page is in view when OK is pressed, so the test can check that the refusal
            // does not move the sheet to the refusing page.
            ShowPage(d, PageIndex(d, "Lumo"));
            DialogScript::Click(d, wxID_OK);
            EXPECT_TRUE(d.IsModal());
            EXPECT_EQ(dynamic_cast<wxPropertySheetDialog&>(d).GetBookCtrl()->GetSelection(), PageIndex(d, "Lumo"))
                << "the sheet does not switch to the refusing page";
            // The check pass refused before any save, so the file is still the snapshot.
            EXPECT_EQ(testenv::ReadText(SettingsFile()), before) << "no page was saved";
            DialogScript::Click(d, wxID_CANCEL);
            return 0;
        });
        script.Message(c.message, c.page);
        EXPECT_EQ(SettingsCommand(), wxID_CANCEL);
        // Only one box is registered, so a box from the second refusing page would fail the
        // script.
        EXPECT_TRUE(script.Done()) << "a second message would have failed as unexpected";
        EXPECT_EQ(testenv::ReadText(SettingsFile()), before);
    }
}

// The router page's number fields as typed: each text that is not wholly a
// number in its field's range is refused by one box, titled with the page's
// title and naming the field, and nothing is written; a valid text is saved.
struct RouterNumberCase {
    // One parametrised case: the idle text, the host:port text and the refusal expected.
    const char* name;
    const char* idle;     // the "Maximum Idle Time" field
    const char* hostPort; // the "IP Host:Port" box
    const char* message;  // "" saved
};

// Empty fixture; it only lets TEST_P take RouterNumberCase parameters.
class RouterNumbers : public ::testing::TestWithParam<RouterNumberCase> {};

TEST_P(RouterNumbers, NonsenseIsRefusedByOneTitledBoxAndNothingIsSaved)
{
    const RouterNumberCase& c = GetParam();
    Seed(false, "");
    {
        CRegistry& reg = GetRegistry();
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        reg.m_ZIB = t_ZIB();
        // The stored values differ from the valid case's results, so a save is visible in the
        // file.
        reg.m_ZIB.idle = 120;
        reg.m_ZIB.port = 5454;
        reg.SaveZIB();
    }
    const std::string before = testenv::ReadText(SettingsFile());
    // An empty message means the case expects OK to succeed.
    const bool refused = *c.message;
    DialogScript script;
    script.On("Settings", [&](wxDialog& d) {
        ShowPage(d, PageIndex(d, "Torvane, zIb, & Dunvay"));
        DialogScript::Type(d, CZIBPage::ID_IDLE, c.idle);
        dynamic_cast<wxComboBox*>(d.FindWindow(CZIBPage::ID_HOSTPORT))->SetValue(c.hostPort);
        DialogScript::Click(d, wxID_OK);
        // On a valid case OK closes the sheet, and there is nothing left to do in it.
        if (!refused)
            return 0;
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(testenv::ReadText(SettingsFile()), before) << "no page was saved";
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    if (refused)
        script.Message(c.message, "Torvane, zIb, & Dunvay");
    EXPECT_EQ(SettingsCommand(), refused ? wxID_CANCEL : wxID_OK);
    EXPECT_TRUE(script.Done());
    // The script records each box as "title: text". The sheet itself comes first with an empty
    // text, and a refused case adds exactly one refusal box.
    std::vector<std::string> boxes{"Settings: "};
    if (refused)
        boxes.push_back(std::string("Torvane, zIb, & Dunvay: ") + c.message);
    EXPECT_EQ(script.Boxes(), boxes);
    if (refused)
        EXPECT_EQ(testenv::ReadText(SettingsFile()), before);
    else
        EXPECT_EQ(Keys("zib", {"idle", "host", "port"}), "idle=300;host=192.168.10.1;port=5455\n");
}

// The idle message gives only a lower bound, because its upper bound is the arithmetic's, not the
// setting's.
const char* const kIdleRefused = "Maximum Idle Time must be a number of at least 0.";
const char* const kPortRefused = "The port of the IP Host:Port must be a number from 0 to 65535.";

// Test names come from each case's name field, so these names must stay valid identifiers.
// "IdleAnAddress" is refused even though its leading digits would read as a number.
INSTANTIATE_TEST_SUITE_P(
    SettingsSheet, RouterNumbers,
    ::testing::Values(RouterNumberCase{"IdleLetters", "abc", "192.168.10.1:5454", kIdleRefused},
                      RouterNumberCase{"IdleEmpty", "", "192.168.10.1:5454", kIdleRefused},
                      RouterNumberCase{"IdleNegative", "-3", "192.168.10.1:5454", kIdleRefused},
                      RouterNumberCase{"IdleAnAddress", "192.168.10.1:-5", "192.168.10.1:5454", kIdleRefused},
                      RouterNumberCase{"PortLetters", "1", "192.168.10.1:abc", kPortRefused},
                      RouterNumberCase{"Valid", " 5 ", "192.168.10.1:5455", ""}),
    [](const ::testing::TestParamInfo<RouterNumberCase>& info) { return std::string(info.param.name); });
