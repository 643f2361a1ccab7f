/*
 * Reads typed values from two kinds of profile: the agent and domain from a CIniBase, and from a
 * CNetIni network table the connection types and the settings of each type. The types come from
 * the ISPS section, where numeric keys map to type names. Each per-type reader turns a type id
 * into its name through TypeName, then reads that name's own section. Numbers are parsed with
 * LeadingInt and limited to kMaxIpTimeout, kMaxIpBufferSize or the port range.
 */
#include "settings/inireaders.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "platform/deployment.h"

namespace inireaders {

t_Agent ReadAgent(CIniBase& ini)
{
    t_Agent a;
    // fields and keys are parallel and must stay in the same order; a missing key leaves its field
    // empty.
    wxString* fields[] = {&a.Agent,  &a.Tier1Dealer, &a.AppName,  &a.CompanyName, &a.Domain, &a.RegEmail, &a.RegFax,
                          &a.RegTel, &a.RegUrl,      &a.SupEmail, &a.SupFax,      &a.SupTel, &a.SupUrl};
    const char* keys[] = {"Agent",  "Tier1Dealer", "AppName",  "CompanyName", "Domain", "RegEmail", "RegFax",
                          "RegTel", "RegUrl",      "SupEmail", "SupFax",      "SupTel", "SupUrl"};
    for (size_t i = 0; i < std::size(keys); ++i)
        ini.ReadIniString("Agent", keys[i], "", *fields[i]);
    return a;
}

wxString ReadDomain(CIniBase& ini)
{
    wxString value;
    // Falls back to kMakerDomain and is cut to 255 characters.
    ini.ReadIniString("All", "Domain0", deploy::kMakerDomain, value);
    value.Truncate(255);
    return value;
}

using textutil::LeadingInt;

std::unique_ptr<CNetIni> OpenNetIni(const wxString& path) { return std::make_unique<CNetIni>(CNetIni::Open(path)); }

bool ReadTypes(const CNetIni& net, std::map<wxString, int>& nameToId, std::map<int, wxString>& idToName)
{
    // Cleared first, so both maps are empty whenever false is returned.
    nameToId.clear();
    idToName.clear();
    if (!net.HasSection("ISPS"))
        return false;
    for (const wxString& key : net.GetKeyNames("ISPS")) {
        long id = 0;
        // Only numeric keys count as type ids: "3=Dialup" maps both ways, while a key such as
        // "Count" is skipped. A name listed under two ids keeps the id read last in nameToId.
        if (!key.ToLong(&id) || id < INT_MIN || id > INT_MAX)
            continue; // not a type id
        const wxString name = net.ReadIniValue("ISPS", key).value_or(wxString());
        nameToId[name] = static_cast<int>(id);
        idToName[static_cast<int>(id)] = name;
    }
    return !nameToId.empty();
}

wxString TypeName(const CNetIni& net, int type)
{
    std::map<wxString, int> nameToId;
    std::map<int, wxString> idToName;
    // The type maps are rebuilt on every call; nothing is cached.
    if (!ReadTypes(net, nameToId, idToName))
        return wxString();
    auto it = idToName.find(type);
    return it == idToName.end() ? wxString() : it->second;
}

void ReadInto(const CNetIni& net, const wxString& section, const wxString& key, wxString& out)
{
    if (std::optional<wxString> v = net.ReadIniValue(section, key))
        out = *v;
}

wxString ReadOrEmpty(const CNetIni& net, const wxString& section, const wxString& key)
{
    return net.ReadIniValue(section, key).value_or(wxString());
}

wxString ReadIpProto(const CNetIni& net, const wxString& typeName) { return ReadOrEmpty(net, typeName, "ipproto"); }

DialerKind ReadDialerKindOf(const CNetIni& net, const wxString& typeName)
{
    if (typeName.empty())
        return DIALER_NONE;
    static const std::pair<const char*, DialerKind> kWords[] = {
        {"zib", DIALER_ZIB},         {"ccp", DIALER_CCP},         {"at", DIALER_AT},
        {"maxwell", DIALER_MAXWELL}, {"network", DIALER_NETWORK},
    };
    const wxString word = ReadIpProto(net, typeName);
    // The match is exact and case-sensitive; a missing or unknown ipproto means DIALER_PPP.
    for (const auto& [text, kind] : kWords)
        if (word == text)
            return kind;
    return DIALER_PPP;
}

DialerKind ReadDialerKind(const CNetIni& net, int type) { return ReadDialerKindOf(net, TypeName(net, type)); }

bool ReadIpTimeouts(const CNetIni& net, int type, int& connectTimeout, int& transferTimeout)
{
    const wxString name = TypeName(net, type);
    if (name.empty())
        return false;
    // A missing value or a negative one gives -1, which means "use the gateway value"; 0 is kept
    // here and becomes kMaxIpTimeout in ConnectionTimeouts.
    auto timeout = [&](const char* key) {
        const wxString text = ReadOrEmpty(net, name, key);
        if (text.empty())
            return -1;
        const int value = LeadingInt(text);
        return value < 0 ? -1 : std::min(value, kMaxIpTimeout);
    };
    connectTimeout = timeout("ipconto");
    transferTimeout = timeout("ipxferto");
    return true;
}

void ConnectionTimeouts(const CNetIni& net, const t_GatewayInfo& gateway, int type, int& connectTimeout,
                        int& transferTimeout)
{
    connectTimeout = gateway.connection_timeout;
    transferTimeout = gateway.xfer_timeout;
    // With the override set, the gateway's own timeouts are used as they are.
    if (gateway.bTimeOutOverride)
        return;
    int connect = -1, transfer = -1;
    if (!ReadIpTimeouts(net, type, connect, transfer))
        return;
    // Example: ipconto missing and ipxferto 0 give the gateway's connection_timeout and
    // kMaxIpTimeout. A gateway value of 0 also becomes kMaxIpTimeout once the type's name can be
    // read.
    if (transfer == -1)
        transfer = transferTimeout;
    if (connect == -1)
        connect = connectTimeout;
    connectTimeout = connect == 0 ? kMaxIpTimeout : connect;
    transferTimeout = transfer == 0 ? kMaxIpTimeout : transfer;
}

bool IsNetworkConnectionType(const CNetIni& net, int type)
{
    // Type 0 counts as network without looking at the table.
    return type == 0 || ReadDialerKind(net, type) == DIALER_NETWORK;
}

int ReadIpBufferSize(const CNetIni& net, int type)
{
    const wxString name = TypeName(net, type);
    // 1024 is used when the type has no name or no ipbufsz; otherwise the value is clamped to 0
    // through kMaxIpBufferSize.
    if (name.empty())
        return 1024;
    const wxString size = ReadOrEmpty(net, name, "ipbufsz");
    return size.empty() ? 1024 : std::clamp(LeadingInt(size), 0, kMaxIpBufferSize);
}

bool AllowsOwnNumber(const CNetIni& net, const wxString& typeName)
{
    // Only "no", in any case, forbids the own number; a missing key allows it.
    return ReadOrEmpty(net, typeName, "override").CmpNoCase("no") != 0;
}

int ReadIpDialPort(const CNetIni& net, const wxString& typeName)
{
    const wxString text = ReadOrEmpty(net, typeName, "ipdialport");
    const int port = text.empty() ? 0 : LeadingInt(text);
    // A value outside 1 to 65535, or a missing one, gives 0.
    return port >= 1 && port <= 65535 ? port : 0;
}

bool IsUsableTable(const CNetIni& net, wxString& reason)
{
    if (!net.EveryLineReads()) {
        reason = net.DescribeProblems();
        return false;
    }
    std::map<wxString, int> nameToId;
    std::map<int, wxString> idToName;
    // The result of ReadTypes is ignored because it also counts types with empty names; only a
    // type with a non-empty name makes the table usable.
    ReadTypes(net, nameToId, idToName);
    for (const auto& [id, name] : idToName)
        if (!name.empty())
            return true;
    reason = "no connection types";
    return false;
}

} // namespace inireaders
