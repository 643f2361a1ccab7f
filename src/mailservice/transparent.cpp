#include "mailservice/transparent.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "mailservice/mailsettings.h"
#include "platform/appcontext.h"

namespace {

// Keeps the two posts of one caller together.
std::mutex& TriggerMutex()
{
    static std::mutex m;
    return m;
}

constexpr int kPollMs = 1000;
constexpr int kSliceMs = 50;

} // namespace

void CTransparent::Read()
{
    const MailServiceSettings s = ReadMailServiceSettings();
    if (s.transread)
        Transfer(s.transsilent);
}

void CTransparent::Write()
{
    const MailServiceSettings s = ReadMailServiceSettings();
    if (s.transread && s.transwrite)
        Transfer(s.transsilent);
}

bool CTransparent::Sleep(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (m_stop && m_stop->load())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
    }
    return !(m_stop && m_stop->load());
}

void CTransparent::Transfer(bool silent)
{
    AppContext* context = FindAppContext();
    if (!context)
        return;
    AppContext& app = *context;
    {
        std::lock_guard<std::mutex> lock(TriggerMutex());
        if (!silent)
            app.PostShowWindow();
        app.PostStartTransfer();
    }
    // The first look comes a second after the request: a transfer the main
    // window has not begun by then is not waited for.
    if (!Sleep(kPollMs))
        return;
    while (app.IsBusy()) {
        if (!Sleep(kPollMs))
            return;
    }
}
