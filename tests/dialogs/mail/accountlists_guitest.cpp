// What the file-transfer list and the remote mailbox list share, run on
// both: a header click sorts up, then down, flipping at every click; each
// kind of list keeps its own direction from one opening to the next, apart
// from the other kind; the widths the columns had are stored when the
// dialog closes.
#include <gtest/gtest.h>

#include <functional>
#include <wx/listctrl.h>

#include "dialogs/mail/filetransfercontroldlg.h"
#include "dialogs/mail/mailseed.h"
#include "dialogs/mail/remotemailaccess.h"
#include "settings/registrybase.h"
#include "support/dialogscript.h"
#include "support/testenv.h"

using testenv::DialogScript;

namespace {

void SeedTransferAccounts()
{
    CFileTransferAccounts store;
    for (auto [name, folder] : {std::pair{"Alpha", "/z"}, {"beta", "/a"}, {"gamma", "/m"}}) {
        t_CFileTransferInfo info;
        info.Account = name;
        info.Folder = folder;
        ASSERT_TRUE(store.Add(info));
    }
    ASSERT_TRUE(store.Save());
}

void SeedMailboxes()
{
    CRemoteMailAccounts store;
    for (const char* user : {"bob", "alice", "carl"}) {
        t_CRemoteMailInfo info;
        info.LocalUser = user;
        info.ServerType = "POP3";
        info.Server = "pop.example";
        info.Username = user;
        info.Password = "pw";
        info.TCPPort = 110;
        ASSERT_TRUE(store.Add(info));
    }
    ASSERT_TRUE(store.Save(true, false, false, 10));
}

struct Kind {
    const char* title;
    std::function<int()> open;
    int listId;
    int sortColumn;
    int nameColumn; // a column that tells the rows apart
    const char* storeOrder;
    const char* up; // the names after an upward sort on sortColumn
    const char* down;
    const char* firstWidthKey; // ColumnSize key of column 0
};

const Kind kKinds[] = {
    {"File Transfer Control",
     [] {
         CFileTransferControlDlg dlg(nullptr, wxID_ANY, "File Transfer Control");
         return dlg.ShowModal();
     },
     CFileTransferControlDlg::ID_LIST, 4, 0, "Alpha;beta;gamma;", "beta;gamma;Alpha;", "Alpha;gamma;beta;",
     "xf_Account"},
    {"Remote Mail Access",
     [] {
         CRemoteMailAccess dlg(nullptr, wxID_ANY, "Remote Mail Access");
         return dlg.ShowModal();
     },
     CRemoteMailAccess::ID_LIST, 1, 1, "bob;alice;carl;", "alice;bob;carl;", "carl;bob;alice;", "fm_Enabled"},
};

wxListCtrl& ListOf(wxDialog& d, const Kind& kind) { return *dynamic_cast<wxListCtrl*>(d.FindWindow(kind.listId)); }

std::string Names(wxDialog& d, const Kind& kind)
{
    std::string out;
    for (long i = 0; i < ListOf(d, kind).GetItemCount(); ++i)
        out += ListOf(d, kind).GetItemText(i, kind.nameColumn).utf8_string() + ";";
    return out;
}

using testenv::ClickColumn;

// Opens the list, clicks the sort column `clicks` times and returns the
// names after each click; the first column gets `width` before Cancel.
std::vector<std::string> SortClicks(const Kind& kind, int clicks, int width = 0)
{
    std::vector<std::string> seen;
    DialogScript script;
    script.On(kind.title, [&](wxDialog& d) {
        EXPECT_EQ(Names(d, kind), kind.storeOrder) << "a new opening shows the store's order";
        for (int i = 0; i < clicks; ++i) {
            ClickColumn(ListOf(d, kind), kind.sortColumn);
            seen.push_back(Names(d, kind));
        }
        if (width > 0)
            ListOf(d, kind).SetColumnWidth(0, width);
        DialogScript::Click(d, wxID_CANCEL);
        return 0;
    });
    EXPECT_EQ(kind.open(), wxID_CANCEL);
    EXPECT_TRUE(script.Done());
    return seen;
}

} // namespace

TEST(AccountLists, BothKindsSortAlikeAndEachKeepsItsOwnDirection)
{
    mailseed::Reset();
    SeedTransferAccounts();
    SeedMailboxes();
    const Kind& transfer = kKinds[0];
    const Kind& remote = kKinds[1];

    // Where a kind's direction stands when this test starts depends on the
    // tests run before it in the process, so the first click only tells it.
    const std::vector<std::string> first = SortClicks(transfer, 2);
    ASSERT_EQ(first.size(), 2u);
    const bool transferUp = first[0] == transfer.up;
    EXPECT_EQ(first[0], transferUp ? transfer.up : transfer.down);
    EXPECT_EQ(first[1], transferUp ? transfer.down : transfer.up) << "the next click sorts the other way";

    const std::vector<std::string> other = SortClicks(remote, 1);
    ASSERT_EQ(other.size(), 1u);
    const bool remoteUp = other[0] == remote.up;
    EXPECT_EQ(other[0], remoteUp ? remote.up : remote.down);

    // The direction outlives the opening, and the other kind's click did
    // not turn it.
    EXPECT_EQ(SortClicks(transfer, 1), std::vector<std::string>{transferUp ? transfer.up : transfer.down});
    EXPECT_EQ(SortClicks(remote, 1), std::vector<std::string>{remoteUp ? remote.down : remote.up});
}

TEST(AccountLists, ClosingStoresTheColumnWidths)
{
    mailseed::Reset();
    SeedTransferAccounts();
    SeedMailboxes();
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.title);
        SortClicks(kind, 0, 87);
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        CRegistryBase onDisk(GetRegistry().GetFilePath());
        EXPECT_EQ(onDisk.GetLong("ColumnSize", kind.firstWidthKey, -999), 87);
    }
}
