// The satellite Wi-Fi hotspot terminal: SOAP 1.1 requests in HTTP/1.1 POST
// requests over the device socket. Dialling checks the WAN state and the
// signal, sets the number the terminal dials, starts its internet
// connection with the firewall exceptions and polls until it is connected;
// hanging up stops the connection and polls until it has ended.
#pragma once

#include <map>
#include <string>

#include "dialers/ipdialbase.h"

class CIPDialMaxwell : public CIPDialBase {
public:
    // The terminal's state as GetCallStatus derives it from the active call
    // and its internet connection status (1..6 give Dialing..Terminated).
    enum class CallState : int {
        Unknown = 0, // no reading, or the terminal reported an error
        Idle = 1,
        Voice = 2,
        Data = 3,
        Dialing = 4,
        Negotiating = 5,
        Authenticated = 6,
        Connected = 7,
        Terminating = 8,
        Terminated = 9,
        Error = 10,
    };

    // The "set state" value of the start/stop task: what becomes of the
    // terminal's internet connection.
    enum class Internet : int {
        Stop = 0,
        Start = 1,
    };

    explicit CIPDialMaxwell(CIPDialOwner* owner) : CIPDialBase(owner) {}

    // Mode CHAT_DIAL dials, every other mode hangs up; the script is unused.
    using CIPDialBase::RunScript;
    bool RunScript(const ChatPairs& pairs, ChatMode mode, wxString* reply = nullptr) override;
    bool Authenticate() override;

    using StatusMap = std::map<std::string, std::string>;

    void EnsureCredentials();
    // One request under the SOAP action; on success `text` holds the reply
    // from its "<?xml" on, in lower case.
    bool Post(const std::string& action, std::string& text);
    bool GetStatus(const std::string& option, StatusMap& status);
    // The state as its number (CallState).
    int GetState();
    int GetCallStatus();
    int GetSignal();
    bool SetDialNumber();
    bool SetState(Internet order);
    // "WAN Status: <name>" of the state.
    void LogState(CallState state);

    bool DialUp();
    bool Disconnect();

    // The request bytes of one POST (envelope, headers), for a body and action.
    static std::string BuildRequest(const std::string& action, const std::string& body);
    // The SDK namespace of the terminal's requests.
    static std::string SdkNamespace();

    // Largest reply accepted (real ones are a few kilobytes).
    static constexpr size_t kMaxReply = 1024 * 1024;

private:
    CallState ReadState() { return static_cast<CallState>(GetState()); }
    // The poll of DialUp after the start task, until the terminal reports
    // Connected.
    bool WaitUntilConnected();

    std::string m_password;
    std::string m_userName;
};
