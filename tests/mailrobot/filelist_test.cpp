/*
 * Tests CFileList: a new list is empty with total size zero, and Add appends entries in call
 * order, each with six texts, an empty seventh text and size zero.
 */
#include <gtest/gtest.h>

#include "mailrobot/filelist.h"

TEST(FileList, NewListTotalsZero)
{
    CFileList list;
    EXPECT_EQ(list.TotalSize(), 0);
    EXPECT_TRUE(list.Items().empty());
}

TEST(FileList, AddKeepsCallOrderWithEmptySeventhTextAndZeroSize)
{
    CFileList list;
    for (int i = 0; i < 3; ++i) {
        wxString n = wxString::Format("%d", i);
        list.Add("a" + n, "b" + n, "c" + n, "d" + n, "e" + n, "f" + n);
    }
    ASSERT_EQ(list.Items().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        const FileInfo& info = list.Items()[i];
        wxString n = wxString::Format("%d", i);
        EXPECT_EQ(info.texts[0], "a" + n);
        EXPECT_EQ(info.texts[5], "f" + n);
        // Add takes six texts, so the seventh slot stays empty, and the total stays zero because
        // no size is ever set.
        EXPECT_TRUE(info.texts[6].empty());
        EXPECT_EQ(info.size, 0);
    }
    EXPECT_EQ(list.TotalSize(), 0);
}
