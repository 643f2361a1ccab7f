// Readings of the mail-server configuration ("Pelmo.Ini") and of the
// connection table ("Net.Ini") that need no settings object. The settings
// object takes its agent block, mail domain and connection facts from here;
// CInit, which also consults the settings, builds on the same readers.
#pragma once

#include <map>
#include <memory>
#include <wx/string.h>

#include "settings/inibase.h"
#include "settings/netini.h"
#include "settings/records.h"

// How a connection type of the connection table is opened, from its
// "ipproto" word (compared with case). The link finds the device dialer by
// that word itself (ReadIpProto): a word no dialer is registered under is
// the operating system's PPP dial-up.
enum DialerKind {
    DIALER_NONE = 0,    // the type is not in the table
    DIALER_PPP = 1,     // any other word, or none: the operating system's PPP dial-up
    DIALER_NETWORK = 2, // "network": nothing to dial
    DIALER_AT = 3,      // "at": an AT modem server on the network
    DIALER_CCP = 4,     // "ccp": the satellite router with the framed XML protocol
    DIALER_ZIB = 5,     // "zib": the satellite accelerator router
    DIALER_MAXWELL = 6, // "maxwell": the satellite hotspot terminal
};

namespace inireaders {

// --- Pelmo.Ini ---
// The [Agent] block; missing keys are empty.
t_Agent ReadAgent(CIniBase& pelmoIni);
// All/Domain0, the maker's domain when missing.
wxString ReadDomain(CIniBase& pelmoIni);

// --- Net.Ini ---
// The connection table is the provider's file: it is read with a reader of
// its own (CNetIni), its values as they are, without expansion. Every number
// read from it is held to its sane range where it is read, so that no
// table can make the link's arithmetic wrap.
std::unique_ptr<CNetIni> OpenNetIni(const wxString& path);
// Decimal text as the C library's plain conversion reads it: leading blanks
// and a sign, then the leading digits; no digits give 0.
int PlainInt(const wxString& text);

// The longest connect or transfer timeout a table may set, in seconds: the
// value that stands for "no limit" (a table's 0) and no more.
inline constexpr int kMaxIpTimeout = 9999;
// The largest socket send-buffer size a table may set, in bytes.
inline constexpr int kMaxIpBufferSize = 4 * 1024 * 1024;

// Fills name-to-id and id-to-name from [ISPS] (both emptied first); true
// when at least one type was read.
bool ReadTypes(const CNetIni& net, std::map<wxString, int>& nameToId, std::map<int, wxString>& idToName);
// The type's name; empty when the table does not list it.
wxString TypeName(const CNetIni& net, int type);
// Reads a value into `out`; a missing key leaves `out` as it is.
void ReadInto(const CNetIni& net, const wxString& section, const wxString& key, wxString& out);
wxString ReadOrEmpty(const CNetIni& net, const wxString& section, const wxString& key);
// The "ipproto" word of the type of that name as the table has it (empty
// when missing); the words compare with case.
wxString ReadIpProto(const CNetIni& net, const wxString& typeName);
DialerKind ReadDialerKind(const CNetIni& net, int type);
// The kind of the type of that name (DIALER_NONE for an empty name).
DialerKind ReadDialerKindOf(const CNetIni& net, const wxString& typeName);
// The type's connect and transfer timeouts in seconds, -1 where the table
// gives none. False, with nothing touched, when the type has no name. A
// negative value counts as none; one above kMaxIpTimeout is cut to it.
bool ReadIpTimeouts(const CNetIni& net, int type, int& connectTimeout, int& transferTimeout);
// The connect and transfer timeouts in use: the Gateway values, or (unless
// the Gateway values override the table) the type's values, where -1 keeps
// the Gateway value and 0 means kMaxIpTimeout. A type the table does not
// name keeps the Gateway values.
void ConnectionTimeouts(const CNetIni& net, const t_GatewayInfo& gateway, int type, int& connectTimeout,
                        int& transferTimeout);
// True when a connection of the type needs no dialling: type 0, or a type
// of the kind DIALER_NETWORK.
bool IsNetworkConnectionType(const CNetIni& net, int type);
// The socket send-buffer size of the type (1024 when the type or its
// "ipbufsz" is missing), held to 0..kMaxIpBufferSize.
int ReadIpBufferSize(const CNetIni& net, int type);
// False when the type says "override=no" (any letter case): it dials its
// own number, never the Connection settings' Dial Override.
bool AllowsOwnNumber(const CNetIni& net, const wxString& typeName);
// The device port of the type's "ipdialport": 0 when missing or outside
// 1..65535.
int ReadIpDialPort(const CNetIni& net, const wxString& typeName);

// Whether a table may replace the one in use: every line of it reads (a
// section or key that appears again is taken, as it always was) and it
// names at least one connection type. False with the reason otherwise.
bool IsUsableTable(const CNetIni& net, wxString& reason);

} // namespace inireaders
