// Readings of the mail-server configuration ("Pelmo.Ini") and of the
// connection table ("Net.Ini") that need no settings object. The settings
// object takes its agent block, mail domain and connection facts from here;
// CInit, which also consults the settings, builds on the same readers.
#pragma once

#include <map>
#include <memory>
#include <wx/string.h>

#include "settings/inibase.h"
#include "settings/records.h"

// How a connection type of the connection table is opened (its "ipproto").
enum DialerKind {
    DIALER_NONE = 0,    // the type is not in the table
    DIALER_PPP = 1,     // the operating system's PPP dial-up (any other word)
    DIALER_NETWORK = 2, // "network": nothing to dial
    DIALER_AT = 3,      // "at": an AT modem server on the network
    DIALER_CCP = 4,     // "ccp": the satellite router
    DIALER_ZIB = 5,     // "zib": the accelerator router
    DIALER_MAXWELL = 6  // "maxwell": the satellite hotspot terminal
};

namespace inireaders {

// --- Pelmo.Ini ---
// The [Agent] block; missing keys are empty.
t_Agent ReadAgent(CIniBase& pelmoIni);
// All/Domain0, the maker's domain when missing.
wxString ReadDomain(CIniBase& pelmoIni);

// --- Net.Ini ---
// The connection table is the provider's file: its values are read as they
// are, without expansion.
std::unique_ptr<CIniBase> OpenNetIni(const wxString& path);
// Decimal text as the C library's plain conversion reads it: leading blanks
// and a sign, then the leading digits; no digits give 0.
int PlainInt(const wxString& text);
// Fills name-to-id and id-to-name from [ISPS] (both emptied first); true
// when at least one type was read.
bool ReadTypes(CIniBase& net, std::map<wxString, int>& nameToId, std::map<int, wxString>& idToName);
// The type's name; empty when the table does not list it.
wxString TypeName(CIniBase& net, int type);
// Reads a value into `out`; a missing key leaves `out` as it is.
void ReadInto(CIniBase& net, const wxString& section, const wxString& key, wxString& out);
wxString ReadOrEmpty(CIniBase& net, const wxString& section, const wxString& key);
DialerKind ReadDialerKind(CIniBase& net, int type);
// The type's connect and transfer timeouts in seconds, -1 where the table
// gives none. False, with nothing touched, when the type has no name.
bool ReadIpTimeouts(CIniBase& net, int type, int& connectTimeout, int& transferTimeout);

} // namespace inireaders
