#include "transfer/dialerfactory.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "base/fileutil.h"
#include "settings/registry.h"
#include "transfer/hangupbound.h"

namespace {

std::mutex& FactoryMutex()
{
    static std::mutex m;
    return m;
}

std::map<std::string, DialerMaker>& Makers()
{
    static std::map<std::string, DialerMaker> makers;
    return makers;
}

} // namespace

namespace DialerFactory {

void Register(const std::string& name, DialerMaker maker)
{
    std::lock_guard<std::mutex> lock(FactoryMutex());
    Makers()[name] = std::move(maker);
}

void Unregister(const std::string& name)
{
    std::lock_guard<std::mutex> lock(FactoryMutex());
    Makers().erase(name);
}

bool IsRegistered(const std::string& name)
{
    std::lock_guard<std::mutex> lock(FactoryMutex());
    return Makers().count(name) != 0;
}

std::unique_ptr<DeviceDialer> Create(const std::string& name, CIPGlue& owner, std::atomic<bool>* cancel)
{
    DialerMaker maker;
    {
        std::lock_guard<std::mutex> lock(FactoryMutex());
        auto it = Makers().find(name);
        if (it == Makers().end())
            return nullptr;
        maker = it->second;
    }
    // The maker runs outside the lock: a dialer's constructor may register
    // or look up others.
    return maker(owner, cancel);
}

} // namespace DialerFactory

DialerMaker DialerFactory::Find(const std::string& name)
{
    std::lock_guard<std::mutex> lock(FactoryMutex());
    auto it = Makers().find(name);
    return it == Makers().end() ? DialerMaker() : it->second;
}

namespace {

// The process's one noted device call and its hang-ups.
struct CallState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<DeviceCall> call;
    std::uint64_t number = 0;     // of the noted call
    std::uint64_t lastNumber = 0; // the last number given
    std::uint64_t lastEnded = 0;  // the last call whose end was confirmed
    bool hangingUp = false;
    std::uint64_t hangUps = 0; // hang-ups ended so far
    bool lastOutcome = false;
};

CallState& Calls()
{
    static CallState state;
    return state;
}

} // namespace

namespace devicecall {

std::optional<DeviceCall> Read(CInit& init, std::shared_ptr<const TransferSettings> settings)
{
    const int type = settings->connection.type;
    DeviceCall call;
    if (!init.GetIpDialSettings(type, DialSubstitutionsOf(*settings, GetRegistry()), call.dialChat, call.hangupChat,
                                call.address, call.port))
        return std::nullopt;
    call.kind = fileutil::ToUtf8(init.GetIpProto(type));
    call.maker = DialerFactory::Find(call.kind);
    call.connectTimeout = ConnectTimeout(init, *settings);
    call.settings = std::move(settings);
    return call;
}

int ConnectTimeout(CInit& init, const TransferSettings& settings)
{
    int connectTimeout = -1, transferTimeout = -1;
    if (!init.GetIpTimeouts(settings.connection.type, connectTimeout, transferTimeout) || connectTimeout <= 0)
        connectTimeout = settings.connectTimeout;
    return connectTimeout > 0 ? connectTimeout : 90;
}

std::uint64_t Dialled(DeviceCall call)
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    call.dialled = true;
    s.call = std::move(call);
    s.number = ++s.lastNumber;
    return s.number;
}

std::optional<DeviceCall> Current(std::uint64_t* number)
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (number)
        *number = s.call ? s.number : 0;
    return s.call;
}

std::uint64_t CurrentNumber()
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.call ? s.number : 0;
}

bool Ended(std::uint64_t number)
{
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    return number != 0 && number == s.lastEnded;
}

HangUpTurn::HangUpTurn()
{
    CallState& s = Calls();
    std::unique_lock<std::mutex> lock(s.mutex);
    if (!s.hangingUp) {
        s.hangingUp = true;
        return;
    }
    // The one under way has its own bounds, and the end's.
    const std::uint64_t before = s.hangUps;
    while (s.hangUps == before) {
        if (s.changed.wait_until(
                lock, std::min(hangupbound::Deadline(), std::chrono::steady_clock::now() + std::chrono::seconds(1))) ==
                std::cv_status::timeout &&
            hangupbound::Expired())
            break;
    }
    m_joined = s.hangUps != before && s.lastOutcome;
}

HangUpTurn::~HangUpTurn()
{
    if (m_joined)
        return;
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hangingUp = false;
    ++s.hangUps;
    s.lastOutcome = m_outcome;
    s.changed.notify_all();
}

void HangUpTurn::Outcome(bool confirmed, std::uint64_t number)
{
    m_outcome = confirmed;
    if (!confirmed || number == 0)
        return;
    CallState& s = Calls();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.lastEnded = number;
    if (s.number == number)
        s.call.reset();
}

} // namespace devicecall
