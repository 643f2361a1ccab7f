/*
 * Drives a router over a framed binary protocol whose payloads are XML documents. Every exchange
 * goes through Transact, which writes a 20-byte header plus text and collects reply frames until a
 * closing document tag arrives. Authenticate reads router info, derives an MD5 credential from the
 * salt and password, logs in and takes control when the router asks for it. The chat entry point
 * then either dials or disconnects: dialing checks status and signal, sends dial parameters and
 * filters, reboots if needed, orders the connection and polls until Connected; disconnecting polls
 * until the link is down. A process-wide error streak, shared by every dialer, decides whether an
 * unresponsive modem gets a router reboot or only advice.
 */
#include "dialers/ipdialccp.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>

#include <tinyxml.h>

#include "base/fileutil.h"
#include "base/md5.h"
#include "base/textutil.h"
#include "dialers/devicenumbers.h"
#include "net/proxyports.h"
#include "settings/init.h"
#include "transfer/devicecall.h"

using textutil::XmlEscape;

namespace {

// Counts unresponsive-modem reports in a row across all dialers of the process. UnresponsiveModem
// raises it and a good signal reading in CheckSignal sets it back to zero, so only the first
// report of a streak orders a reboot.
std::atomic<int> g_errorStreak{0};

// Indexed by a reply header's error word: codes 1 to 9 have texts, and 0 means no error and has
// none. ReportError keeps to that range.
const char* const kRouterErrors[] = {nullptr,
                                     "Client not authenticated",
                                     "Not the first device to connect",
                                     "No WAN available. Check USB modem",
                                     "WAN device not connected. Check USB modem",
                                     "Command not valid in the current mode",
                                     "Badly formed command",
                                     "Bad command syntax",
                                     "Router out of memory",
                                     "Error in request"};

// Indexed by the WanState value in LogWanState, which checks the range Idle to Reestablishing
// before using it.
const char* const kWanStates[] = {"Idle",
                                  "Connecting",
                                  "Connected",
                                  "Disconnecting",
                                  "Connecting error",
                                  "Unauthorized to connect",
                                  "Unrecoverable error",
                                  "Reestablishing connection"};

// Another device keeps control while its second number minus its third is
// below this.
constexpr std::int64_t kControlThreshold = 900;

// Request body naming the interface, sent with both the connect order and the disconnect order.
const char* const kInterfaceUSB1 = "<Interface name=\"USB1\"/>";

// Appends `v` as four bytes, most significant first, so 0x01020304 becomes 01 02 03 04.
void PutWord(std::string& out, std::uint32_t v)
{
    out += static_cast<char>((v >> 24) & 0xff);
    out += static_cast<char>((v >> 16) & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
    out += static_cast<char>(v & 0xff);
}

// Rebuilds a word from four bytes, most significant first, as the inverse of PutWord. The bytes
// are read unsigned so that a high byte such as 0xff does not sign-extend into the upper bits.
std::uint32_t GetWord(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(u[0]) << 24) | (std::uint32_t(u[1]) << 16) | (std::uint32_t(u[2]) << 8) | u[3];
}

// The text of a node's first child, or null when it has none.
const char* FirstChildValue(TiXmlNode* node)
{
    if (!node)
        return nullptr;
    TiXmlNode* child = node->FirstChild();
    // For an element whose first child is text, this is the text itself. A missing node anywhere
    // in a TiXmlHandle chain arrives here as null.
    return child ? child->Value() : nullptr;
}

// Sets the content of one variable of the filter template.
void SetRuleVar(std::string& config, int rule, const char* var, const std::string& value)
{
    // The key includes the closing bracket and quote, e.g. Name="filterRule[1].enabled", so rule 1
    // never matches inside rule 11.
    const std::string name = "Name=\"filterRule[" + std::to_string(rule) + "]." + var + "\"";
    size_t at = config.find(name);
    if (at == std::string::npos)
        return;
    // The content runs from the first '>' after the name to the next "</Var>", and anything
    // between the name and that '>' is kept. An absent name or tag leaves the text untouched; a
    // missing '>' makes both finds npos, which the check below catches.
    size_t open = config.find('>', at);
    size_t close = config.find("</Var>", open);
    if (open == std::string::npos || close == std::string::npos)
        return;
    // Example: `...enabled">True</Var>` with the value False becomes `...enabled">False</Var>`.
    config.replace(open + 1, close - open - 1, value);
}

// True once the time since `start` reaches the timing's poll deadline, which is five minutes by
// default. Each poll loop measures from its own start.
bool Expired(std::chrono::steady_clock::time_point start)
{
    return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(GetDialerTiming().pollDeadlineMs);
}

} // namespace

int CIPDialCCP::ErrorStreak() { return g_errorStreak.load(); }

void CIPDialCCP::ResetErrorStreak() { g_errorStreak = 0; }

// Loops because one Read may return fewer bytes than asked, and every piece shares the caller's
// deadline. Cancellation is checked only between pieces, so a read that has just completed is
// never discarded for it.
bool CIPDialCCP::ReadExactly(char* buffer, int count, Clock::time_point deadline)
{
    int got = 0;
    while (got < count) {
        int length = count - got;
        if (!Read(buffer + got, length, deadline))
            return false;
        got += length;
        if (got < count && IsCancelled())
            return false;
    }
    return true;
}

bool CIPDialCCP::Transact(CCPHeader& header, std::string& text)
{
    // Every request goes out with the third word set to 2, no error, and the length taken from the
    // text, whatever the caller's header held.
    header.third = 2;
    header.error = 0;
    header.length = static_cast<std::uint32_t>(text.size());
    std::string frame;
    // The frame is five big-endian words (type, command, third, error, length), 20 bytes in all,
    // followed by the text. A 50-byte request therefore makes a 70-byte frame.
    frame.reserve(20 + text.size());
    PutWord(frame, header.type);
    PutWord(frame, header.command);
    PutWord(frame, header.third);
    PutWord(frame, header.error);
    PutWord(frame, header.length);
    frame += text;
    if (!Write(frame.data(), static_cast<int>(frame.size()))) {
        // kNoReply marks that no reply header came, so ReportError logs nothing after a failed
        // write or header read.
        header.type = ccp::kNoReply;
        return false;
    }
    // From here on `text` holds the reply, so the caller's request string is consumed.
    text.clear();
    // The whole reply, however many frames it takes, within one deadline;
    // every payload byte counts toward the size limit, also the ones after a
    // zero byte that the text does not take.
    const Clock::time_point deadline = ReplyDeadline();
    std::uint64_t received = 0;
    for (;;) {
        char raw[20];
        // Each reply frame starts with a full 20-byte header, read against the single deadline of
        // the whole reply.
        if (!ReadExactly(raw, 20, deadline)) {
            header.type = ccp::kNoReply;
            return false;
        }
        header.type = GetWord(raw);
        header.command = GetWord(raw + 4);
        header.third = GetWord(raw + 8);
        header.error = GetWord(raw + 12);
        header.length = GetWord(raw + 16);
        // A non-zero error word ends the exchange at once. `header` keeps the code so the caller's
        // ReportError can name it.
        if (header.error != 0)
            return false;
        // An empty frame ends the reply as a success with whatever text has been collected, which
        // may be none.
        if (header.length == 0)
            return true;
        // The limit is checked on the running total before the payload is allocated, so a header
        // announcing a huge length is refused without being read.
        received += header.length;
        if (received > kMaxPayload) {
            Log(wxString::Format("Device reply of %llu bytes is too large", static_cast<unsigned long long>(received)));
            return false;
        }
        std::string payload(header.length, '\0');
        if (!ReadExactly(payload.data(), static_cast<int>(header.length), deadline))
            return false;
        // A payload is taken up to its first zero byte.
        text.append(payload.c_str());
        // The reply counts as complete once the collected text holds the closing tag of one of the
        // four document kinds, however many frames that took. A tag split as "</Sta" and "tus>"
        // across two frames is found once both are appended.
        for (const char* tag : {"</Config>", "</Info>", "</Status>", "</Diag>"}) {
            if (text.find(tag) != std::string::npos)
                return !IsCancelled();
        }
        if (IsCancelled())
            return false;
    }
}

// Logs the router's own text for error codes 1 to 9; a missing reply or any other code logs
// nothing here.
void CIPDialCCP::ReportError(const CCPHeader& header)
{
    if (header.type != ccp::kNoReply && header.error >= 1 && header.error <= 9)
        Log(kRouterErrors[header.error]);
}

void CIPDialCCP::LogWanState(WanState state)
{
    if (state >= WanState::Idle && state <= WanState::Reestablishing)
        Log(wxString::Format("WAN Status: %s", kWanStates[static_cast<int>(state)]));
}

// Reads the RebootNeeded flag and the USB1 interface's ConnState from one Status exchange. The two
// outputs are written only when the call returns true.
bool CIPDialCCP::GetStatus(int& rebootNeeded, int& wanState)
{
    CCPHeader header(ccp::kStatus);
    std::string text = "<Status><Router/><Interface name=\"USB1\"/></Status>";
    if (!Transact(header, text)) {
        ReportError(header);
        return false;
    }
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    TiXmlHandle root(&doc);
    // TiXmlHandle chains give null for any missing step, so an absent element ends up as a null
    // value here.
    const char* reboot = FirstChildValue(
        root.FirstChildElement("Status").FirstChildElement("Router").FirstChildElement("RebootNeeded").ToNode());
    const char* state = FirstChildValue(
        root.FirstChildElement("Status").FirstChildElement("Interface").FirstChildElement("ConnState").ToNode());
    // A reply of another type, or one without the reboot flag, logs the failure; a reply that only
    // lacks the state fails silently.
    if (header.type != ccp::kStatusReplyType || !reboot) {
        Log("Unable to get connection status");
        return false;
    }
    if (!state)
        return false;
    // A negative state is no state: the reading fails like a missing one.
    // States above 7 have no name and end the waits as failures.
    const int wan = textutil::LeadingInt(state);
    if (wan < 0)
        return false;
    rebootNeeded = textutil::LeadingInt(reboot);
    wanState = wan;
    return true;
}

CIPDialCCP::WanState CIPDialCCP::ReadWanState()
{
    int reboot = 0, state = 0;
    // Folds every failed reading into NoReading, so callers compare a single value. The reboot
    // flag is dropped here.
    return GetStatus(reboot, state) ? static_cast<WanState>(state) : WanState::NoReading;
}

// Asks for the interface's SS and CS variables. The signal is read from the interface's first
// child and the CS value from its second, by position rather than by name.
bool CIPDialCCP::GetDiag(int& signal)
{
    CCPHeader header(ccp::kDiag);
    std::string text =
        "<Diag><Interface name=\"USB1\" refresh=\"1\"><var name=\"SS\"/><var name=\"CS\"/></Interface></Diag>";
    if (!Transact(header, text))
        return false;
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    TiXmlNode* iface = TiXmlHandle(&doc).FirstChildElement("Diag").FirstChildElement("Interface").ToNode();
    if (!iface)
        return false;
    TiXmlNode* first = iface->FirstChild();
    TiXmlNode* second = first ? first->NextSibling() : nullptr;
    const char* ss = FirstChildValue(first);
    const char* cs = FirstChildValue(second);
    if (!ss || !cs)
        return false;
    // The text "invalid", in any letter case, counts as a failed reading.
    if (wxString::FromUTF8(ss).IsSameAs("invalid", false))
        return false;
    // A strength in per cent, or -1, the modem's "no answer". A reading
    // above 100 counts as 100, one below -1 as no signal.
    const int strength = textutil::LeadingInt(ss);
    // Example: a reading of 130 becomes 100, -5 becomes 0, and -1 stays -1.
    signal = strength == -1 ? -1 : std::clamp(strength, 0, 100);
    return true;
}

// Sends the dial script, PPP credentials, reconnect mode and login flag in one Config exchange.
// DialledNumber receives the override number only when the override is on, and an empty text
// otherwise.
bool CIPDialCCP::SetDialParams()
{
    const auto settings = m_owner->Settings();
    const t_DUNInfo& dun = settings->connection;
    const int reconnect = settings->reconnect;
    const bool login = settings->login;
    wxString refusal;
    const std::optional<wxString> dialled = DialledNumber(dun.dialoveride ? dun.phonenum : wxString(),
                                                          "the Dial Override of the Connection settings", refusal);
    // A refused number ends the dial before anything is sent; the refusal text says why.
    if (!dialled) {
        Log("ERROR: " + refusal);
        return false;
    }
    const wxString& number = *dialled;
    std::string script;
    // An empty number leaves dialScript empty. Otherwise a three-line AT script is built in
    // XML-escaped form: the ampersand is already written as &amp;, and the number goes through
    // XmlEscape.
    if (!number.empty()) {
        script = "AT\r\nAT &amp;F +CBST=71,0,1\r\nATDT" + XmlEscape(number) + "\r\n";
        Log(wxString::Format("Overriding default dial no with %s", number));
    }
    // Username and password are escaped as XML text. connectMode is the settings' reconnect value
    // written as a decimal number.
    std::string text = "<Config><var name=\"dialScript\">" + script + "</var><var name=\"pppUsername\">" +
        XmlEscape(dun.username) + "</var><var name=\"pppPassword\">" + XmlEscape(dun.password) +
        "</var><var name=\"connectMode\">" + std::to_string(reconnect) + "</var><var name=\"userLogin\">" +
        (login ? "true" : "false") + "</var></Config>";
    CCPHeader header(ccp::kConfig);
    return Transact(header, text);
}

// Builds a configuration of 24 rules with five Vars each. Rules 0 to 10 are unused and disabled,
// and rules 11 to 23 take the 13 entries of kOn in order, so rule 11 is kOn[0].
std::string CIPDialCCP::FilterTemplate()
{
    struct Rule {
        const char *used, *enabled, *protocol, *start, *end;
    };
    static const Rule kOn[] = {
        {"1", "True", "6", "9999", "9999"}, {"1", "True", "6", "20", "21"},   {"1", "True", "6", "25", "25"},
        {"1", "True", "17", "53", "53"},    {"1", "True", "6", "80", "80"},   {"1", "True", "6", "110", "110"},
        {"1", "True", "6", "143", "143"},   {"1", "True", "6", "443", "443"}, {"1", "True", "6", "465", "465"},
        {"1", "True", "6", "993", "993"},   {"1", "True", "6", "995", "995"}, {"1", "True", "6", "3119", "3121"},
        {"1", "True", "6", "7000", "7000"}};
    static const Rule kOff = {"0", "False", "0", "0", "0"};
    std::string out = "<Config><Var Name=\"filtersEnabled\">True</Var><Var Name=\"filtersAction\">1</Var>";
    for (int n = 0; n < 24; ++n) {
        const Rule& r = n < 11 ? kOff : kOn[n - 11];
        const char* names[] = {"used", "enabled", "protocol", "dest_port_start", "dest_port_end"};
        const char* values[] = {r.used, r.enabled, r.protocol, r.start, r.end};
        for (int v = 0; v < 5; ++v) {
            out += "<Var Name=\"filterRule[" + std::to_string(n) + "]." + names[v] + "\"";
            // Rule 16's first Var gets a space before '>'. SetRuleVar takes the content after the
            // first '>', so it edits this rule like the others.
            out += (n == 16 && v == 0) ? " >" : ">";
            out += values[v];
            out += "</Var>";
        }
    }
    return out + "</Config>";
}

// Starts from the template, optionally disables every rule, then enables the mail rule and the web
// rules. It sends the result and then an empty follow-up, and both exchanges must succeed.
bool CIPDialCCP::SetFilters(bool blockAll)
{
    const auto settings = m_owner->Settings();
    const int compression = settings->compression, port = settings->gateway.xport;
    std::string config = FilterTemplate();
    // With blockAll every rule is switched off first, so only the rules re-enabled below stay on.
    // Without it, rules 11 to 23 keep the template's True and the calls below mostly set ports.
    if (blockAll) {
        for (int n = 0; n < 24; ++n)
            SetRuleVar(config, n, "enabled", "False");
    }
    // Rule 11 is pointed at the gateway's port: an xport of 587 sets both its start and end to
    // 587.
    SetRuleVar(config, 11, "enabled", "True");
    SetRuleVar(config, 11, "dest_port_start", std::to_string(port));
    SetRuleVar(config, 11, "dest_port_end", std::to_string(port));
    // Without a proxy port for this compression, rules 14, 15 and 18 (kOn[3], kOn[4] and kOn[7])
    // are switched on. Otherwise rule 22 opens the range between the ports of compressions 0 and
    // 2.
    if (proxyports::ForCompression(static_cast<unsigned>(compression)) == -1) {
        for (int n : {14, 15, 18})
            SetRuleVar(config, n, "enabled", "True");
    } else {
        SetRuleVar(config, 22, "enabled", "True");
        SetRuleVar(config, 22, "dest_port_start", std::to_string(proxyports::ForCompression(0)));
        SetRuleVar(config, 22, "dest_port_end", std::to_string(proxyports::ForCompression(2)));
    }
    CCPHeader header(ccp::kConfig);
    if (!Transact(header, config))
        return false;
    // The configuration is followed by a second, empty request under a different command.
    CCPHeader followUp(ccp::kFilterFollowUp);
    std::string empty;
    return Transact(followUp, empty);
}

bool CIPDialCCP::Reboot()
{
    CCPHeader header(ccp::kReboot);
    std::string empty;
    return Transact(header, empty);
}

// Fills a 64-byte block with 0x01, copies the salt and then the password over its start, and
// hashes all 64 bytes. Example: an 8-byte salt and a 6-byte password leave bytes 14 to 63 at 0x01.
// A combined length of exactly 64 fits; 65 is refused and the output is left untouched.
bool CIPDialCCP::MakeCredential(const std::string& salt, const std::string& password, std::string& credential)
{
    if (salt.size() + password.size() > 64)
        return false;
    unsigned char block[64];
    std::memset(block, 0x01, sizeof block);
    std::memcpy(block, salt.data(), salt.size());
    std::memcpy(block + salt.size(), password.data(), password.size());
    CMD5 md5;
    md5.Update(block, 64);
    md5.Final();
    credential = salt + fileutil::ToUtf8(md5.GetHexDigest());
    return true;
}

// Reads router info, refuses when another device holds control, logs in with the credential, and
// takes control when the first number is 0.
bool CIPDialCCP::Authenticate()
{
    Log("Authenticating with device");
    CCPHeader header(ccp::kInfo);
    std::string text = "<Info><Router/><Interface name=\"all\" refresh=\"1\"/></Info>";
    if (!Transact(header, text))
        return false;
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    TiXmlHandle router = TiXmlHandle(&doc).FirstChildElement("Info").FirstChildElement("Router");
    TiXmlElement* saltElement = router.FirstChildElement("Salt").ToElement();
    TiXmlElement* hwElement = router.FirstChildElement("HWAddr").ToElement();
    TiXmlElement* firstElement = router.FirstChildElement("First").ToElement();
    // Three numbers of the int range, or the reply is refused.
    const auto numbers = devicenum::IntList(firstElement ? firstElement->GetText() : nullptr, 3);
    if (!saltElement || !hwElement || !numbers) {
        Log("Failed to get router info");
        return false;
    }
    const int first = (*numbers)[0];
    const std::string salt = saltElement->GetText() ? saltElement->GetText() : "";
    const std::string hwAddr = hwElement->GetText() ? hwElement->GetText() : "";
    std::string password = fileutil::ToUtf8(m_owner->Settings()->connection.ipdevpassword);
    // With no device password set, the last six characters of the hardware address serve as the
    // password; an address of six characters or fewer is used whole.
    if (password.empty())
        password = hwAddr.size() > 6 ? hwAddr.substr(hwAddr.size() - 6) : hwAddr;
    // 64-bit, so that no pair of numbers can overflow and turn the answer.
    if (first == 0 && std::int64_t{(*numbers)[1]} - std::int64_t{(*numbers)[2]} < kControlThreshold) {
        Log("Another device has control of the router");
        return false;
    }
    std::string credential;
    if (!MakeCredential(salt, password, credential)) {
        Log("Salt and device password are too long for the router's login");
        return false;
    }
    CCPHeader auth(ccp::kAuth);
    std::string request = "<Auth><Credentials>" + XmlEscape(credential) + "</Credentials></Auth>";
    // Any failed login exchange is reported as a wrong password unless the dial was cancelled.
    if (!Transact(auth, request)) {
        if (!IsCancelled())
            Log("Invalid password. Enter device password in connection settings.");
        return false;
    }
    // Control is taken only after a successful login, and only when the first number is 0.
    if (first == 0) {
        CCPHeader take(ccp::kTakeControl);
        std::string empty;
        if (!Transact(take, empty)) {
            if (!IsCancelled())
                Log("Failed to take control from another active connection");
            return false;
        }
    }
    return true;
}

// The chat pairs and the reply are not used. The dial chat dials through the router protocol, and
// every other mode disconnects.
bool CIPDialCCP::RunScript(const ChatPairs&, ChatMode mode, wxString*)
{
    return mode == CHAT_DIAL ? DialUp() : Disconnect();
}

// Logs the advice, then reboots the router only on the first report of a streak. fetch_add returns
// the count from before the increment, so 0 means this is the first report.
void CIPDialCCP::UnresponsiveModem()
{
    Log("ERROR: The satellite phone is unresponsive");
    Log("ERROR: Power cycle the phone and try again");
    Log("ERROR: If that fails then unplug/reattach the USB cable and try again");
    if (g_errorStreak.fetch_add(1) == 0) {
        Log("ERROR: Rebooting router to see if that fixes the issue. Wait 1 minute before trying again.");
        if (!Reboot() && !IsCancelled())
            Log("Reboot failed. Please reboot manually.");
    } else {
        Log("ERROR: If that fails then power cycle the router and try again");
    }
}

// Applies the firewall setting: 0 blocks all but mail and web, 1 sets the default rules, and 2
// leaves the router's rules alone. Any other value fails, and PrepareRouter then logs that the
// filters could not be updated.
bool CIPDialCCP::SetFirewall()
{
    const auto settings = m_owner->Settings();
    const int compression = settings->compression, port = settings->gateway.xport;
    const wxString &gateway = settings->gateway.gateway, &proxy = settings->proxy;
    switch (settings->firewall) {
    case 0: {
        wxString mailHost, proxyHost;
        {
            // The host names serve only the log line; this CInit exists just for these two
            // lookups.
            CInit init;
            mailHost = init.GetHost(gateway);
            proxyHost = init.GetLumoHost(proxy);
        }
        const int proxyPort = proxyports::ForCompression(static_cast<unsigned>(compression));
        if (proxyPort == -1)
            Log(wxString::Format("Blocking all traffic except email(%s:%d) and web(%s:80,443)", mailHost, port,
                                 proxyHost));
        else
            Log(wxString::Format("Blocking all traffic except email(%s:%d) and web(%s:%d)", mailHost, port, proxyHost,
                                 proxyPort));
        return SetFilters(true);
    }
    case 1: Log("Setting default firewall rules"); return SetFilters(false);
    case 2: Log("Using unmodified device filtering rules"); return true;
    default: return false;
    }
}

// Returns true only when the router reports no reboot is needed. Otherwise a reboot is ordered and
// the dial ends false, whether or not the router accepted the reboot.
bool CIPDialCCP::RebootIfNeeded()
{
    int reboot = 0, state = 0;
    if (!GetStatus(reboot, state)) {
        if (!IsCancelled())
            Log("Failed to get connection status");
        return false;
    }
    if (reboot == 0)
        return true;
    Log("Rebooting device. Please try again in 1 minute.");
    Log("Note that connection to WiFi hotspot will be lost which may require you to manually reconnect before "
        "attempting to dial.");
    if (!Reboot())
        Log("Reboot failed. Please reboot manually.");
    return false;
}

// The steps run in order: one status reading, the signal check, router preparation, then the
// connect order and the poll. Any step that fails ends the dial.
bool CIPDialCCP::DialUp()
{
    const WanState state = ReadWanState();
    if (state == WanState::NoReading)
        return false;
    if (state == WanState::ConnectingError) {
        UnresponsiveModem();
        return false;
    }
    // A link that is already up skips preparation and the connect order. It is still noted as
    // ordered, so a later hang-up knows a call may be up.
    if (state == WanState::Connected) {
        Log("Already connected. No need to redial.");
        devicecall::Ordered(); // the router reports a call
        return true;
    }
    int signal = -1;
    if (!CheckSignal(signal) || !PrepareRouter())
        return false;
    Log(wxString::Format("Current signal strength is %d%%", signal));
    Log("Dialing...");
    // The call is noted before the connect order goes out, so a hang-up treats it as possibly up
    // even when the order's reply never arrives.
    devicecall::Ordered();
    return OrderConnection() && WaitUntilConnected();
}

// The modem's signal: no reading is an unresponsive modem; a weak one ends
// the dial unless the settings say to ignore it. A dial ended from outside
// stops here and says nothing of the reading its end cut short (nor of a
// power cycle or a reboot): the owner says why it ended.
bool CIPDialCCP::CheckSignal(int& signal)
{
    if (!GetDiag(signal))
        signal = -1;
    if (IsCancelled())
        return false;
    if (signal == -1) {
        UnresponsiveModem();
        return false;
    }
    g_errorStreak = 0;
    const bool ignoreSignal = m_owner->Settings()->signal;
    // Example: a reading of 49 ends the dial and 50 lets it go on. With the ignore setting, any
    // reading from 0 upward goes on.
    if (!ignoreSignal && signal < 50) {
        Log(wxString::Format("Signal strength of %d%% is insufficient to sustain connection", signal));
        return false;
    }
    return true;
}

// Dial parameters and traffic filters onto the router, then the reboot it
// may ask for (which ends this dial).
bool CIPDialCCP::PrepareRouter()
{
    if (!SetDialParams()) {
        if (!IsCancelled())
            Log("Unable to update dial parameters");
        return false;
    }
    if (!SetFirewall()) {
        if (!IsCancelled())
            Log("Unable to update filters");
        return false;
    }
    return RebootIfNeeded();
}

bool CIPDialCCP::OrderConnection()
{
    CCPHeader connect(ccp::kConnect);
    std::string request = kInterfaceUSB1;
    if (!Transact(connect, request)) {
        ReportError(connect);
        return false;
    }
    return true;
}

// Polls until the router reports Connected. Idle readings before the first
// Connecting one are waited through; after one, the eleventh Idle in a row
// ends the dial, and so does any state beyond Connected.
bool CIPDialCCP::WaitUntilConnected()
{
    constexpr int kIdleReadingsToGiveUp = 11;
    int idle = 0;
    bool connecting = false;
    const auto start = std::chrono::steady_clock::now();
    // Example: 20 Idle readings followed by a Connecting reading reset the count to zero. After
    // that, Idle readings 1 to 10 are waited through and the 11th ends the dial. Every reading is
    // followed by a pause, the Connected one included, before cancellation is checked.
    for (;;) {
        const WanState state = ReadWanState();
        if (state == WanState::Connecting) {
            connecting = true;
            idle = 0;
        }
        if (state > WanState::Connected) {
            LogWanState(state);
            return false;
        }
        if (state == WanState::Idle && ++idle >= kIdleReadingsToGiveUp && connecting) {
            LogWanState(WanState::Idle);
            return false;
        }
        Sleep(GetDialerTiming().pollPauseMs);
        if (state == WanState::Connected) {
            if (IsCancelled())
                return false;
            Log("Connected");
            return true;
        }
        if (IsCancelled())
            return false;
        // Reached only while the state is still in progress. The deadline counts from before the
        // first reading, and the log names the last state seen.
        if (Expired(start)) {
            LogWanState(state);
            Log("Timed out waiting for the device");
            return false;
        }
    }
}

bool CIPDialCCP::Disconnect()
{
    Log("Disconnecting from device...");
    // A router that is already idle needs no order, so the hang-up succeeds without sending one.
    if (ReadWanState() == WanState::Idle)
        return true;
    CCPHeader disconnect(ccp::kDisconnect);
    std::string request = kInterfaceUSB1;
    if (!Transact(disconnect, request)) {
        ReportError(disconnect);
        return false;
    }
    // Connected and Disconnecting keep the wait going; Idle and Connecting
    // end it with success, an error state or no reading with failure.
    const auto start = std::chrono::steady_clock::now();
    // Example: readings of Connected, then Disconnecting, then Idle give two pauses of waiting and
    // then success. A cancel during the wait turns the result into false.
    for (;;) {
        const WanState state = ReadWanState();
        if (state >= WanState::ConnectingError) {
            LogWanState(state);
            return false;
        }
        Sleep(GetDialerTiming().pollPauseMs);
        if ((state == WanState::Connected || state == WanState::Disconnecting) && !IsCancelled()) {
            if (Expired(start)) {
                LogWanState(state);
                Log("Timed out waiting for the device");
                return false;
            }
            continue;
        }
        return !IsCancelled();
    }
}
