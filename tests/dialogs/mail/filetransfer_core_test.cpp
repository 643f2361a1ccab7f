#include <gtest/gtest.h>

#include <functional>

#include "dialogs/mail/filetransfer_core.h"
#include "support/testenv.h"

namespace {

t_CFileTransferInfo Account(const char* name, int direction)
{
    t_CFileTransferInfo a;
    a.Account = name;
    a.Folder = "/data/out/";
    a.Direction = direction;
    a.RemoteEmail = "office@shore.example";
    a.Subject = "files";
    return a;
}

} // namespace

TEST(FileTransferCore, EditorFormTable)
{
    const char* empty = "All fields must have values";
    const char* control =
        "The Remote EMail Address and the Subject may not hold line breaks or other control characters.";
    struct Case {
        const char* name;
        int direction;
        std::function<void(t_CFileTransferInfo&)> change;
        const char* message;
    } cases[] = {
        {"to client needs only name and folder", 0,
         [](auto& a) {
             a.RemoteEmail.clear();
             a.Subject.clear();
         },
         ""},
        {"to server complete", 1, [](auto&) {}, ""},
        {"to server without subject", 1, [](auto& a) { a.Subject.clear(); }, empty},
        {"to server without address", 1, [](auto& a) { a.RemoteEmail.clear(); }, empty},
        {"no name", 0, [](auto& a) { a.Account.clear(); }, empty},
        {"no folder", 0, [](auto& a) { a.Folder.clear(); }, empty},
        {"line feed in the subject", 1, [](auto& a) { a.Subject = "files\nBcc: x@evil.example"; }, control},
        {"carriage return in the address", 1, [](auto& a) { a.RemoteEmail = "a@b\r"; }, control},
        {"tab in the subject", 1, [](auto& a) { a.Subject = "a\tb"; }, control},
    };
    for (const auto& c : cases) {
        t_CFileTransferInfo a = Account("logs", c.direction);
        c.change(a);
        EXPECT_EQ(filetransfer::CheckForm(a), c.message) << c.name;
    }
}

TEST(FileTransferCore, CellsSortAndRename)
{
    t_CFileTransferInfo up = Account("Zeta", 1), low = Account("alpha", 0);
    up.Enabled = true;
    EXPECT_EQ(filetransfer::CellText(up, 2), "To Server");
    EXPECT_EQ(filetransfer::CellText(low, 2), "To Client");
    EXPECT_EQ(filetransfer::CellText(up, 4), "/data/out") << "no trailing separator";
    EXPECT_EQ(filetransfer::CellText(up, 1), "YES");
    EXPECT_LT(filetransfer::CompareRows(up, low, 0, 1), 0) << "upper case before lower case";
    EXPECT_LT(filetransfer::CompareRows(up, low, 1, 0), 0) << "descending puts YES first";
    EXPECT_EQ(filetransfer::CompareRows(up, low, 12, 1), 0);

    CFileTransferAccounts store;
    ASSERT_TRUE(store.Add(Account("logs", 1)));
    ASSERT_TRUE(store.Add(Account("photos", 0)));
    EXPECT_EQ(filetransfer::CheckRename(store, "logs", "logs"), "");
    EXPECT_EQ(filetransfer::CheckRename(store, "logs", "charts"), "");
    EXPECT_EQ(filetransfer::CheckRename(store, "logs", "photos"), "An account named photos already exists.");
}
