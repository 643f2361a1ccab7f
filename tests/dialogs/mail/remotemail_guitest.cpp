// The remote mailbox list and its editor, opened as the main window opens
// the list and driven under Xvfb; "fetchmail.dat" is read back with an
// independent struct reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <wx/checkbox.h>
#include <wx/listctrl.h>

#include "dialogs/mail/mailseed.h"
#include "dialogs/mail/remotemailaccess.h"
#include "dialogs/mail/remotemailaccessedit.h"
#include "platform/deployment.h"
#include "support/dialogscript.h"
#include "support/testenv.h"

using testenv::DialogScript;

namespace {

// Titles by which the dialog script picks the handler for each dialog that opens.
const char* kList = "Remote Mail Access";
const char* kEdit = "Remote Mail Access Edit";

int OpenList()
{
    // Built with the list's own style and shown modally; the return is the id of the button the
    // script clicks to close it.
    CRemoteMailAccess dlg(nullptr, wxID_ANY, _(kList), wxDefaultPosition, wxSize(400, 300), CRemoteMailAccess::kStyle);
    return dlg.ShowModal();
}

std::string Store() { return CRemoteMailAccounts::StoreFile().utf8_string(); }

// Runs the Python reader with the store path and the expected values as JSON; it prints "OK" and a
// newline when the file matches them.
std::string Check(const std::string& json)
{
    auto r = testenv::Python("mailrobot/stores.py", {"check", Store(), json});
    return r.out;
}

wxListCtrl& ListOf(wxDialog& d) { return *dynamic_cast<wxListCtrl*>(d.FindWindow(CRemoteMailAccess::ID_LIST)); }

// Joins a column's text over all rows, each followed by ";", for example "bob;alice;".
std::string Column(wxDialog& d, int column)
{
    std::string out;
    for (long i = 0; i < ListOf(d).GetItemCount(); ++i)
        out += ListOf(d).GetItemText(i, column).utf8_string() + ";";
    return out;
}

using testenv::ClickColumn;

// Two enabled POP3 mailboxes: bob's on pop.one.example port 995 with SSL, then alice's on
// pop.two.example port 110 without. The second reuses the first record, so both log in as bob1
// with pw1.
void Seed()
{
    mailseed::Reset();
    CRemoteMailAccounts store;
    t_CRemoteMailInfo one;
    one.Enabled = true;
    one.LocalUser = "bob";
    one.ServerType = "POP3";
    one.Server = "pop.one.example";
    one.Username = "bob1";
    one.Password = "pw1";
    one.TCPPort = 995;
    one.SSL = true;
    ASSERT_TRUE(store.Add(one));
    one.LocalUser = "alice";
    one.Server = "pop.two.example";
    one.TCPPort = 110;
    one.SSL = false;
    ASSERT_TRUE(store.Add(one));
    ASSERT_TRUE(store.Save(true, false, false, 10));
}

} // namespace

TEST(RemoteMailDialogs, AddWithAPresetIsSavedAtOkAndCancelKeepsTheFile)
{
    Seed();
    // Snapshot of the file, to show that Cancel writes nothing.
    const std::string before = testenv::ReadText(Store());

    // Cancel after a delete, an add and a delete-all leaves the file as it was.
    {
        DialogScript cancel;
        cancel.On(kList, [](wxDialog& d) {
            EXPECT_EQ(Column(d, 1), "bob;alice;");
            EXPECT_EQ(Column(d, 7), "***;***;");
            // Delete takes the first row, bob's, leaving alice's.
            DialogScript::Click(d, CRemoteMailAccess::ID_DELETE);
            EXPECT_EQ(Column(d, 1), "alice;");
            DialogScript::Click(d, CRemoteMailAccess::ID_DELETE_ALL);
            EXPECT_EQ(ListOf(d).GetItemCount(), 0);
            // With no row left, Edit shows the message registered below instead of opening the
            // editor.
            DialogScript::Click(d, CRemoteMailAccess::ID_EDIT);
            DialogScript::Click(d, wxID_CANCEL);
            return 0;
        });
        cancel.Message("Select and item then push \"Edit\"");
        EXPECT_EQ(OpenList(), wxID_CANCEL);
        EXPECT_TRUE(cancel.Done());
    }
    // The deletes were made only in the dialog's copy; after Cancel the file is byte for byte as
    // it was.
    EXPECT_EQ(testenv::ReadText(Store()), before);

    DialogScript script;
    script.On(kList, [](wxDialog& d) {
        DialogScript::Screenshot(d);
        // Header clicks alternate the direction even when the column changes: the port column
        // sorts up ("110" before "995"), then the server column sorts down.
        ClickColumn(ListOf(d), 4);
        EXPECT_EQ(Column(d, 4), "110;995;") << "the first click sorts up";
        ClickColumn(ListOf(d), 3);
        EXPECT_EQ(Column(d, 3), "pop.two.example;pop.one.example;") << "the next click sorts down";
        DialogScript::Check(d, CRemoteMailAccess::ID_DEBUG_LOGGING, true);
        // Add opens the first editor handler. Afterwards the list drops the sort and shows store
        // order, with the new mailbox last.
        DialogScript::Click(d, CRemoteMailAccess::ID_ADD);
        EXPECT_EQ(Column(d, 1), "bob;alice;alice;") << "store order after a change";
        // Row 0, bob's, is selected, so the Edit below opens his mailbox in the second editor
        // handler.
        EXPECT_EQ(ListOf(d).GetItemState(0, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);
        DialogScript::Check(d, CRemoteMailAccess::ID_DEBUG_LOGGING, true);
        DialogScript::Click(d, CRemoteMailAccess::ID_EDIT); // bob's mailbox moves to the end
        EXPECT_EQ(Column(d, 1), "alice;alice;bob;");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    // The editor for Add opens with the mailbox enabled and port 110.
    script.On(kEdit, [](wxDialog& d) {
        EXPECT_TRUE(dynamic_cast<wxCheckBox*>(d.FindWindow(CRemoteMailAccessEdit::ID_ENABLE))->GetValue());
        EXPECT_EQ(DialogScript::TextOf(d, CRemoteMailAccessEdit::ID_PORT), "110");
        EXPECT_TRUE(d.FindWindow(CRemoteMailAccessEdit::ID_PASSWORD)->HasFlag(wxTE_PASSWORD));
        DialogScript::Choose(d, CRemoteMailAccessEdit::ID_LOCAL_USER, "alice");
        DialogScript::Type(d, CRemoteMailAccessEdit::ID_USERNAME, "anna");
        // Choosing the preset fills in the server but keeps the username typed before it.
        DialogScript::Choose(d, CRemoteMailAccessEdit::ID_TYPE, "AOL");
        EXPECT_EQ(DialogScript::TextOf(d, CRemoteMailAccessEdit::ID_SERVER), deploy::kAolImapHost);
        EXPECT_EQ(DialogScript::TextOf(d, CRemoteMailAccessEdit::ID_USERNAME), "anna") << "typing survives";
        // With no password the editor refuses and stays open; next, a line break in the password
        // is refused as well.
        DialogScript::Click(d, wxID_OK); // no password yet
        EXPECT_TRUE(d.IsModal());
        DialogScript::Type(d, CRemoteMailAccessEdit::ID_PASSWORD, "pa\nss");
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        DialogScript::Type(d, CRemoteMailAccessEdit::ID_PASSWORD, "aolpass");
        DialogScript::Screenshot(d);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.Message("All fields must have values");
    script.Message("No field may hold a line break");
    script.On(kEdit, [](wxDialog& d) {
        EXPECT_EQ(DialogScript::TextOf(d, CRemoteMailAccessEdit::ID_SERVER), "pop.one.example");
        // 70000 is above 65535 and refused; 1995 is accepted, and bob's mailbox moves to the end
        // of the list.
        DialogScript::Type(d, CRemoteMailAccessEdit::ID_PORT, "70000");
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        DialogScript::Type(d, CRemoteMailAccessEdit::ID_PORT, "1995");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.Message("The TCP port must be a number from 1 to 65535.");
    // OK on the list writes the store.
    EXPECT_EQ(OpenList(), wxID_OK);
    EXPECT_TRUE(script.Done());

    // After the header values come the three records in list order, each as enabled, SSL, local
    // user, protocol, port, password, username and server. The added record carries the preset's
    // IMAP and 143 along with the typed anna and aolpass.
    EXPECT_EQ(Check(R"([["l",1126240820],["l",1],["l",3],["b",true],["b",false],["b",true],["i",10],
        ["b",true],["b",false],["s","alice"],["s","POP3"],["i",110],["s","pw1"],["s","bob1"],["s","pop.two.example"],
        ["b",true],["b",false],["s","alice"],["s","IMAP"],["i",143],["s","aolpass"],["s","anna"],["s","imap.aol.com"],
        ["b",true],["b",true],["s","bob"],["s","POP3"],["i",1995],["s","pw1"],["s","bob1"],["s","pop.one.example"]])"),
              "OK\n");
}
