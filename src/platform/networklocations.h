// The network locations a connection can use besides the plain network: on
// Linux the pppd peer files (one file per peer in "/etc/ppp/peers"), by
// name, sorted.
#pragma once

#include <vector>
#include <wx/string.h>

std::vector<wxString> ListNetworkLocations();
// The folder read (tests point it elsewhere); "/etc/ppp/peers" by default.
void SetNetworkLocationsFolder(const wxString& folder);
