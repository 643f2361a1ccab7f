// The connection table as the provider's server sends it: a bzip2 block
// (input starting with "BZh") unpacked within the bound of a table, or the
// table text itself. Whatever it holds, the replacement decision and every
// reader of the table must run without tripping one of the toolkit's
// internal checks, and every number read from it must lie in its range.
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include <wx/debug.h>

#include "base/bzipstream.h"
#include "base/fileutil.h"
#include "fuzzenv.h"
#include "settings/inireaders.h"
#include "settings/init.h"
#include "settings/netini.h"
#include "settings/registry.h"
#include "transfer/transferlimits.h"

namespace {

// A failed internal check of the toolkit is a finding.
void AbortOnAssert(const wxString&, int, const wxString&, const wxString&, const wxString&) { std::abort(); }

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void ReadEverything()
{
    CInit init;
    std::map<wxString, int> nameToId;
    std::map<int, wxString> idToName;
    init.ReadConnectionTypes(nameToId, idToName);
    CRegistry& reg = GetRegistry();
    int n = 0;
    for (const auto& [id, name] : idToName) {
        if (++n > 8)
            break;
        init.GetConnectionTypeName(id);
        wxString user, password, number, hangupChat, address;
        DialChat dialChat;
        bool overrideAllowed = true;
        init.GetDialLogin(id, user, password, number, overrideAllowed);
        int connect = 0, transfer = 0;
        if (init.GetIpTimeouts(id, connect, transfer)) {
            Check(connect >= -1 && connect <= inireaders::kMaxIpTimeout);
            Check(transfer >= -1 && transfer <= inireaders::kMaxIpTimeout);
        }
        init.GetDialerKind(id);
        int port = 0;
        if (init.GetIpDialSettings(id, dialChat, hangupChat, address, port))
            Check(port >= 0 && port <= 65535);
        init.GetIspName(id);
        init.GetIspNumber(id);

        reg.m_DUNInfo.type = id;
        const int size = init.GetIpBufferSize();
        Check(size >= 0 && size <= inireaders::kMaxIpBufferSize);
        reg.m_GatewayInfo.bTimeOutOverride = false;
        reg.GetTimeouts(connect, transfer);
        Check(connect >= 1 && connect <= 9999 && transfer >= 1 && transfer <= 9999);
        reg.IsNetworkConnection();
    }
    init.FindConnectionTypeByKind(DIALER_NETWORK);
    for (const wxString& host : init.GetHostNames())
        init.GetHost(host);
    for (const wxString& proxy : init.GetLumoNames())
        init.GetLumoHost(proxy);
    init.GetPortNames();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    wxSetAssertHandler(AbortOnAssert);
    fuzzenv::CleanDataDir();
    const std::string netIni = fuzzenv::DataDir() + "/Net.Ini";

    std::string table(reinterpret_cast<const char*>(data), size);
    if (size >= 3 && std::memcmp(data, "BZh", 3) == 0) {
        const std::string packed = fuzzenv::WriteFile(fuzzenv::DataDir() + "/tmp/Net.Ini.bz2", data, size);
        const std::string unpacked = fuzzenv::DataDir() + "/tmp/Net.Ini";
        if (!CBZip().Decompress(wxString::FromUTF8(packed), wxString::FromUTF8(unpacked),
                                transferlimits::kMaxTableBytes))
            return 0;
        std::optional<std::string> text = fileutil::ReadFile(unpacked);
        Check(text && text->size() <= transferlimits::kMaxTableBytes);
        table = *text;
    }

    // The replacement decision, then the readers over the table whether it
    // would replace the one in use or not (a damaged copy on disk is read
    // as far as it goes).
    const CNetIni parsed = CNetIni::Parse(table);
    wxString reason;
    if (inireaders::IsUsableTable(parsed, reason))
        Check(parsed.EveryLineReads() && reason.empty());
    else
        Check(!reason.empty());
    fuzzenv::WriteFile(netIni, reinterpret_cast<const std::uint8_t*>(table.data()), table.size());
    ReadEverything();
    return 0;
}
