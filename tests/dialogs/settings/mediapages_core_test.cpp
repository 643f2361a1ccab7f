/*
 * Checks the settings pages' core objects against the shared registry and the mail filter data
 * file. Load fills the public fields, Save writes them back, and a later Load, or a fresh object's
 * Load, reads what was stored. A Python helper reads and rewrites the whitelist file, whose dump
 * is a count followed by one entry per line. Check returns an empty string when the page is
 * acceptable and a message otherwise.
 */
#include <gtest/gtest.h>

#include "dialogs/settings/mediapages_core.h"
#include "settings/registry.h"
#include "support/testenv.h"

TEST(MailFilterPage, OutOfRangeNotifyShowsTheFirstChoiceAndTheListIsSavedSorted)
{
    CRegistry& reg = GetRegistry();
    // An out-of-range notify choice is shown as the first choice, and Save then stores 0.
    reg.Assign(reg.bigmailnotifyenum, 5);
    CMailFilterPageCore page;
    page.Load();
    EXPECT_EQ(page.bigMailNotify, 0);
    page.whitelist = {"Alpha.example", "mid.example"};
    page.useWhitelistOnSend = true;
    page.Save();
    EXPECT_EQ(reg.CopyOf(reg.bigmailnotifyenum), 0);
    EXPECT_TRUE(reg.CopyOf(reg.usewhitelistonsend));
    auto r = testenv::Python("mailservice/whitelist_file.py", {"read", testenv::DataDir() + "/xmailfilt.dat"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "2\nAlpha.example\nmid.example\n");

    // The page shows a file's list sorted, whatever its order.
    testenv::Python("mailservice/whitelist_file.py",
                    {"write", testenv::DataDir() + "/xmailfilt.dat", "2", "zed", "abc"});
    page.Load();
    EXPECT_EQ(page.whitelist, (std::vector<wxString>{"abc", "zed"}));
}

TEST(ImagesPage, Bounds)
{
    // Width must lie in 16 to 10000 pixels, both ends included, and a maximum size of 0 means no
    // limit, while a negative size is refused.
    struct Case {
        int width, maxSize;
        const char* message; // "" accepted
    } cases[] = {
        {16, 0, ""},
        {10000, 300, ""},
        {15, 300, "The image width must be between 16 and 10000 pixels."},
        {10001, 300, "The image width must be between 16 and 10000 pixels."},
        {0, 300, "The image width must be between 16 and 10000 pixels."},
        {300, -1, "The maximum image size must be 0 (no limit) or more KBytes."},
    };
    for (const Case& c : cases) {
        CImagePageCore page;
        page.width = c.width;
        page.maxSize = c.maxSize;
        EXPECT_EQ(page.Check(), c.message) << c.width << "/" << c.maxSize;
    }
}

TEST(SocialMediaPage, OtherSubscriptionIsStoredAndReadBack)
{
    CSailblogsPageCore page;
    page.Load();
    // Pro is expected to be set before anything has been saved.
    EXPECT_TRUE(page.pro);
    page.pro = false;
    page.remoteEmail = "me@blog.example";
    page.twitterToken = "tok";
    page.Save();
    CSailblogsPageCore again;
    again.Load();
    EXPECT_FALSE(again.pro);
    EXPECT_EQ(again.remoteEmail, "me@blog.example");
    EXPECT_EQ(again.twitterToken, "tok");
    CRegistry& reg = GetRegistry();
    // The settings lock is held while a second registry object reads the same file directly.
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    CRegistryBase onDisk(reg.GetFilePath());
    // The default passed is true, so a false result shows that bPro was written as false in the
    // Sailblogs section.
    EXPECT_FALSE(onDisk.GetBool("Sailblogs", "bPro", true));
}
