// The sub-account manager with its editor and broadcast, and the local
// users dialog with its editor, opened as the main window opens them and
// driven under Xvfb through the dialog script; what they write is read back
// with Python's email, struct and configparser.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>

#include "dialogs/mail/accounts.h"
#include "dialogs/mail/broadcastdlg.h"
#include "dialogs/mail/mailseed.h"
#include "dialogs/mail/subaccountsdlg.h"
#include "dialogs/mail/subuserinfo.h"
#include "dialogs/mail/userinfo.h"
#include "mailservice/subaccounts.h"
#include "support/dialogscript.h"
#include "support/fakelauncher.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DialogScript;

namespace {

// The titles are also the keys that DialogScript uses to match each dialog as it opens, so each
// must equal the title passed to the constructor below.
const char* kManager = "Sub Account Management";
const char* kUsers = "Primary User Account Management";

// Gives bob the sub account crew1 and alice the sub account cook, saves them, and puts old.Mail in
// bob+crew1's mailbox. Later checks watch that file to see whether a mailbox folder was deleted,
// kept, or moved with a rename.
void SeedCrew1()
{
    mailseed::Reset();
    CSubAccounts seed;
    seed.Add("bob", "crew1", "crewpass1");
    seed.Add("alice", "cook", "cookpass");
    // A fatal assertion in a void helper returns only from SeedCrew1, so a failed save still lets
    // the calling test run on.
    ASSERT_TRUE(seed.Save());
    testenv::WriteText(mailseed::Mailbox("bob", "crew1") + "/old.Mail", "Subject: kept\n\nhello\n");
}

// ShowModal blocks until a script handler presses a button, and it returns that button's id. The
// script's handlers must therefore be registered before this is called.
int OpenManager()
{
    CSubAccountsDlg dlg(nullptr, wxID_ANY, kManager, wxDefaultPosition, wxSize(400, 300),
                        wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    return dlg.ShowModal();
}

int OpenUsers()
{
    CAccounts dlg(nullptr, wxID_ANY, kUsers, wxDefaultPosition, wxSize(400, 300),
                  wxCAPTION | wxRESIZE_BORDER | wxCLOSE_BOX | wxTAB_TRAVERSAL);
    return dlg.ShowModal();
}

// The list is found by its id and cast through a reference. Callers use it only on the sub account
// manager.
wxListCtrl& ListOf(wxDialog& d)
{
    return *dynamic_cast<wxListCtrl*>(d.FindWindow(CSubAccountsDlg::ID_SUBACCOUNT_LIST));
}

// Flattens the list into "name:password;" per row, so two rows give
// "crew1:********;crew2:********;" and an empty list gives "".
std::string Rows(wxDialog& d)
{
    wxListCtrl& list = ListOf(d);
    std::string out;
    for (long i = 0; i < list.GetItemCount(); ++i)
        out += (list.GetItemText(i, 0) + ":" + list.GetItemText(i, 1) + ";").utf8_string();
    return out;
}

// The archive reader prints the saved store as one JSON line with "head" and "pairs". A non-zero
// exit is a non-fatal failure, so callers still compare whatever was printed.
std::string StoreOnDisk()
{
    auto r = testenv::Python("mailservice/subacc_archive.py", {"read", CSubAccounts::DataFilePath().utf8_string()});
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

// Returns full paths in the order ListFiles gives them. Callers that need one particular file pick
// it by name, not by position.
std::vector<std::string> MailsIn(const std::string& folder)
{
    std::vector<std::string> out;
    for (const auto& f : testenv::ListFiles(folder))
        out.push_back(folder + "/" + f);
    return out;
}

// The users and passwords files as Python's configparser reads them.
std::string UsersAndPasswords()
{
    // With interpolation off and optionxform=str, keys keep their case (User0, not user0). Each
    // section prints as "key=value" joined by commas, and the two sections are joined by " | ".
    auto r =
        testenv::PythonCode("import configparser,sys\n"
                            "out=[]\n"
                            "for path,sec in ((sys.argv[1],'User'),(sys.argv[2],'Passwords')):\n"
                            "    c=configparser.ConfigParser(interpolation=None); c.optionxform=str; c.read(path)\n"
                            "    out.append(','.join(k+'='+v for k,v in c[sec].items()))\n"
                            "print(' | '.join(out))\n",
                            {testenv::DataDir() + "/users.ini", testenv::DataDir() + "/passwords.ini"});
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

} // namespace

TEST(MailDialogs, SubAccountManagerAddsWelcomesBroadcastsAndSavesOnOk)
{
    SeedCrew1();
    const std::string welcome =
        testenv::WriteText(testenv::Home() + "/welcome.txt", "Welcome aboard.\r\nRead the rules.");
    // The registered welcome path is what the dialog shows. It is also the file whose text becomes
    // the mail written for each added sub account.
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.welcome, wxString::FromUTF8(welcome));
    testenv::FakeLauncher launcher;
    // The launcher is installed process-wide and records launch requests. It is cleared again
    // before `launcher` goes out of scope.
    SetLauncher(&launcher);

    // Held by pointer so it can be reset before `again` registers a second handler under the same
    // title.
    auto script = std::make_unique<DialogScript>();
    // Each Click below runs any dialog it opens to completion through the other handlers before
    // returning, so the checks right after a Click already see its result.
    script->On(kManager, [&](wxDialog& d) {
        auto* choice = dynamic_cast<wxChoice*>(d.FindWindow(CSubAccountsDlg::ID_PRIMARY_CHOICE));
        EXPECT_EQ(choice->GetStringSelection(), "bob");
        // Only bob and alice are offered, because the seeded store has no other primaries.
        EXPECT_EQ(choice->GetCount(), 2u) << "Postmaster is not offered";
        EXPECT_EQ(DialogScript::TextOf(d, CSubAccountsDlg::ID_ADDRESS_HINT), "+user@boat.example");
        EXPECT_EQ(DialogScript::TextOf(d, CSubAccountsDlg::ID_WELCOME_FILE), wxString::FromUTF8(welcome));
        // Only the selected primary's sub accounts are listed, so alice's cook is absent.
        EXPECT_EQ(Rows(d), "crew1:********;") << "passwords are masked";
        DialogScript::Screenshot(d);

        DialogScript::Click(d, CSubAccountsDlg::ID_ADD);
        EXPECT_EQ(Rows(d), "crew1:********;crew2:********;");
        // The new mailbox already holds its welcome mail before OK is pressed, so this write does
        // not wait for the save.
        EXPECT_EQ(MailsIn(mailseed::Mailbox("bob", "crew2")).size(), 1u) << "the welcome mail is written at once";

        // Editing the welcome text goes through the launcher as a Document request for the welcome
        // path, which is the single call checked after the dialog closes.
        DialogScript::Click(d, CSubAccountsDlg::ID_EDIT_WELCOME);
        DialogScript::Click(d, CSubAccountsDlg::ID_BROADCAST);
        // Settle lets the window manager apply the new position and size before OK, so the
        // geometry saved at OK is this one, as the reopening checks.
        d.SetSize(90, 70, 560, 380);
        testenv::Settle();
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script->On("Sub Account Information", [](wxDialog& d) {
        EXPECT_EQ(DialogScript::TextOf(d, CSubUserInfo::ID_HEADING), "Sub Account for bob");
        EXPECT_TRUE(d.FindWindow(CSubUserInfo::ID_PASSWORD)->HasFlag(wxTE_PASSWORD));
        // The name is typed mixed-case with a domain, yet it is listed as crew2 and stored as
        // bob+crew2, so the editor keeps only the lower-cased part before the "@".
        DialogScript::Type(d, CSubUserInfo::ID_USERNAME, "Crew2@Boat.example");
        DialogScript::Type(d, CSubUserInfo::ID_PASSWORD, "secret12");
        DialogScript::Screenshot(d);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script->On("Broadcast a Message to All Sub Accounts", [](wxDialog& d) {
        DialogScript::Type(d, CBroadcastDlg::ID_SUBJECT, "Watch list");
        DialogScript::Type(d, CBroadcastDlg::ID_BODY, "Anna 0-4\nBen 4-8");
        DialogScript::Screenshot(d);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    // The whole script runs inside this call: manager, then editor, then broadcast, nested in the
    // order the buttons open them.
    EXPECT_EQ(OpenManager(), wxID_OK);
    ASSERT_TRUE(script->Done());
    script.reset();
    SetLauncher(nullptr);

    // Exactly one launch: Edit Welcome. Add and Broadcast write mail files directly.
    ASSERT_EQ(launcher.Calls().size(), 1u);
    EXPECT_EQ(launcher.Calls()[0].kind, testenv::FakeLauncher::Kind::Document);
    EXPECT_EQ(launcher.Calls()[0].target, welcome);

    // Python's email reads the welcome mail and the broadcast copies.
    std::vector<std::string> crew2 = MailsIn(mailseed::Mailbox("bob", "crew2"));
    // crew2 holds the welcome mail and its broadcast copy. crew1 holds the seeded old.Mail and its
    // broadcast copy.
    std::vector<std::string> crew1 = MailsIn(mailseed::Mailbox("bob", "crew1"));
    ASSERT_EQ(crew2.size(), 2u);
    ASSERT_EQ(crew1.size(), 2u);
    std::vector<std::string> args = crew2;
    // Whichever crew1 file is not old.Mail is the broadcast copy, so this works in either listing
    // order.
    args.push_back(crew1[0] == mailseed::Mailbox("bob", "crew1") + "/old.Mail" ? crew1[1] : crew1[0]);
    auto mails = testenv::Python("mailservice/mailcheck.py", args);
    ASSERT_EQ(mails.status, 0) << mails.out;
    // The welcome file's CRLF line ends come out as LF lines in the parsed body.
    EXPECT_NE(mails.out.find(R"("to": "bob+crew2@boat.example", "subject": "Welcome", "mailer": "Pelmo", )"
                             R"("date_ok": true, "body": "Welcome aboard.\nRead the rules.\n\n")"),
              std::string::npos)
        << mails.out;
    EXPECT_NE(mails.out.find(R"("to": "bob+crew2@boat.example", "subject": "Watch list")"), std::string::npos);
    EXPECT_NE(mails.out.find(R"("to": "bob+crew1@boat.example", "subject": "Watch list", "mailer": "Pelmo", )"
                             R"("date_ok": true, "body": "Anna 0-4\nBen 4-8\n")"),
              std::string::npos)
        << mails.out;

    // alice's pair survives even though she was never shown. crew2 carries the password typed in
    // the editor.
    EXPECT_EQ(StoreOnDisk(),
              "{\"head\": \"0000000000000001\", \"pairs\": [[\"alice+cook\", \"cookpass\"], "
              "[\"bob+crew1\", \"crewpass1\"], [\"bob+crew2\", \"secret12\"]]}\n");
    // 0600 means only the owner can read or write the store.
    EXPECT_EQ(mailseed::ModeOf(CSubAccounts::DataFilePath().utf8_string()), 0600);

    // Reopened where it was left.
    DialogScript again;
    // The reopened dialog must come back at the position and size set before OK.
    again.On(kManager, [](wxDialog& d) {
        EXPECT_EQ(d.GetScreenPosition(), wxPoint(90, 70));
        EXPECT_EQ(d.GetSize(), wxSize(560, 380));
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    EXPECT_EQ(OpenManager(), wxID_CANCEL);
}

TEST(MailDialogs, DeletedSubAccountMailGoesOnlyWhenConfirmedAtOk)
{
    // keyStays is whether bob+crew1 remains in the saved store. folderStays is whether its
    // old.Mail file remains.
    struct Case {
        const char* name;
        int button;
        bool confirm;
        bool keyStays, folderStays;
    } cases[] = {
        {"Cancel", wxID_CANCEL, false, true, true},
        {"OK, confirmed", wxID_OK, true, false, false},
        {"OK, answered No", wxID_OK, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeedCrew1();
        DialogScript script;
        // Deleting the only row empties the list and disables the remove-mail box. The second
        // Delete then has nothing selected and brings up the message answered below.
        script.On(kManager, [&](wxDialog& d) {
            EXPECT_TRUE(DialogScript::IsEnabled(d, CSubAccountsDlg::ID_REMOVE_MAIL));
            DialogScript::Check(d, CSubAccountsDlg::ID_REMOVE_MAIL, true);
            DialogScript::Click(d, CSubAccountsDlg::ID_DELETE); // row 0 is selected on opening
            EXPECT_EQ(Rows(d), "");
            EXPECT_FALSE(DialogScript::IsEnabled(d, CSubAccountsDlg::ID_REMOVE_MAIL));
            DialogScript::Click(d, CSubAccountsDlg::ID_DELETE);
            DialogScript::Click(d, c.button);
            return 0;
        });
        script.Message("Select and item then push \"Delete\"");
        // The folder question is asked only when OK saves. Cancel asks nothing and leaves both the
        // store and the folder untouched.
        if (c.button == wxID_OK)
            script.Confirm("Delete the mailbox folders", c.confirm);
        EXPECT_EQ(OpenManager(), c.button);
        EXPECT_TRUE(script.Done());
        // For "OK, answered No" the pair is gone, but the folder stays.
        EXPECT_EQ(StoreOnDisk().find("bob+crew1") != std::string::npos, c.keyStays);
        EXPECT_EQ(fs::exists(mailseed::Mailbox("bob", "crew1") + "/old.Mail"), c.folderStays);
        // alice's pair is never touched, whichever button closes the dialog.
        EXPECT_NE(StoreOnDisk().find("alice+cook"), std::string::npos);
    }
}

// Every question that deletes something has No as its default button, so
// that Return alone deletes nothing; answered No, everything stays.
TEST(MailDialogs, DeletingQuestionsDefaultToNo)
{
    // The lambdas in the table capture nothing, so they convert to plain function pointers.
    // subAccountStays is whether bob+crew1 remains stored after the No.
    struct Case {
        const char* question;
        bool users; // asked by the users dialog, else by the sub-account manager
        void (*drive)(wxDialog&);
        bool subAccountStays;
    } cases[] = {
        {"Delete the user alice and its sub accounts?", true,
         [](wxDialog& d) {
             DialogScript::Choose(d, CAccounts::ID_USER_LIST, "alice");
             DialogScript::Click(d, CAccounts::ID_DELETE);
             DialogScript::Click(d, wxID_OK);
         },
         true},
        {"Delete all sub accounts for bob?", false,
         [](wxDialog& d) {
             DialogScript::Click(d, CSubAccountsDlg::ID_DELETE_ALL);
             EXPECT_EQ(Rows(d), "crew1:********;");
             DialogScript::Click(d, wxID_OK);
         },
         true},
        {"Delete the mailbox folders of the removed sub accounts", false,
         [](wxDialog& d) {
             DialogScript::Check(d, CSubAccountsDlg::ID_REMOVE_MAIL, true);
             DialogScript::Click(d, CSubAccountsDlg::ID_DELETE);
             DialogScript::Click(d, wxID_OK);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        SeedCrew1();
        DialogScript script;
        // c refers into `cases`, which outlives every handler run in this iteration.
        script.On(c.users ? kUsers : kManager, [&c](wxDialog& d) {
            c.drive(d);
            return 0;
        });
        script.On("Confirm", [&c](wxDialog& d) {
            // If the dialog titled Confirm is not a message box, the handler still answers Cancel
            // so the run can end.
            auto* box = dynamic_cast<wxMessageDialogBase*>(&d);
            EXPECT_NE(box, nullptr);
            if (!box)
                return int(wxID_CANCEL);
            EXPECT_TRUE(box->GetMessage().StartsWith(c.question)) << box->GetMessage();
            // With wxNO_DEFAULT, No is the default button, so Return alone answers No.
            EXPECT_TRUE(box->GetMessageDialogStyle() & wxNO_DEFAULT) << "Return answers Yes";
            // Answering No keeps alice (first case) and bob's rows (second case). In the third
            // case only the folder deletion is refused, so the pair still goes at save.
            return int(wxID_NO);
        });
        EXPECT_EQ(c.users ? OpenUsers() : OpenManager(), wxID_OK);
        EXPECT_TRUE(script.Done());
        // alice is still user 2 in every case, even in the sub-account manager cases.
        EXPECT_NE(UsersAndPasswords().find("User2=alice"), std::string::npos);
        EXPECT_EQ(StoreOnDisk().find("bob+crew1") != std::string::npos, c.subAccountStays);
        EXPECT_TRUE(fs::exists(mailseed::Mailbox("bob", "crew1") + "/old.Mail"));
    }
}

TEST(MailDialogs, SubAccountEditTakesTheStoredPasswordAndRefusesBadNames)
{
    SeedCrew1();
    DialogScript script;
    script.On(kManager, [](wxDialog& d) {
        // Edit works on the row selected on opening. Once the editor's refused and accepted names
        // are through, the list shows the new name lower-cased.
        DialogScript::Click(d, CSubAccountsDlg::ID_EDIT);
        EXPECT_EQ(Rows(d), "deck:********;");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.On("Sub Account Information", [](wxDialog& d) {
        // The editor opens filled with the stored name and the stored clear-text password.
        EXPECT_EQ(DialogScript::TextOf(d, CSubUserInfo::ID_USERNAME), "crew1");
        EXPECT_EQ(DialogScript::TextOf(d, CSubUserInfo::ID_PASSWORD), "crewpass1");
        DialogScript::Type(d, CSubUserInfo::ID_USERNAME, "../deck");
        // A name starting with "../" brings up the message answered below and leaves the editor
        // modal for a second try.
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal()) << "a refused name keeps the editor open";
        DialogScript::Type(d, CSubUserInfo::ID_USERNAME, "Deck");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.Message("A sub account name cannot begin");
    EXPECT_EQ(OpenManager(), wxID_OK);
    EXPECT_TRUE(script.Done());
    // The rename keeps the stored password, because the editor was not given a new one.
    EXPECT_NE(StoreOnDisk().find(R"(["bob+deck", "crewpass1"])"), std::string::npos);
    EXPECT_TRUE(fs::exists(mailseed::Mailbox("bob", "deck") + "/old.Mail")) << "the mailbox follows the rename";
}

TEST(MailDialogs, LocalUsersAddEditAndDeleteWriteAtOnce)
{
    SeedCrew1();
    // alice's mailbox file shows that deleting the user leaves her folder on disk.
    testenv::WriteText(testenv::DataDir() + "/alice/inbox.Mail", "Subject: x\n\nbody\n");
    DialogScript script;
    script.On(kUsers, [](wxDialog& d) {
        auto* list = dynamic_cast<wxListBox*>(d.FindWindow(CAccounts::ID_USER_LIST));
        // bob is shown as the main identity and kept out of the list, and Postmaster is not listed
        // either, so the list holds only alice.
        EXPECT_EQ(DialogScript::TextOf(d, CAccounts::ID_MAIN_IDENTITY), "bob");
        EXPECT_EQ(list->GetCount(), 1u);
        DialogScript::Screenshot(d);

        // The first editor handler answers this Add with Carol. The list shows the name
        // lower-cased, and both files are rewritten before OK.
        DialogScript::Click(d, CAccounts::ID_ADD); // Carol
        EXPECT_EQ(list->GetString(1), "carol");
        EXPECT_EQ(UsersAndPasswords(),
                  "Count=4,User0=Postmaster,User1=bob,User2=alice,User3=carol | "
                  "bob=bobpass1,alice=alicepw1,carol=carolpw1\n")
            << "written at once";
        // The second editor types CAROL, which matches carol regardless of case. It is refused
        // with the uniqueness message, and the list keeps two names.
        DialogScript::Click(d, CAccounts::ID_ADD); // CAROL
        EXPECT_EQ(list->GetCount(), 2u);

        DialogScript::Choose(d, CAccounts::ID_USER_LIST, "alice");
        // The third editor answers this Edit. After it, Delete asks the confirmation answered Yes
        // below, which leaves only carol.
        DialogScript::Click(d, CAccounts::ID_EDIT);
        DialogScript::Click(d, CAccounts::ID_DELETE);
        EXPECT_EQ(list->GetCount(), 1u);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.On("User Information", [](wxDialog& d) {
        // A new user starts in the name field, and the old password field stays disabled because
        // there is none yet.
        EXPECT_EQ(wxWindow::FindFocus(), d.FindWindow(CUserInfo::ID_USERNAME));
        EXPECT_FALSE(DialogScript::IsEnabled(d, CUserInfo::ID_OLD_PASSWORD));
        EXPECT_TRUE(d.FindWindow(CUserInfo::ID_PASSWORD)->HasFlag(wxTE_PASSWORD));
        DialogScript::Type(d, CUserInfo::ID_USERNAME, "Carol");
        DialogScript::Type(d, CUserInfo::ID_PASSWORD, "carolpw1");
        DialogScript::Type(d, CUserInfo::ID_CONFIRM_PASSWORD, "carolpw1");
        DialogScript::Screenshot(d);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.On("User Information", [](wxDialog& d) {
        DialogScript::Type(d, CUserInfo::ID_USERNAME, "CAROL");
        DialogScript::Type(d, CUserInfo::ID_PASSWORD, "otherpw1");
        DialogScript::Type(d, CUserInfo::ID_CONFIRM_PASSWORD, "otherpw1");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.Message("Username must be unique.");
    script.On("User Information", [](wxDialog& d) { // Edit alice
        // The first OK with a wrong old password brings up "Invalid password entered". The second
        // try with alice's stored password is accepted.
        EXPECT_EQ(wxWindow::FindFocus(), d.FindWindow(CUserInfo::ID_OLD_PASSWORD))
            << "the name is fixed: typing starts in the old password";
        EXPECT_FALSE(DialogScript::IsEnabled(d, CUserInfo::ID_USERNAME));
        EXPECT_TRUE(DialogScript::IsEnabled(d, CUserInfo::ID_OLD_PASSWORD));
        DialogScript::Type(d, CUserInfo::ID_OLD_PASSWORD, "wrongpw1");
        DialogScript::Type(d, CUserInfo::ID_PASSWORD, "newalice1");
        DialogScript::Type(d, CUserInfo::ID_CONFIRM_PASSWORD, "newalice1");
        DialogScript::Click(d, wxID_OK);
        DialogScript::Type(d, CUserInfo::ID_OLD_PASSWORD, "alicepw1");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.Message("Invalid password entered");
    script.Confirm("Delete the user alice", true);
    EXPECT_EQ(OpenUsers(), wxID_OK);
    EXPECT_TRUE(script.Done());

    // alice and her password are gone and bob's password is unchanged.
    EXPECT_EQ(UsersAndPasswords(),
              "Count=3,User0=Postmaster,User1=bob,User2=carol,User3=carol | "
              "bob=bobpass1,carol=carolpw1\n");
    const std::string store = StoreOnDisk();
    // Deleting alice also removed her sub account from the store, while bob's stays.
    EXPECT_EQ(store.find("alice+cook"), std::string::npos) << store;
    EXPECT_NE(store.find("bob+crew1"), std::string::npos) << store;
    EXPECT_TRUE(fs::exists(testenv::DataDir() + "/alice/inbox.Mail")) << "the mailbox folder stays";
}

TEST(MailDialogs, AnyHeaderClickSortsByNameFirstDescendingThenAscending)
{
    SeedCrew1();
    CSubAccounts seed;
    // Load first, so the seeded pairs are kept when the two new ones are saved.
    seed.Load();
    seed.Add("bob", "mast", "mastpass");
    seed.Add("bob", "deck", "deckpass");
    ASSERT_TRUE(seed.Save());
    DialogScript script;
    script.On(kManager, [](wxDialog& d) {
        // Builds the column-click event the list would send for a header click and runs it through
        // the list's own handler.
        auto click = [&](int column) {
            wxListEvent event(wxEVT_LIST_COL_CLICK, CSubAccountsDlg::ID_SUBACCOUNT_LIST);
            event.m_col = column;
            event.SetEventObject(&ListOf(d));
            ListOf(d).GetEventHandler()->ProcessEvent(event);
        };
        EXPECT_EQ(Rows(d), "crew1:********;deck:********;mast:********;");
        // Whatever the column, the first click sorts by name descending.
        click(1); // "Password" sorts by name too
        EXPECT_EQ(Rows(d), "mast:********;deck:********;crew1:********;");
        // The second click turns the order back to ascending, even though it is on another column.
        click(0);
        EXPECT_EQ(Rows(d), "crew1:********;deck:********;mast:********;");
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    EXPECT_EQ(OpenManager(), wxID_CANCEL);
}

TEST(MailDialogs, ImportSaysWhatItSkippedAndBrowseCreatesAnOwnerOnlyWelcomeFile)
{
    SeedCrew1();
    const std::string csv =
        testenv::WriteText(testenv::Home() + "/crew.csv", "\"deck\",\"deckpass\"\nno comma\n..,x\n");
    const std::string welcome = testenv::Home() + "/new/Welcome.txt";
    fs::create_directories(testenv::Home() + "/new");
    // Removing any earlier file makes sure the file checked for mode 0600 is one the browse step
    // created.
    fs::remove(welcome);
    DialogScript script;
    script.On(kManager, [&](wxDialog& d) {
        DialogScript::Click(d, CSubAccountsDlg::ID_IMPORT);
        EXPECT_EQ(Rows(d), "crew1:********;deck:********;");
        DialogScript::Click(d, CSubAccountsDlg::ID_BROWSE_WELCOME);
        EXPECT_EQ(DialogScript::TextOf(d, CSubAccountsDlg::ID_WELCOME_FILE), wxString::FromUTF8(welcome));
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    // File answers the file dialog with this title by returning the given path.
    script.File("Import Sub Accounts from CSV", wxString::FromUTF8(csv));
    script.Message("1 sub accounts imported. 2 lines were skipped");
    script.File("Browse for Welcome Message", wxString::FromUTF8(welcome));
    EXPECT_EQ(OpenManager(), wxID_CANCEL);
    EXPECT_TRUE(script.Done());
    // The browse step created the missing welcome file, readable and writable by the owner only.
    EXPECT_EQ(mailseed::ModeOf(welcome), 0600);
    // The imported row was listed but never saved, because Cancel closed the dialog.
    EXPECT_EQ(StoreOnDisk().find("bob+deck"), std::string::npos) << "Cancel keeps the import out of the file";
}
