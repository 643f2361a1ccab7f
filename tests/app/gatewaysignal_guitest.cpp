// The main window's gateway signals as a listener on this computer gets
// them: each pause tick to the gateway host, a released link to 127.0.0.1.
#include <chrono>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <wx/app.h>
#include <wx/toolbar.h>

#include "app/core/appids.h"
#include "app/core/busyflag.h"
#include "app/core/gatewaysignal.h"
#include "app/pelmoframe.h"
#include "settings/registry.h"
#include "support/dialogscript.h"
#include "support/testenv.h"

namespace {

using testenv::RunFor;
using testenv::RunUntil;

// Every datagram that reached 127.0.0.1:3021 so far.
std::vector<std::string> Drain(int fd)
{
    std::vector<std::string> out;
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 100) > 0) {
        char buffer[16];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.emplace_back(buffer, static_cast<size_t>(n));
    }
    return out;
}

} // namespace

TEST(GatewaySignalWindow, PauseTicksGoToTheGatewayHostLittleEndian)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(3021);
    ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a)) << "port 3021 is taken";

    CRegistry& reg = GetRegistry();
    reg.m_GatewayInfo.gateway = "127.0.0.1";
    t_Tracking& t = reg.m_Tracking;
    t.AutomaticUpdates = true;
    t.PauseKeepAlive = true;
    t.PauseTerminate = false;
    t.PauseKeepAliaveInterval = 1;
    t.PauseTerminateInterval = 2;
    auto* frame = new CPelmoFrame(nullptr, ID_MAIN_FRAME, "Pelmo Wireless Gateway", wxDefaultPosition, wxSize(655, 400),
                                  CPelmoFrame::DefaultStyle());
    wxCommandEvent click(wxEVT_TOOL, ID_TOOL_PAUSE);
    frame->ProcessWindowEvent(click);
    // The second tick ends the pause.
    EXPECT_TRUE(RunUntil([&] { return !frame->IsPauseTimerRunning(); }));
    const std::string three("\x03\0\0\0", 4);
    EXPECT_EQ((std::vector<std::string>{three, three}), Drain(fd));

    // A released link signals the local programs while the window exists,
    // and nothing once it has gone.
    frame->SignalLocal(2);
    EXPECT_EQ((std::vector<std::string>{std::string("\x02\0\0\0", 4)}), Drain(fd));
    frame->Destroy();
    RunFor(200);
    EXPECT_FALSE(CGatewaySignal::Instance().Send(GATEWAY_SIGNAL_RELEASED, "127.0.0.1"));
    EXPECT_TRUE(Drain(fd).empty());
    ::close(fd);
    t = t_Tracking();
    busy::Release();
}
