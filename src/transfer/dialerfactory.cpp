/*
 * Keeps one map of dialer names to makers for the whole process, guarded by one mutex. Register,
 * Unregister, IsRegistered, Find and Create each take that lock for their own step. Create copies
 * the maker out under the lock and then builds the dialer with it.
 */
#include "transfer/dialerfactory.h"

#include <map>
#include <mutex>

namespace {

// A function-local static is built on its first call, so a registration made from another file's
// static initialiser finds the mutex and map ready.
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
    // operator[] inserts the name or overwrites its maker, so a second Register under one name
    // replaces the first.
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
        // The maker is copied out, so a later Unregister or Register of the same name cannot
        // change the maker that is about to run.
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
    // When the name is absent, this returns a default-constructed (empty) DialerMaker rather than
    // throwing.
    return it == Makers().end() ? DialerMaker() : it->second;
}
