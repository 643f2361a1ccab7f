/*
 * Registers a factory for each device dialer type that wraps the dialer with an owner view of a
 * link, and gives the PPP log monitor the same kind of owner through a hidden Impl.
 */
#include "dialers/dialerregistration.h"

#include "dialers/glueowner.h"
#include "dialers/ipdialccp.h"
#include "dialers/ipdialhayes.h"
#include "dialers/ipdialmaxwell.h"
#include "dialers/ipdialzib.h"
#include "dialers/ppplogmonthread.h"
#include "transfer/dialerfactory.h"

namespace {

// One dial or hang-up: the dialer and the owner view of its link, which
// lives as long as the dialer.
template <class T> class LinkDialer : public DeviceDialer {
public:
    // The owner is declared before the dialer, so it is built first and the pointer the dialer
    // gets to it is valid.
    LinkDialer(CIPGlue& link, std::atomic<bool>* cancel) : m_owner(link, cancel), m_dialer(&m_owner) {}
    bool Dial(CInit& init, const wxString& host, int port) override { return m_dialer.Dial(init, host, port); }
    bool Hangup(const DeviceCall& call) override
    {
        // A call without settings leaves the dialer reading the link's own copy.
        if (call.settings)
            m_owner.UseSettings(call.settings);
        return m_dialer.Hangup(call);
    }

private:
    CGlueDialOwner m_owner;
    T m_dialer;
};

template <class T> void RegisterDialer(const std::string& name)
{
    DialerFactory::Register(name, [](CIPGlue& link, std::atomic<bool>* cancel) -> std::unique_ptr<DeviceDialer> {
        return std::make_unique<LinkDialer<T>>(link, cancel);
    });
}

} // namespace

void RegisterDeviceDialers()
{
    RegisterDialer<CIPDialHayes>("at");
    RegisterDialer<CIPDialZIB>("zib");
    RegisterDialer<CIPDialCCP>("ccp");
    RegisterDialer<CIPDialMaxwell>("maxwell");
}

struct CLinkPPPLogMonitor::Impl {
    // With a null cancel flag, the owner reports the link's own cancel state.
    Impl(CIPGlue& link, const wxString& path) : owner(link, nullptr), monitor(&owner, path) {}
    CGlueDialOwner owner; // declared first: outlives the monitor thread
    CPPPLogMonThread monitor;
};

CLinkPPPLogMonitor::CLinkPPPLogMonitor(CIPGlue& link, const wxString& pppLogPath)
    : m_impl(std::make_unique<Impl>(link, pppLogPath))
{}

CLinkPPPLogMonitor::~CLinkPPPLogMonitor() = default;

bool CLinkPPPLogMonitor::IsEnabled() const { return m_impl->monitor.IsEnabled(); }
