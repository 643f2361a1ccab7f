#include "mailservice/localserver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "base/compat.h"
#include "base/fileutil.h"
#include "base/textutil.h"
#include "mailservice/mailfile.h"

namespace {
constexpr const char* kVersion = "4.09";
// A peer that takes no byte of a reply for this long is given up.
constexpr int kSendTimeoutMs = 2 * 60 * 1000;
// How often a session waiting after a refused login looks at the stop flag.
constexpr int kStopPollMs = 100;

std::atomic<int> g_failedLoginDelayMs{CServiceSession::kFailedLoginDelayMs};
} // namespace

CLocalService::CLocalService(const Texts& texts, const std::string& logPath, const std::string& domain, int port,
                             SessionFn session)
    : logPath(logPath), port(port)
{
    log = CServiceLog::Open(logPath);
    if (!log) {
        logError = errno;
        return; // the service does not run and logs nothing
    }
    log->Write(textutil::Format(texts.banner, kVersion));
    log->Write(textutil::Format("  Servicing domain: %s\n", domain.c_str()));
    std::shared_ptr<CServiceLog> shared = log;
    listener = std::make_unique<CListener>(
        texts.listener, [shared](const std::string& line) { shared->Write(line); },
        [] { return fileutil::ToUtf8(LogTimestamp()); },
        [shared, session = std::move(session)](int sock, const std::atomic<bool>& stop) {
            session(sock, shared, stop);
        });
    listener->Start(port);
}

CLocalService::~CLocalService() { Stop(); }

void CLocalService::Stop()
{
    if (listener)
        listener->Stop();
}

CServiceSession::~CServiceSession()
{
    // A session that ended by an error still gives its socket back.
    if (!m_closed)
        CloseSocket(m_sock);
}

void CServiceSession::Close()
{
    if (m_closed)
        return;
    m_closed = true;
    CloseSocketGracefully(m_sock, CSocketWait{&m_stop, -1});
}

void CServiceSession::Log(const std::string& text)
{
    if (m_verbose && m_log)
        m_log->Write(text);
}

void CServiceSession::LogAlways(const std::string& text)
{
    if (m_log)
        m_log->Write(text);
}

void CServiceSession::SetFailedLoginDelayMs(int ms) { g_failedLoginDelayMs.store(std::max(ms, 0)); }

void CServiceSession::WaitOutFailedLogin()
{
    // The wait goes on when the client hangs up: a client that drops the
    // connection instead of waiting for the refusal still keeps its session
    // slot for the whole delay, so the session cap bounds the guesses. A
    // session ends at its kMaxFailedLogins-th refused login, so guesses
    // written all at once hold a slot for that many waits only.
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(g_failedLoginDelayMs.load());
    while (!m_stop.load()) {
        const Clock::duration left = end - Clock::now();
        if (left <= Clock::duration::zero())
            return;
        std::this_thread::sleep_for(std::min<Clock::duration>(left, std::chrono::milliseconds(kStopPollMs)));
    }
}

CSocketWait CServiceSession::SendWait() const { return CSocketWait{&m_stop, kSendTimeoutMs}; }

bool CServiceSession::Reply(const std::string& text) { return sendTCP(m_sock, text, SendWait()) == 0; }
