// The tray icon's pictures, driven by the outbox monitor's reports.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <wx/app.h>

#include "app/taskbaricon.h"
#include "platform/events.h"
#include "support/testenv.h"

namespace {

// Sends the event straight to the icon's own handler, so the picture has already changed when Post
// returns; no event loop runs.
void Post(CTaskBarIcon& icon, int id) { icon.ProcessEvent(*std::make_unique<wxThreadEvent>(wxEVT_THREAD, id)); }

} // namespace

TEST(TaskBarIcon, WaitingMailBlinksAndEmptyRestoresTheNormalPicture)
{
    using P = CTaskBarIcon::Picture;
    CTaskBarIcon icon;
    EXPECT_EQ(P::Normal, icon.GetPicture());
    // Each waiting report flips the picture, starting from Normal, so three reports give
    // Alternate, Normal, Alternate.
    const P blink[] = {P::Alternate, P::Normal, P::Alternate};
    for (P expected : blink) {
        Post(icon, ID_TRAY_MAIL_WAITING);
        EXPECT_EQ(expected, icon.GetPicture());
    }
    Post(icon, ID_TRAY_OUTBOX_EMPTY);
    EXPECT_EQ(P::Normal, icon.GetPicture());
    EXPECT_EQ(1, icon.GetBlinkPhase()); // the phase is left as it was
    EXPECT_TRUE(CTaskBarIcon::MakePicture(P::Alternate).IsOk());
    EXPECT_EQ(48, CTaskBarIcon::MakePicture(P::Normal).GetWidth());
}

TEST(TaskBarIcon, MonitorReportsReachTheIconUntilItGoes)
{
    const std::string outbox = testenv::Home() + "/tray-outbox";
    std::filesystem::create_directories(outbox);
    testenv::WriteText(outbox + "/m.Mail", "Subject: x\n\ny\n");
    auto icon = std::make_unique<CTaskBarIcon>();
    // The icon is both the monitored outbox's owner and the handler that receives the monitor's
    // reports.
    icon->Create(outbox, icon.get(), 20);
    bool sawAlternate = false, sawNormalAgain = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Stops once an Alternate picture has been followed by another picture, or after 30 seconds;
    // each pass delivers the queued reports first.
    while (!(sawAlternate && sawNormalAgain) && std::chrono::steady_clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        // A Normal picture seen before the first Alternate sets neither flag.
        if (icon->GetPicture() == CTaskBarIcon::Picture::Alternate)
            sawAlternate = true;
        else if (sawAlternate)
            sawNormalAgain = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(sawAlternate && sawNormalAgain);
    icon.reset(); // joins the monitor before the icon goes
    // Delivers whatever the monitor queued before it was joined, so no report stays queued once
    // the icon is gone.
    wxTheApp->ProcessPendingEvents();
}
