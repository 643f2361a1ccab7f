#include "dialers/zibipcontainer.h"

#include "settings/init.h"
#include "settings/registry.h"

CZIBIPContainer::CZIBIPContainer()
    : CIPGlue(nullptr, false), m_owner(*this, CancelFlag()), m_dialer(std::make_unique<CIPDialZIB>(&m_owner))
{
    m_keepLink = true;
    CRegistry& reg = GetRegistry();
    wxString host = reg.CopyOf(reg.m_ZIB.host);
    int port = reg.CopyOf(reg.m_ZIB.port);
    Log(wxString::Format("Connecting to %s:%d", host, port));
    CInit init;
    m_dialer->Open(init, nullptr, &host, &port);
    reg.Assign(reg.m_ZIB.host, host);
    reg.Assign(reg.m_ZIB.port, port);
}

CZIBIPContainer::~CZIBIPContainer() { m_dialer.reset(); }
