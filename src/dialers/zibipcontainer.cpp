/*
 * Sets up the router link at construction: it logs the target, opens the dialer with the
 * configured host and port, and writes the address left in them back to the registry.
 */
#include "dialers/zibipcontainer.h"

#include "settings/init.h"
#include "settings/registry.h"

CZIBIPContainer::CZIBIPContainer()
    : CIPGlue(nullptr, false), m_owner(*this, CancelFlag()), m_dialer(std::make_unique<CIPDialZIB>(&m_owner))
{
    m_keepLink = true;
    wxString host = Settings()->zib.host;
    int port = Settings()->zib.port;
    Log(wxString::Format("Connecting to %s:%d", host, port));
    CInit init;
    // Open gets host and port by address and may change them, so they are stored only after it
    // returns.
    m_dialer->Open(init, nullptr, &host, &port);
    // The address used is kept in the settings object.
    CRegistry& reg = GetRegistry();
    reg.Assign(reg.m_ZIB.host, host);
    reg.Assign(reg.m_ZIB.port, port);
}

CZIBIPContainer::~CZIBIPContainer() { m_dialer.reset(); }
