// The file-transfer account list and its editor, opened as the main window
// opens the list and driven under Xvfb; "xfile.dat" is read back with an
// independent struct reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <wx/checkbox.h>
#include <wx/dirdlg.h>
#include <wx/listctrl.h>

#include "dialogs/mail/filetransfercontroldlg.h"
#include "dialogs/mail/filetransferedit.h"
#include "dialogs/mail/mailseed.h"
#include "support/dialogscript.h"
#include "support/testenv.h"

namespace fs = std::filesystem;
using testenv::DialogScript;

namespace {

const char* kList = "File Transfer Control";
const char* kEdit = "File Transfer Edit";

// Shows the list dialog modally and returns the id it closed with. The script handlers run while
// it is open.
int OpenList()
{
    CFileTransferControlDlg dlg(nullptr, wxID_ANY, _(kList), wxDefaultPosition, wxSize(400, 300),
                                CFileTransferControlDlg::kStyle);
    return dlg.ShowModal();
}

// The path of the stored accounts file, passed in UTF-8 to the Python readers.
std::string Store() { return CFileTransferAccounts::StoreFile().utf8_string(); }

wxListCtrl& ListOf(wxDialog& d) { return *dynamic_cast<wxListCtrl*>(d.FindWindow(CFileTransferControlDlg::ID_LIST)); }

// Joins column 0, the account names, of each row with ";", in the order the list shows them.
std::string Names(wxDialog& d)
{
    std::string out;
    for (long i = 0; i < ListOf(d).GetItemCount(); ++i)
        out += ListOf(d).GetItemText(i, 0).utf8_string() + ";";
    return out;
}

// Stores one receiving account, "logs", and saves the transfer switch as on. The tests can then
// tell whether OK or Cancel changed either on disk.
void Seed()
{
    mailseed::Reset();
    CFileTransferAccounts store;
    t_CFileTransferInfo logs;
    logs.Account = "logs";
    logs.Folder = "/var/log/boat";
    logs.Direction = 0;
    ASSERT_TRUE(store.Add(logs));
    ASSERT_TRUE(store.Save());
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.bEnable, true);
    reg.SaveFileTransfer();
}

// FileTransfer/bEnable as Python's configparser reads the settings file.
std::string SwitchOnDisk()
{
    // interpolation=None makes configparser read "%" in values as plain text. The output keeps
    // print's newline, for example "0\n".
    auto r = testenv::PythonCode("import configparser,sys\n"
                                 "c=configparser.ConfigParser(interpolation=None); c.read(sys.argv[1])\n"
                                 "print(c['FileTransfer']['bEnable'])\n",
                                 {GetRegistry().GetFilePath().utf8_string()});
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
}

} // namespace

// Adds a sending account through the editor. Two refused OKs come first: a missing subject, then a
// subject with a line break. The list then shows the new account and, at OK, saves it together
// with the switch turned off.
TEST(FileTransferDialogs, AddThroughTheEditorIsSavedAtOk)
{
    Seed();
    const std::string folder = testenv::Home() + "/outgoing";
    fs::create_directories(folder);

    DialogScript script;
    script.On(kList, [](wxDialog& d) {
        EXPECT_EQ(Names(d), "logs;");
        DialogScript::Check(d, CFileTransferControlDlg::ID_ENABLE_TRANSFER, false);
        DialogScript::Click(d, CFileTransferControlDlg::ID_ADD);
        // The new account is sorted in before "logs".
        EXPECT_EQ(Names(d), "charts;logs;");
        EXPECT_TRUE(dynamic_cast<wxCheckBox*>(d.FindWindow(CFileTransferControlDlg::ID_ENABLE_TRANSFER))->GetValue())
            << "Add shows the switch as last taken";
        DialogScript::Check(d, CFileTransferControlDlg::ID_ENABLE_TRANSFER, false);
        DialogScript::Screenshot(d);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.On(kEdit, [&](wxDialog& d) {
        // A new account's identity, domain and mask come filled in.
        EXPECT_EQ(DialogScript::TextOf(d, CFileTransferEditDlg::ID_IDENTITY), "bob");
        EXPECT_EQ(DialogScript::TextOf(d, CFileTransferEditDlg::ID_DOMAIN), "@boat.example");
        EXPECT_EQ(DialogScript::TextOf(d, CFileTransferEditDlg::ID_MASK), "*.*");
        // The subject is disabled for a receiving account and enabled once the direction is
        // sending.
        EXPECT_FALSE(DialogScript::IsEnabled(d, CFileTransferEditDlg::ID_SUBJECT));
        DialogScript::Choose(d, CFileTransferEditDlg::ID_DIRECTION, "PC Client to Mail Server");
        EXPECT_TRUE(DialogScript::IsEnabled(d, CFileTransferEditDlg::ID_SUBJECT));
        EXPECT_FALSE(DialogScript::IsEnabled(d, CFileTransferEditDlg::ID_ARCHIVE_PATH));
        DialogScript::Check(d, CFileTransferEditDlg::ID_ENABLE, true);
        DialogScript::Type(d, CFileTransferEditDlg::ID_NAME, "charts");
        // The folder chooser opens, and its handler below sets the path and returns OK. The folder
        // field then shows that path.
        DialogScript::Click(d, CFileTransferEditDlg::ID_FOLDER_BROWSE);
        EXPECT_EQ(DialogScript::TextOf(d, CFileTransferEditDlg::ID_FOLDER), wxString::FromUTF8(folder));
        DialogScript::Type(d, CFileTransferEditDlg::ID_REMOTE_EMAIL, "office@shore.example");
        // Each refused OK leaves the editor open and shows the next message registered below, in
        // order.
        DialogScript::Click(d, wxID_OK); // no subject yet
        EXPECT_TRUE(d.IsModal());
        DialogScript::Type(d, CFileTransferEditDlg::ID_SUBJECT, "charts\r\nBcc: all@shore.example");
        DialogScript::Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        DialogScript::Type(d, CFileTransferEditDlg::ID_SUBJECT, "new charts");
        DialogScript::Screenshot(d);
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.On("Choose a directory", [&](wxDialog& d) {
        auto& chooser = dynamic_cast<wxDirDialogBase&>(d);
        // The qualified call sets the base class's path without virtual dispatch, and the returned
        // wxID_OK becomes the chooser's result.
        chooser.wxDirDialogBase::SetPath(wxString::FromUTF8(folder));
        return int(wxID_OK);
    });
    script.Message("All fields must have values");
    script.Message("The Remote EMail Address and the Subject may not hold line breaks");
    EXPECT_EQ(OpenList(), wxID_OK);
    EXPECT_TRUE(script.Done());

    // stores.py compares the file field by field with this list. A header of three longs comes
    // first, then each account in the order the list shows: "charts" with its sending fields, then
    // "logs".
    auto r = testenv::Python("mailrobot/stores.py",
                             {"check", Store(),
                              R"([["l",1126240820],["l",2],["l",2],
        ["s","charts"],["b",true],["s","charts"],["s",")" +
                                  folder + R"("],["s","*.*"],
        ["s","office@shore.example"],["s","new charts"],["i",1],["b",false],["b",false],["s",""],
        ["s","logs"],["b",false],["s","logs"],["s","/var/log/boat"],["s",""],["s",""],["s",""],["i",0],
        ["b",false],["b",false],["s",""]])"});
    EXPECT_EQ(r.out, "OK\n");
    // The switch unticked before OK is saved as 0, both in the file and in the settings held in
    // memory.
    EXPECT_EQ(SwitchOnDisk(), "0\n");
    CRegistry& reg = GetRegistry();
    EXPECT_FALSE(reg.CopyOf(reg.bEnable));
}

// In the editor, renaming "logs" to the existing "photos" is refused, and the form comes back as
// typed. Cancel keeps "logs". Delete, Delete All, and Delete with nothing selected then change
// only the list on screen. Cancel on the list leaves the accounts file byte for byte as it was and
// the switch on disk still on.
TEST(FileTransferDialogs, CancelKeepsTheFilesAndEditRefusesATakenName)
{
    Seed();
    {
        CFileTransferAccounts store;
        ASSERT_TRUE(store.Load());
        t_CFileTransferInfo photos;
        photos.Account = "photos";
        photos.Folder = "/srv/photos";
        ASSERT_TRUE(store.Add(photos));
        ASSERT_TRUE(store.Save());
    }
    // Snapshot of the file before the dialog, compared byte for byte after Cancel.
    const std::string store = testenv::ReadText(Store());

    DialogScript script;
    script.On(kList, [](wxDialog& d) {
        DialogScript::Check(d, CFileTransferControlDlg::ID_ENABLE_TRANSFER, false);
        // The editor's handler renames "logs" to "photos". The refusal message and a second editor
        // handler follow, in the order registered below.
        DialogScript::Click(d, CFileTransferControlDlg::ID_EDIT); // logs, row 0, renamed to photos
        EXPECT_EQ(Names(d), "logs;photos;") << "the edited account is kept";
        DialogScript::Click(d, CFileTransferControlDlg::ID_DELETE);
        EXPECT_EQ(Names(d), "photos;");
        // Delete All empties the list, so the following Delete has nothing selected and shows the
        // message registered last.
        DialogScript::Click(d, CFileTransferControlDlg::ID_DELETE_ALL);
        DialogScript::Click(d, CFileTransferControlDlg::ID_DELETE);
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    script.On(kEdit, [](wxDialog& d) {
        EXPECT_EQ(DialogScript::TextOf(d, CFileTransferEditDlg::ID_NAME), "logs");
        DialogScript::Type(d, CFileTransferEditDlg::ID_NAME, "photos");
        DialogScript::Click(d, wxID_OK);
        return 0;
    });
    script.Message("An account named photos already exists.");
    script.On(kEdit, [](wxDialog& d) {
        EXPECT_EQ(DialogScript::TextOf(d, CFileTransferEditDlg::ID_NAME), "photos") << "the form comes back as typed";
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    script.Message("Select and item then push \"Delete\"");
    EXPECT_EQ(OpenList(), wxID_CANCEL);
    EXPECT_TRUE(script.Done());
    EXPECT_EQ(testenv::ReadText(Store()), store);
    // The switch was unticked, but Cancel does not save it, so the file still reads 1.
    EXPECT_EQ(SwitchOnDisk(), "1\n");
}
