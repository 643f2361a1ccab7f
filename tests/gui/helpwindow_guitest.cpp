/*
 * Writes a one-page help book into the test home, opens its contents window through the help
 * controller, presses Escape on that window and checks that the window closes.
 */
#include <chrono>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/html/helpfrm.h>

#include "gui/helpwindow.h"
#include "support/dialogscript.h"
#include "support/testenv.h"
#include "support/tools.h"

TEST(HelpWindow, ClosesWithEscape)
{
    const std::string book = testenv::Home() + "/help";
    testenv::WriteText(book + "/index.html", "<html><body><h1>Help</h1></body></html>");
    testenv::WriteText(book + "/toc.hhc",
                       "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"Help\">"
                       "<param name=\"Local\" value=\"index.html\"></object></ul>");
    testenv::WriteText(
        book + "/book.hhp",
        "[OPTIONS]\nContents file=toc.hhc\nDefault topic=index.html\nTitle=Help\n\n[FILES]\nindex.html\n");

    CHelpController help(wxHF_DEFAULT_STYLE, nullptr);
    // Initialize reads the project file, which points to the contents file and the default topic
    // written above.
    ASSERT_TRUE(help.Initialize(book + "/book.hhp"));
    ASSERT_TRUE(help.DisplayContents());
    wxHtmlHelpFrame* frame = help.GetFrame();
    ASSERT_NE(frame, nullptr);

    testenv::DialogScript::PressEscape(*frame);
    // Closing happens through the event loop, so the test yields for up to 20 s until the
    // controller no longer has a frame.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (help.GetFrame() && std::chrono::steady_clock::now() < end)
        wxTheApp->Yield(true);
    EXPECT_EQ(help.GetFrame(), nullptr) << "the help window is closed";
}
