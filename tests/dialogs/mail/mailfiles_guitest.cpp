// The mailbox viewer, the plain composer and the spool folder manager,
// opened as their openers open them and driven under Xvfb through the
// dialog script over a seeded data folder; the written mail is read back
// with Python's email.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <wx/choicdlg.h>
#include <wx/defs.h>
#include <wx/dirctrl.h>
#include <wx/listctrl.h>
#include <wx/splitter.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>

#include "dialogs/mail/mailseed.h"
#include "dialogs/mail/manageemailspooldlg.h"
#include "dialogs/mail/simplemailerdlg.h"
#include "dialogs/mail/viewmaildlg.h"
#include "gui/passworddlg.h"
#include "settings/scrambler.h"
#include "support/dialogscript.h"
#include "support/fakelauncher.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DialogScript;

namespace {

// Both the openers below and the script's handlers use these titles.
const char* kViewer = "View Mail Box";
const char* kMailer = "Simple Mailer";
const char* kManager = "Manage Email Spool Folder";

// A mail file of exactly `size` bytes.
std::string WriteMail(const std::string& path, const std::string& from, const std::string& subject, size_t size)
{
    // The headers and blank line come first, then 'x' padding plus a final newline brings the file
    // to exactly `size` bytes. size must exceed the header length, since the subtraction is
    // unsigned.
    std::string text =
        "From: " + from + "\nTo: bob@boat.example\nSubject: " + subject + "\nDate: Mon, 01 Jun 2026 10:00:00 -0000\n\n";
    text += std::string(size - text.size() - 1, 'x') + "\n";
    return testenv::WriteText(path, text);
}

void SeedTree()
{
    mailseed::Reset();
    const std::string d = testenv::DataDir();
    // The outbox gets two .Mail files plus a file without From and a .txt. The viewer lists only
    // first and second of these, while the spool manager counts three outbox files.
    WriteMail(d + "/OutBox/one.Mail", "bob@boat.example", "first", 500);
    WriteMail(d + "/OutBox/two.Mail", "bob@boat.example", "second", 600);
    testenv::WriteText(d + "/OutBox/nofrom.Mail", "To: a@b.example\nSubject: no sender\n\nx\n");
    WriteMail(d + "/OutBox/notes.txt", "bob@boat.example", "text", 300);
    WriteMail(d + "/bob/in.Mail", "alice@boat.example", "in bob", 1200);
    // A hidden file with a lower-case ".mail" and a file in bob's crew1 subfolder both count among
    // bob's three rows in the viewer.
    WriteMail(d + "/bob/.x.mail", "carol@boat.example", "hidden", 900);
    WriteMail(d + "/bob/crew1/sub.Mail", "dave@boat.example", "sub", 300);
    fs::create_directories(d + "/alice");
    // The remembered sender as the settings load it the first time.
    CRegistry& reg = GetRegistry();
    // The remembered sender is what the composer puts in From when it opens.
    reg.Assign(reg.eaddr, wxString("bob@boat.example"));
}

wxListCtrl& ListOf(wxWindow& d, int id) { return *dynamic_cast<wxListCtrl*>(d.FindWindow(id)); }

// One cell of every row, joined with ";".
std::string Column(wxListCtrl& list, int column)
{
    std::string out;
    for (long i = 0; i < list.GetItemCount(); ++i)
        out += list.GetItemText(i, column).utf8_string() + ";";
    return out;
}

// Clears every row first, so an empty `rows` leaves nothing selected.
void SelectOnly(wxListCtrl& list, std::vector<long> rows)
{
    for (long i = 0; i < list.GetItemCount(); ++i)
        list.SetItemState(i, 0, wxLIST_STATE_SELECTED);
    for (long r : rows)
        list.SetItemState(r, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

using testenv::ClickColumn;

// Sends the list's key-down event with `key` as its code, the way a key press on the list would.
void PressKey(wxListCtrl& list, int key)
{
    wxListEvent event(wxEVT_LIST_KEY_DOWN, list.GetId());
    event.SetEventObject(&list);
    event.m_code = key;
    list.GetEventHandler()->ProcessEvent(event);
}

// A toolbar click arrives as wxEVT_TOOL with the tool's id, sent through the toolbar's own
// handler.
void ClickTool(wxWindow& d, int id)
{
    auto* toolbar = dynamic_cast<wxToolBar*>(d.FindWindow(CManageEmailSpoolDlg::ID_TOOLBAR));
    ASSERT_NE(toolbar, nullptr);
    wxCommandEvent event(wxEVT_TOOL, id);
    event.SetEventObject(toolbar);
    toolbar->GetEventHandler()->ProcessEvent(event);
}

// The tree item of a folder directly inside the data folder, found by the
// paths the items carry (expanding, never selecting, on the way).
wxTreeItemId FolderItem(CManageEmailSpoolDlg& d, const std::string& name)
{
    // Each pass expands the current item so its children exist. A child whose path equals the
    // target is returned, and a child whose path is a prefix of the target becomes the next level.
    // The 64-level limit stops a walk that never narrows.
    wxTreeCtrl* tree = d.FolderTree()->GetTreeCtrl();
    const wxString target = wxString::FromUTF8(testenv::DataDir() + "/" + name);
    wxTreeItemId item = tree->GetRootItem();
    for (int depth = 0; depth < 64 && item.IsOk(); ++depth) {
        if (item != tree->GetRootItem())
            tree->Expand(item);
        wxTreeItemIdValue cookie;
        wxTreeItemId next;
        for (wxTreeItemId child = tree->GetFirstChild(item, cookie); child.IsOk();
             child = tree->GetNextChild(item, cookie)) {
            auto* data = dynamic_cast<wxDirItemData*>(tree->GetItemData(child));
            if (!data)
                continue;
            wxString path = data->m_path;
            // Trailing slashes are dropped for the comparison, except on "/" itself.
            if (path.length() > 1 && path.EndsWith("/"))
                path.RemoveLast();
            if (path == target)
                return child;
            // For "/" the prefix is "/" alone, not "//".
            if (target.StartsWith(path == "/" ? path : path + "/"))
                next = child;
        }
        item = next;
    }
    // This failure is non-fatal. The invalid id it returns makes later use of it fail visibly.
    ADD_FAILURE() << "no tree item " << name;
    return wxTreeItemId();
}

// Drops `paths` on the middle of the tree item, as the toolkit does.
bool DropOn(CManageEmailSpoolDlg& d, const wxTreeItemId& item, const wxArrayString& paths)
{
    wxTreeCtrl* tree = d.FolderTree()->GetTreeCtrl();
    tree->EnsureVisible(item);
    testenv::Settle(50);
    wxRect rect;
    // The rect covers the label only, and its centre is where a drop lands on the item.
    EXPECT_TRUE(tree->GetBoundingRect(item, rect, true));
    const wxPoint inTree(rect.x + rect.width / 2, rect.y + rect.height / 2);
    // The drop target belongs to the directory control, not the tree inside it, so the point is
    // moved from tree client coordinates to the control's.
    const wxPoint inDirs = d.FolderTree()->ScreenToClient(tree->ClientToScreen(inTree));
    auto* target = dynamic_cast<wxFileDropTarget*>(d.FolderTree()->GetDropTarget());
    EXPECT_NE(target, nullptr);
    return target && target->OnDropFiles(inDirs.x, inDirs.y, paths);
}

int OpenViewer()
{
    // As the main window opens it.
    CViewMailDlg dlg(nullptr, wxID_ANY, _(kViewer), wxDefaultPosition, wxSize(400, 300), CViewMailDlg::kStyle);
    return dlg.ShowModal();
}

int OpenManager()
{
    CManageEmailSpoolDlg dlg(nullptr, wxID_ANY, _(kManager), wxDefaultPosition, wxSize(600, 300),
                             CManageEmailSpoolDlg::kStyle);
    return dlg.ShowModal();
}

std::vector<std::string> OutboxFiles()
{
    std::vector<std::string> out;
    // Only names ending in "SM.Mail" count, which leaves out the seeded outbox files.
    for (const auto& f : testenv::ListFiles(testenv::DataDir() + "/OutBox"))
        if (f.size() > 7 && f.substr(f.size() - 7) == "SM.Mail")
            out.push_back(testenv::DataDir() + "/OutBox/" + f);
    return out;
}

void SetSettingsPassword(bool on)
{
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.m_GatewayInfo.is_password, on);
    // The stored password is set to the scrambled "lock" either way. Only the flag decides whether
    // Launch asks for it.
    reg.Assign(reg.m_GatewayInfo.set_password, ScrambleSettingsPassword("lock"));
}

} // namespace

TEST(MailFiles, ViewerComposerAndSpoolManager)
{
    SeedTree();
    SetSettingsPassword(false);
    testenv::FakeLauncher launcher;
    SetLauncher(&launcher);
    CRegistry& reg = GetRegistry();
    const std::string d = testenv::DataDir();
    // These times bracket the OK press, so the composed mail's Date can be checked to fall between
    // them.
    std::time_t sentAfter = 0, sentBefore = 0;
    // The dragged paths are filled inside the manager handler and checked after every dialog has
    // closed.
    wxArrayString moved;

    DialogScript script;
    script.On(kViewer, [&](wxDialog& dlg) {
        auto& view = dynamic_cast<CViewMailDlg&>(dlg);
        wxListCtrl& list = ListOf(dlg, CViewMailDlg::ID_LIST);
        const std::string outbox = Column(list, 2);
        // Either order is accepted, because the outbox list is not sorted on opening.
        EXPECT_TRUE(outbox == "first;second;" || outbox == "second;first;") << outbox;
        DialogScript::Screenshot(dlg);

        DialogScript::Choose(dlg, CViewMailDlg::ID_USER_CHOICE, "bob");
        EXPECT_EQ(list.GetItemCount(), 3);
        ClickColumn(list, 3);
        // The Size column compares numbers. As text, "1200" would come before "300".
        EXPECT_EQ(Column(list, 3), "1200;900;300;") << "the first click sorts descending";
        ClickColumn(list, 3);
        EXPECT_EQ(Column(list, 3), "300;900;1200;") << "numbers, not text";
        EXPECT_EQ(list.GetItemState(0, wxLIST_STATE_SELECTED), 0) << "sorting keeps the selection";

        // Two rows, one prompt answered "without prompting".
        SelectOnly(list, {0, 2});
        DialogScript::Click(dlg, CViewMailDlg::ID_DELETE);
        EXPECT_EQ(Column(list, 2), "hidden;");
        EXPECT_FALSE(testenv::Exists(d + "/bob/crew1/sub.Mail"));
        EXPECT_FALSE(testenv::Exists(d + "/bob/in.Mail"));
        EXPECT_EQ(list.GetItemState(0, wxLIST_STATE_SELECTED), wxLIST_STATE_SELECTED);

        SelectOnly(list, {});
        // Backspace with nothing selected brings up the same "Select and item" message that the
        // script answers below.
        PressKey(list, WXK_BACK);

        DialogScript::Choose(dlg, CViewMailDlg::ID_USER_CHOICE, "alice");
        EXPECT_EQ(list.GetItemCount(), 0);
        // The first New is answered by the mailer handler that sends, and the second by the one
        // that cancels.
        DialogScript::Click(dlg, CViewMailDlg::ID_NEW); // a message that is written
        DialogScript::Click(dlg, CViewMailDlg::ID_NEW); // one that is cancelled
        EXPECT_EQ(list.GetItemCount(), 0) << "alice's folder is shown, the new mail is in the outbox";
        DialogScript::Choose(dlg, CViewMailDlg::ID_USER_CHOICE, "OutBox");
        // The outbox now lists first, second and the newly sent SM mail.
        EXPECT_EQ(list.GetItemCount(), 3);

        // The spool manager runs nested in the viewer, handled by the manager handler below.
        DialogScript::Click(dlg, CViewMailDlg::ID_MANAGE);
        (void)view;
        DialogScript::Click(dlg, wxID_OK);
        return 0;
    });
    script.On("Delete Files", [&](wxDialog& box) {
        auto& choice = dynamic_cast<wxSingleChoiceDialog&>(box);
        // The choice opens on its first entry, and switching to "without prompting" applies it to
        // the whole batch.
        EXPECT_EQ(choice.GetSelection(), 0);
        DialogScript::Screenshot(box);
        choice.SetSelection(2); // "Delete file and continue without prompting"
        DialogScript::Click(box, wxID_OK);
        return 0;
    });
    script.Message("Select and item then push \"Delete\"");
    script.On(kMailer, [&](wxDialog& dlg) {
        // Tab goes in the order of the children: from Subject into the
        // body, where a space is text, not a press of Send.
        EXPECT_EQ(dlg.FindWindow(CSimpleMailerDlg::ID_SUBJECT)->GetNextSibling(),
                  dlg.FindWindow(CSimpleMailerDlg::ID_BODY));
        EXPECT_EQ(DialogScript::TextOf(dlg, CSimpleMailerDlg::ID_FROM), "bob@boat.example");
        EXPECT_EQ(wxWindow::FindFocus(), dlg.FindWindow(CSimpleMailerDlg::ID_TO))
            << "typing starts in the first field not filled in";
        // "nobody" is refused with "Invalid TO email address." and the form stays open for
        // correction.
        DialogScript::Type(dlg, CSimpleMailerDlg::ID_TO, "nobody");
        DialogScript::Click(dlg, wxID_OK);
        EXPECT_TRUE(dlg.IsModal()) << "a bad address keeps the form";
        DialogScript::Type(dlg, CSimpleMailerDlg::ID_TO, "anna@shore.example");
        DialogScript::Type(dlg, CSimpleMailerDlg::ID_FROM, "skipper@boat.example");
        DialogScript::Type(dlg, CSimpleMailerDlg::ID_SUBJECT, "Arrival");
        DialogScript::Type(dlg, CSimpleMailerDlg::ID_BODY, "ETA Friday\nat noon");
        DialogScript::Screenshot(dlg);
        sentAfter = std::time(nullptr);
        DialogScript::Click(dlg, wxID_OK);
        sentBefore = std::time(nullptr);
        return 0;
    });
    script.Message("Invalid TO email address.");
    script.On(kMailer, [&](wxDialog& dlg) {
        // The composer's From comes back as the address last sent from, not the seeded one.
        EXPECT_EQ(DialogScript::TextOf(dlg, CSimpleMailerDlg::ID_FROM), "skipper@boat.example");
        DialogScript::Type(dlg, CSimpleMailerDlg::ID_TO, "someone@else.example");
        DialogScript::Type(dlg, CSimpleMailerDlg::ID_FROM, "other@boat.example");
        // Cancel sends nothing and keeps the earlier remembered sender, as the checks after the
        // run show.
        DialogScript::Click(dlg, wxID_CANCEL);
        return 0;
    });
    script.On(kManager, [&](wxDialog& dlg) {
        auto& m = dynamic_cast<CManageEmailSpoolDlg&>(dlg);
        wxListCtrl& list = ListOf(dlg, CManageEmailSpoolDlg::ID_LIST);
        // The manager opens on the data folder and lists mail from below it.
        EXPECT_EQ(m.CurrentFolder(), wxFileName::DirName(d).GetFullPath());
        EXPECT_EQ(list.GetItemCount(), 4) << "the outbox's three and bob's hidden mail";
        DialogScript::Screenshot(dlg);

        // Wide enough a tree to see the folders, then two outbox rows
        // dragged onto alice.
        dynamic_cast<wxSplitterWindow*>(dlg.FindWindow(CManageEmailSpoolDlg::ID_SPLITTER))->SetSashPosition(400);
        // Widening the sash and the dialog, then settling, lets alice's tree item get a real
        // bounding rect before the drop.
        dlg.SetSize(900, 500);
        testenv::Settle();
        std::vector<long> rows;
        for (long i = 0; i < list.GetItemCount(); ++i)
            if (list.GetItemText(i, 2) == "first" || list.GetItemText(i, 2) == "second")
                rows.push_back(i);
        SelectOnly(list, rows);
        moved = m.GetSelectedPaths();
        EXPECT_EQ(moved.size(), 2u);
        fs::create_directories(testenv::Home() + "/before");
        // Copies of the originals are kept so the moved files can be compared byte for byte
        // afterwards.
        for (const wxString& source : moved)
            fs::copy_file(source.utf8_string(),
                          testenv::Home() + "/before/" + fs::path(source.utf8_string()).filename().string(),
                          fs::copy_options::overwrite_existing);
        const wxTreeItemId alice = FolderItem(m, "alice");
        EXPECT_TRUE(DropOn(m, alice, moved));
        // The drop copies the files, and FinishDrag with wxDragMove completes the move the way a
        // drag source does. The view then switches to alice with two rows.
        m.FinishDrag(moved, wxDragMove);
        EXPECT_EQ(m.CurrentFolder(), wxFileName::DirName(d + "/alice").GetFullPath());
        EXPECT_EQ(list.GetItemCount(), 2);

        // The folder being shown refuses a drop.
        const wxArrayString again = m.GetSelectedPaths();
        // Dropping on the folder already shown is refused, so the drop returns false.
        EXPECT_FALSE(DropOn(m, FolderItem(m, "alice"), again));

        // Launch behind the settings password: a wrong one opens nothing.
        SetSettingsPassword(true);
        // With the password on, Launch opens "Enter Password". A wrong entry keeps it open and
        // Cancel ends it, so nothing is launched.
        ClickTool(dlg, CManageEmailSpoolDlg::ID_LAUNCH_TOOL);
        SetSettingsPassword(false);
        // With the password off, View reaches the launcher with one file from alice, the only call
        // it records.
        ClickTool(dlg, CManageEmailSpoolDlg::ID_VIEW_TOOL);
        // The spool manager has no OK button, so Close ends its modal loop.
        dlg.Close();
        return 0;
    });
    script.On("Enter Password", [](wxDialog& dlg) {
        DialogScript::Type(dlg, CPasswordDLG::ID_PASSWORD, "wrong");
        DialogScript::Click(dlg, wxID_OK);
        EXPECT_TRUE(dlg.IsModal());
        DialogScript::Click(dlg, wxID_CANCEL);
        return 0;
    });

    // Its return value is not checked. What matters is that every handler ran.
    OpenViewer();
    EXPECT_TRUE(script.Done());
    SetLauncher(nullptr);

    // The drag moved the two files: byte-identical copies in alice.
    for (const wxString& source : moved) {
        const std::string name = fs::path(source.utf8_string()).filename().string();
        EXPECT_FALSE(testenv::Exists(source.utf8_string()));
        // cmp exits 0 only when the two files are identical.
        auto cmp = testenv::RunProgram({"/usr/bin/cmp", testenv::Home() + "/before/" + name, d + "/alice/" + name});
        EXPECT_EQ(cmp.status, 0) << cmp.out;
    }
    // Sizes match what WriteMail produced, so nothing was added to or cut from the moved files.
    EXPECT_EQ(testenv::ReadText(d + "/alice/one.Mail").size(), 500u);
    EXPECT_EQ(testenv::ReadText(d + "/alice/two.Mail").size(), 600u);

    // Only the View tool reached the launcher, with one alice file.
    const auto calls = launcher.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(fs::path(calls[0].target).parent_path(), fs::path(d + "/alice"));

    // The composed mail, as Python's email reads it.
    const std::vector<std::string> written = OutboxFiles();
    // One SM.Mail means the second, cancelled composer wrote no file.
    ASSERT_EQ(written.size(), 1u) << "the cancelled message wrote nothing";
    // Prints To, From, Subject, the payload repr, the Date as epoch seconds, then two booleans:
    // whether the offset is zero or absent, and whether the header ends in " -0000".
    auto r = testenv::PythonCode(
        "import email, email.utils, sys\n"
        "m = email.message_from_binary_file(open(sys.argv[1], 'rb'))\n"
        "when = email.utils.parsedate_to_datetime(m['Date'])\n"
        "import calendar, datetime\n"
        "print(m['To'], m['From'], m['Subject'], repr(m.get_payload()), calendar.timegm(when.utctimetuple()),\n"
        "      when.utcoffset() in (None, datetime.timedelta(0)), m['Date'].endswith(' -0000'))\n",
        {written[0]});
    ASSERT_EQ(r.status, 0) << r.out;
    // The typed two lines come back with a trailing blank line. The epoch seconds follow this
    // prefix and are parsed up to the next space.
    const std::string expected = "anna@shore.example skipper@boat.example Arrival 'ETA Friday\\nat noon\\n\\n' ";
    ASSERT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    const long stamp = std::stol(r.out.substr(expected.size()));
    EXPECT_GE(stamp, static_cast<long>(sentAfter));
    EXPECT_LE(stamp, static_cast<long>(sentBefore));
    // Both Date checks must print True.
    EXPECT_NE(r.out.find("True True"), std::string::npos) << r.out;
    EXPECT_EQ(reg.CopyOf(reg.eaddr), "skipper@boat.example");
    // The new sender is written to the settings file as well as kept in memory.
    EXPECT_NE(testenv::ReadText(GetRegistry().GetFilePath().utf8_string()).find("eaddr=skipper@boat.example"),
              std::string::npos);
}

TEST(MailFiles, SpoolManagerKeepsSashAndWidths)
{
    SeedTree();
    DialogScript script;
    script.On(kManager, [](wxDialog& dlg) {
        auto* splitter = dynamic_cast<wxSplitterWindow*>(dlg.FindWindow(CManageEmailSpoolDlg::ID_SPLITTER));
        // The stored 50 would squeeze the tree to its expander arrows.
        EXPECT_EQ(splitter->GetSashPosition(), 200) << "the tree shows its folder names";
        splitter->SetSashPosition(240);
        // Column 0 is the one kept under cv_From, as the check after the first open shows.
        ListOf(dlg, CManageEmailSpoolDlg::ID_LIST).SetColumnWidth(0, 150);
        ListOf(dlg, CManageEmailSpoolDlg::ID_LIST).SetColumnWidth(5, 333);
        // Close saves the sash and the column widths for the second opening to restore.
        dlg.Close();
        return 0;
    });
    script.On(kManager, [](wxDialog& dlg) {
        auto* splitter = dynamic_cast<wxSplitterWindow*>(dlg.FindWindow(CManageEmailSpoolDlg::ID_SPLITTER));
        EXPECT_EQ(splitter->GetSashPosition(), 240);
        EXPECT_EQ(ListOf(dlg, CManageEmailSpoolDlg::ID_LIST).GetColumnWidth(0), 150);
        EXPECT_EQ(ListOf(dlg, CManageEmailSpoolDlg::ID_LIST).GetColumnWidth(5), 333);
        dlg.Close();
        return 0;
    });
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.mm_Splitter, 50);
    reg.Assign(reg.cv_From, 100);
    reg.Assign(reg.cv_Path, 400);
    OpenManager();
    EXPECT_EQ(reg.CopyOf(reg.mm_Splitter), 240);
    EXPECT_EQ(reg.CopyOf(reg.cv_From), 150);
    OpenManager();
    EXPECT_TRUE(script.Done());
}

TEST(MailFiles, SpoolManagerHasNoButtonsAndClosesWithEscape)
{
    SeedTree();
    DialogScript script;
    script.On(kManager, [](wxDialog& dlg) {
        DialogScript::PressEscape(dlg);
        return 0;
    });
    // The only way out is Escape, which returns wxID_CANCEL.
    EXPECT_EQ(OpenManager(), wxID_CANCEL);
    EXPECT_TRUE(script.Done());
}

TEST(MailFiles, ViewOfAMailThatCannotBeOpenedSaysWhat)
{
    SeedTree();
    SetSettingsPassword(false);
    testenv::FakeLauncher launcher;
    // The launcher reports failure, so the viewer has to tell the user that the file could not be
    // opened.
    launcher.result = false; // the desktop's opener cannot be started
    SetLauncher(&launcher);
    // Clearing the notices first means the single box counted below comes from this View.
    testenv::Notices().Clear();
    DialogScript script;
    script.On(kViewer, [&](wxDialog& dlg) {
        DialogScript::Choose(dlg, CViewMailDlg::ID_USER_CHOICE, "bob");
        wxListCtrl& list = ListOf(dlg, CViewMailDlg::ID_LIST);
        EXPECT_EQ(list.GetItemCount(), 3);
        SelectOnly(list, {0});
        DialogScript::Click(dlg, CViewMailDlg::ID_VIEW);
        DialogScript::Click(dlg, wxID_OK);
        return 0;
    });
    OpenViewer();
    EXPECT_TRUE(script.Done());
    SetLauncher(nullptr);
    ASSERT_EQ(launcher.Calls().size(), 1u);
    const auto boxes = testenv::Notices().Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Message");
    // The text names the launched path and gives xdg-open as the opener that could not be started.
    EXPECT_EQ(boxes[0].text, launcher.Calls()[0].target + " could not be opened (xdg-open could not be started).");
}
