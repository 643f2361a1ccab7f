/*
 * Talks to the hotspot terminal in SOAP requests over the device socket. BuildRequest wraps a body
 * in an envelope and POST headers, and Post writes it and gathers the lower-cased reply until the
 * envelope closes. GetStatus parses one status option into a map, and GetCallStatus folds the
 * active-call map into a CallState. DialUp, WaitUntilConnected and Disconnect poll that state with
 * the pause and deadline of the dialer timing. The credentials are read on first use and kept in
 * the object, so every request carries the same pair.
 */
#include "dialers/ipdialmaxwell.h"

#include <chrono>
#include <mutex>
#include <optional>

#include <tinyxml.h>

#include "base/fileutil.h"
#include "base/textutil.h"
#include "dialers/dialconstants.h"
#include "net/proxyports.h"
#include "settings/init.h"
#include "transfer/devicecall.h"

using textutil::XmlEscape;

namespace {

// Indexed by the number of a CallState, so its eleven names must keep the enum's order from
// Unknown (0) to Error (10); LogState checks the range before indexing.
const char* const kStateNames[] = {"Unknown",       "Idle",      "Voice",       "Data",       "Dialing", "Negotiating",
                                   "Authenticated", "Connected", "Terminating", "Terminated", "Error"};

// The terminal reports its signal in steps of 20 per cent.
constexpr int kMaxSignalLevel = 5;
// Level 3 gives 3 × 20 = 60 per cent, and the top level 5 gives 100.
constexpr int kPercentPerLevel = 20;

// The result element: the first child element four times from the document.
TiXmlElement* ResultElement(TiXmlDocument& doc)
{
    TiXmlElement* e = doc.FirstChildElement();
    // Each step goes one level deeper; a missing level gives null, which every caller takes as a
    // reply with no result.
    for (int i = 0; e && i < 3; ++i)
        e = e->FirstChildElement();
    return e;
}

// A null element and an element without text both give "", so map entries and LeadingInt never see
// a null pointer.
std::string TextOf(TiXmlElement* e)
{
    const char* t = e ? e->GetText() : nullptr;
    return t ? t : "";
}

bool Expired(std::chrono::steady_clock::time_point start)
{
    // The deadline is read from the dialer timing on each call, so a change to it applies to a
    // poll already running.
    return std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(GetDialerTiming().pollDeadlineMs);
}

// The "error" child of a result is 0: the request was carried out.
bool ResultOk(const std::string& reply)
{
    TiXmlDocument doc;
    doc.Parse(reply.c_str());
    TiXmlElement* result = ResultElement(doc);
    TiXmlElement* error = result ? result->FirstChildElement("error") : nullptr;
    // A missing result or a missing error child counts as failure, as does any error text whose
    // leading number is not 0.
    return error && textutil::LeadingInt(TextOf(error)) == 0;
}

} // namespace

// Used both as the xmlns:sdk of the envelope and as the prefix of the SOAPAction header.
std::string CIPDialMaxwell::SdkNamespace() { return std::string("http://") + dialconst::kHotspotSdkHost + "/sdk/"; }

std::string CIPDialMaxwell::BuildRequest(const std::string& action, const std::string& body)
{
    const std::string envelope = "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                                 "xmlns:sdk=\"" +
        SdkNamespace() + "\"><soapenv:Header/><soapenv:Body>" + body + "</soapenv:Body></soapenv:Envelope>";
    // Content-Length is the byte count of the envelope alone; for the action "getStatus" the
    // SOAPAction is the namespace followed by "getStatus".
    return "POST /sdk/sdk.php HTTP/1.1\r\n"
           "Host: 192.168.10.1\r\n"
           "Content-Language: en-US\r\n"
           "Content-Type: text/xml; charset=UTF-8\r\n"
           "SOAPAction: \"" +
        SdkNamespace() + action + "\"\r\nContent-Length: " + std::to_string(envelope.size()) +
        "\r\nConnection: Keep-Alive\r\nUser-Agent: Pelmo-HttpClient\r\n\r\n" + envelope;
}

void CIPDialMaxwell::EnsureCredentials()
{
    // An empty user name marks credentials not yet read, so later changes to the device password
    // are not picked up by this object.
    if (!m_userName.empty())
        return;
    m_password = fileutil::ToUtf8(m_owner->Settings()->connection.ipdevpassword);
    if (m_password.empty())
        m_password = dialconst::kHotspotFactoryPassword;
    m_userName = dialconst::kHotspotUser;
}

bool CIPDialMaxwell::Post(const std::string& action, std::string& text)
{
    // `text` is both ways: it carries the body in and the reply out.
    const std::string request = BuildRequest(action, text);
    if (!Write(request.data(), static_cast<int>(request.size())))
        return false;
    // Cleared only after the write succeeds, so a failed write returns with the body still in
    // `text`.
    text.clear();
    // The whole reply within one deadline; every byte read counts toward the
    // size limit, also white space that the flattening drops.
    const Clock::time_point deadline = ReplyDeadline();
    size_t received = 0;
    for (;;) {
        wxString chunk;
        size_t bytes = 0;
        if (!ReadReply(chunk, deadline, &bytes))
            return false;
        received += bytes;
        // Lower-casing is why the end tags, and later the element names and values such as "idle",
        // are matched in lower case.
        text += textutil::Lower(fileutil::ToUtf8(chunk));
        if (text.find("</soap-env:envelope>") != std::string::npos ||
            text.find("</soapenv:envelope>") != std::string::npos)
            break;
        // The end-tag test comes first, so a reply whose closing tag arrives in the chunk that
        // passes the limit is still accepted.
        if (received > kMaxReply) {
            Log("Device reply too large");
            return false;
        }
        // A cancel returns true with whatever arrived; the callers parse that partial text.
        if (IsCancelled())
            break;
    }
    const size_t xml = text.find("<?xml");
    // Drops the HTTP status line and headers; without an XML declaration the reply is empty yet
    // still a success, which GetStatus reads as no result.
    text = xml == std::string::npos ? std::string() : text.substr(xml);
    return true;
}

bool CIPDialMaxwell::GetStatus(const std::string& option, StatusMap& status)
{
    EnsureCredentials();
    std::string text = "<sdk:getStatus><userCredentials><userName>" + XmlEscape(m_userName) + "</userName><password>" +
        XmlEscape(m_password) + "</password></userCredentials><request><options><name>" + XmlEscape(option) +
        "</name><value></value><dataType></dataType></options></request></sdk:getStatus>";
    // Set before the request so GetCallStatus finds an "error" entry even when the post fails.
    status["error"] = "";
    if (!Post("getStatus", text))
        return false;
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    TiXmlElement* result = ResultElement(doc);
    if (!result)
        return true;
    for (TiXmlElement* item = result->FirstChildElement(); item; item = item->NextSiblingElement()) {
        const std::string name = item->ValueStr();
        if (name == "error") {
            status["error"] = TextOf(item);
            // A non-zero error stops the walk and returns false with the error message stored;
            // entries before it stay in the map.
            if (textutil::LeadingInt(status["error"]) != 0) {
                status["errormessage"] = TextOf(result->FirstChildElement("errormessage"));
                return false;
            }
        } else if (name == "status") {
            TiXmlElement* key = item->FirstChildElement("name");
            TiXmlElement* value = item->FirstChildElement("value");
            // A status item without a name or value ends the parse as a failure, keeping the
            // entries already stored.
            if (!key || !value)
                return false;
            status[textutil::Lower(TextOf(key))] = TextOf(value);
        }
    }
    return true;
}

int CIPDialMaxwell::GetCallStatus()
{
    StatusMap status;
    // The return value is ignored: only a positive error code forces Unknown, and a failed request
    // leaves every looked-up value empty, which also ends in Unknown.
    GetStatus("active call", status);
    if (textutil::LeadingInt(status["error"]) > 0)
        return static_cast<int>(CallState::Unknown);
    // Later checks override earlier ones: an internet status of 1..6 wins over the call type,
    // which wins over idle. Call type "data" with internet status 4 gives Data (3) + 4 = 7,
    // Connected; status 1 gives Dialing and 6 gives Terminated. Error is never produced here.
    CallState state = CallState::Unknown;
    if (status["call status"] == "idle")
        state = CallState::Idle;
    if (status["call type"] == "voice")
        state = CallState::Voice;
    if (status["call type"] == "data")
        state = CallState::Data;
    const int internet = textutil::LeadingInt(status["internet connection status"]);
    if (internet >= 1 && internet <= 6)
        state = static_cast<CallState>(static_cast<int>(CallState::Data) + internet);
    return static_cast<int>(state);
}

int CIPDialMaxwell::GetState() { return GetCallStatus(); }

int CIPDialMaxwell::GetSignal()
{
    StatusMap status;
    // -1 marks a failed reading, and DialUp takes it as below its threshold.
    if (!GetStatus("lbt", status))
        return -1;
    // A level outside the terminal's scale is no reading.
    const int level = textutil::LeadingInt(status["iridium signal strength"]);
    if (level < 0 || level > kMaxSignalLevel) {
        Log(wxString::Format("Signal level %d reported by the device is out of range", level));
        return -1;
    }
    return kPercentPerLevel * level;
}

bool CIPDialMaxwell::SetDialNumber()
{
    const auto settings = m_owner->Settings();
    const t_DUNInfo& dun = settings->connection;
    wxString refusal;
    const std::optional<wxString> dialled =
        DialledNumber(dun.dialoveride ? dun.phonenum : wxString(dialconst::kHotspotDefaultNumber),
                      "the Dial Override of the Connection settings", refusal);
    if (!dialled) {
        Log("ERROR: " + refusal);
        return false;
    }
    const std::string number = fileutil::ToUtf8(*dialled);
    // An empty number leaves the terminal's setting as it is and counts as success.
    if (number.empty())
        return true;
    EnsureCredentials();
    std::string text = "<sdk:setSettings><userCredentials><userName>" + XmlEscape(m_userName) +
        "</userName><password>" + XmlEscape(m_password) +
        "</password></userCredentials><setList><setRequests><tag>ND</tag><value>" + XmlEscape(number) +
        "</value></setRequests></setList></sdk:setSettings>";
    if (!Post("sdk:setSettings", text))
        return false;
    // Success needs the terminal's error code 0, not just a delivered reply.
    return ResultOk(text);
}

bool CIPDialMaxwell::SetState(Internet order)
{
    const auto settings = m_owner->Settings();
    const int compression = settings->compression, port = settings->gateway.xport;
    const wxString& gateway = settings->gateway.gateway;
    std::string host;
    {
        CInit init;
        host = fileutil::ToUtf8(init.GetHost(gateway));
    }
    // Direct means no proxy port for the compression setting: the exceptions then open web and DNS
    // ports and DNS forwarding is enabled; otherwise the three proxy ports are opened and
    // forwarding is disabled.
    const bool direct = proxyports::ForCompression(static_cast<unsigned>(compression)) == -1;
    // For host "h", port 9 and a direct connection the exceptions read
    // "h-9-all;all-80-all;all-443-all;all-53-all".
    const std::string exceptions = host + "-" + std::to_string(port) +
        (direct ? "-all;all-80-all;all-443-all;all-53-all" : "-all;all-3119-all;all-3120-all;all-3121-all");
    EnsureCredentials();
    std::string text = "<sdk:performTask><userCredentials><userName>" + XmlEscape(m_userName) +
        "</userName><password>" + XmlEscape(m_password) +
        "</password></userCredentials><taskList><requestList><taskID>2</taskID><options><name>set "
        "state</name><value>" +
        std::to_string(static_cast<int>(order)) +
        "</value><dataType>boolean</dataType></options><options>\n<name>Firewall allow all traffic</name>\n"
        "<value>false</value>\n<dataType>boolean</dataType>\n</options>\n<options>\n<name>Firewall "
        "exceptions</name>\n<value>" +
        XmlEscape(exceptions) +
        "</value>\n<dataType>string</dataType>\n</options>\n<options>\n<name>Enable DNS forwarding</name>\n<value>" +
        (direct ? "true" : "false") +
        "</value>\n<dataType>boolean</dataType>\n</options>\n</requestList></taskList></sdk:performTask>";
    if (!Post("performTask", text))
        return false;
    return ResultOk(text);
}

void CIPDialMaxwell::LogState(CallState state)
{
    if (state >= CallState::Unknown && state <= CallState::Error)
        Log(wxString::Format("WAN Status: %s", kStateNames[static_cast<int>(state)]));
}

bool CIPDialMaxwell::Authenticate()
{
    // Success needs a state reading other than Unknown after the socket connects.
    if (!WaitConnected(1000))
        return false;
    Log("Authenticating");
    return ReadState() != CallState::Unknown;
}

bool CIPDialMaxwell::RunScript(const ChatPairs&, ChatMode mode, wxString*)
{
    return mode == CHAT_DIAL ? DialUp() : Disconnect();
}

// A dial ended from outside stops between its requests, and says nothing
// of a request its end cut short: the owner says why it ended.
bool CIPDialMaxwell::DialUp()
{
    // An unreadable state ends the dial without a log line.
    const CallState state = ReadState();
    if (state == CallState::Unknown || IsCancelled())
        return false;
    if (state == CallState::Connected) {
        Log("Already connected. No need to redial.");
        // The order is recorded even when the call is already up and nothing is dialled.
        devicecall::Ordered(); // the terminal reports a call
        return true;
    }
    const int signal = GetSignal();
    if (IsCancelled())
        return false;
    const bool ignoreSignal = m_owner->Settings()->signal;
    // A failed signal reading (-1) also fails here unless the signal setting turns the check off.
    if (!ignoreSignal && signal < 50) {
        Log(wxString::Format("Signal strength of %d%% is insufficient to sustain connection", signal));
        return false;
    }
    if (!SetDialNumber()) {
        if (!IsCancelled())
            Log("Unable to update dial parameters");
        return false;
    }
    if (IsCancelled())
        return false;
    Log(wxString::Format("Current signal strength is %d%%", signal));
    Log("Dialing...");
    devicecall::Ordered();
    if (!SetState(Internet::Start)) {
        if (!IsCancelled())
            Log("Unable to start internet connection");
        return false;
    }
    if (!WaitUntilConnected() || IsCancelled())
        return false;
    Log("Connected");
    return true;
}

// Progress states are logged once each as they come; Idle readings before
// the first progress state are waited through, the eleventh Idle after one
// ends the dial, and so does every other state.
bool CIPDialMaxwell::WaitUntilConnected()
{
    // Dialing, then eleven Idle readings in a row gives up on the eleventh; Idle before any
    // progress state waits until the deadline.
    constexpr int kIdleReadingsToGiveUp = 11;
    std::optional<CallState> lastLogged;
    bool progress = false;
    int idle = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const CallState state = ReadState();
        // Dialing to Connected (4..7) count as progress and reset the Idle count; the pause runs
        // even on Connected, before the return.
        if (state >= CallState::Dialing && state <= CallState::Connected) {
            progress = true;
            idle = 0;
            if (state != lastLogged) {
                LogState(state);
                lastLogged = state;
            }
            Sleep(GetDialerTiming().pollPauseMs);
            if (state == CallState::Connected)
                return true;
        } else if (state == CallState::Idle) {
            if (progress && ++idle >= kIdleReadingsToGiveUp) {
                LogState(CallState::Idle);
                return false;
            }
            Sleep(GetDialerTiming().pollPauseMs);
        } else {
            if (!IsCancelled()) // a reading a cancel cut short says nothing
                LogState(state);
            return false;
        }
        if (IsCancelled())
            return false;
        if (Expired(start)) {
            LogState(state);
            Log("Timed out waiting for the device");
            return false;
        }
    }
}

bool CIPDialMaxwell::Disconnect()
{
    Log("Disconnecting from device...");
    CallState state = ReadState();
    // Only Idle skips the stop; Terminated at the start still sends one.
    if (state == CallState::Idle)
        return true;
    // A stop the terminal refuses leaves the call up: nothing to wait for.
    // Whether it ended all the same (the answer to the stop was lost, or the
    // call ended by itself) is asked before the stop is said to have failed.
    if (!SetState(Internet::Stop)) {
        state = ReadState();
        if (state == CallState::Idle || state == CallState::Terminated) {
            LogState(state);
            return true;
        }
        Log("Unable to stop internet connection");
        return false;
    }
    state = ReadState();
    const auto start = std::chrono::steady_clock::now();
    // Any state other than Connected or Terminating ends the poll at once and is judged below.
    while (state == CallState::Connected || state == CallState::Terminating) {
        Sleep(GetDialerTiming().pollPauseMs);
        if (IsCancelled())
            return false;
        if (Expired(start)) {
            LogState(state);
            Log("Timed out waiting for the device");
            return false;
        }
        state = ReadState();
    }
    // A reading that failed says nothing of the call: it is asked once more.
    if (state == CallState::Unknown && !IsCancelled())
        state = ReadState();
    LogState(state);
    // Only Idle or Terminated counts as hung up.
    return state == CallState::Idle || state == CallState::Terminated;
}
