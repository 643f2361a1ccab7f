/*
 * Holds the installed dial service in an atomic pointer; while none is installed, a static backend
 * stands in whose every call does nothing and answers false.
 */
#include "transfer/dialservice.h"

#include <atomic>

namespace {

class NoDialService : public DialServiceBackend {
public:
    bool Dial(CIPGlue&) override { return false; }
    bool HangUp() override { return false; }
    bool IsRemembered() override { return false; }
    void Forget() override {}
    bool IsConnected() override { return false; }
};

NoDialService g_none;
std::atomic<DialServiceBackend*> g_service{nullptr};

} // namespace

DialServiceBackend& GetDialService()
{
    DialServiceBackend* s = g_service.load();
    // A null pointer, whether never set or reset by SetDialService(nullptr), yields g_none.
    return s ? *s : static_cast<DialServiceBackend&>(g_none);
}

void SetDialService(DialServiceBackend* service) { g_service.store(service); }
