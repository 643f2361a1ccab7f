// Records that hold groups of the settings in memory.
#pragma once

#include <wx/string.h>

// The agent (reseller) record.
struct t_Agent {
    wxString Agent, Tier1Dealer, AppName, CompanyName, Domain, RegEmail, RegFax, RegTel, RegUrl,
        SupEmail, SupFax, SupTel, SupUrl;

    t_Agent() = default;
    t_Agent(const t_Agent&) = default;
    t_Agent& operator=(const t_Agent&) = default;
};
