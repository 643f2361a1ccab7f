// A link that holds one accelerator-router dialer so that the router
// settings page can send single commands. Closing it never hangs up.
#pragma once

#include <memory>

#include "dialers/glueowner.h"
#include "dialers/ipdialzib.h"
#include "transfer/ipglue.h"

class CZIBIPContainer : public CIPGlue {
public:
    // Starts connecting to the router: `zib`/`host` and `zib`/`port`, or the
    // connection type's device address, which is then kept in the settings.
    CZIBIPContainer();
    ~CZIBIPContainer() override;

    bool SetSSID(const wxString& value) { return m_dialer->SetSSID(value); }
    bool SetPassphrase(const wxString& value) { return m_dialer->SetPassphrase(value); }
    bool SetAdminPassword(const wxString& value) { return m_dialer->SetAdminPassword(value); }
    bool ResetDevice() { return m_dialer->ResetDevice(); }

private:
    CGlueDialOwner m_owner;
    std::unique_ptr<CIPDialZIB> m_dialer;
};
