/*
 * Checks the path-splitting, integer-to-text and string-reversal helpers of the compat layer
 * against a few fixed inputs.
 */
#include <gtest/gtest.h>

#include "base/compat.h"

TEST(Compat, SplitPathAndIntToString)
{
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* ext;
    } cases[] = {
        {"/data/OutBox/5F00AB12345.Mail", "/data/OutBox", "5F00AB12345", "Mail"},
        {"/a/b/archive.tar.gz", "/a/b", "archive.tar", "gz"},
        {"/a/b/", "/a/b", "", ""},
        {"plain", "", "plain", ""},
    };
    for (const Case& c : cases) {
        // vol is seeded with "x" to show that SplitPath always sets the volume, here to empty.
        std::string vol = "x", folder, name, ext;
        SplitPath(c.path, &vol, &folder, &name, &ext);
        EXPECT_EQ(vol, "");
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
    }
    char buf[16];
    EXPECT_STREQ(IntToString(-5, buf), "-5");
    // IntToString returns the buffer it was given.
    EXPECT_EQ(IntToString(7, buf), buf);
    char s[] = "abcd";
    // The end pointer names the last character, so all four characters are reversed.
    ReverseString(s, s + 3);
    EXPECT_STREQ(s, "dcba");
}
