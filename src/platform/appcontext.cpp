#include "platform/appcontext.h"

#include <atomic>
#include <stdexcept>

namespace {
std::atomic<AppContext*> g_context{nullptr};
}

AppContext& GetAppContext()
{
    AppContext* ctx = g_context.load();
    if (!ctx)
        throw std::logic_error("no application context has been set");
    return *ctx;
}

void SetAppContext(AppContext* context) { g_context.store(context); }

bool HasAppContext() { return g_context.load() != nullptr; }

AppContext* FindAppContext() { return g_context.load(); }
