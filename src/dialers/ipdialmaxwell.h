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
    explicit CIPDialMaxwell(CIPDialOwner* owner) : CIPDialBase(owner) {}

    // Mode CHAT_DIAL dials, every other mode hangs up; the script is unused.
    bool RunScript(const wxString& script, ChatMode mode, wxString* reply = nullptr) override;
    bool Authenticate() override;

    using StatusMap = std::map<std::string, std::string>;

    void EnsureCredentials();
    // One request under the SOAP action; on success `text` holds the reply
    // from its "<?xml" on, in lower case.
    bool Post(const std::string& action, std::string& text);
    bool GetStatus(const std::string& option, StatusMap& status);
    int GetState();
    int GetCallStatus();
    int GetSignal();
    bool SetDialNumber();
    bool SetState(int on);
    void LogState(int state);

    bool DialUp();
    bool Disconnect();

    // The request bytes of one POST (envelope, headers), for a body and action.
    static std::string BuildRequest(const std::string& action, const std::string& body);
    // The SDK namespace of the terminal's requests.
    static std::string SdkNamespace();

    // Largest reply accepted (real ones are a few kilobytes).
    static constexpr size_t kMaxReply = 1024 * 1024;

private:
    std::string m_password;
    std::string m_userName;
};
