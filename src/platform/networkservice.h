// The operating system's PPP dial-up service, as the server link sees it:
// start with options, the service status, the PPP status, stop. On Linux
// the service is pppd (PppdService); tests use a scripted stand-in.
//
// Every call returns at once; the caller polls Status()/PppStatus() and
// bounds its own waits.
#pragma once

#include <string>

// Status of the service connection.
enum ServiceStatus {
    kServiceInvalid = -1,
    kServiceDisconnected = 0,
    kServiceConnecting = 1,
    kServiceConnected = 2,
    kServiceDisconnecting = 3,
};

// PPP status values (the phases of the PPP link).
enum PppStatus {
    kPppUnavailable = -1,
    kPppDisconnected = 0,
    kPppInitializing = 1,
    kPppConnectingLink = 2,
    kPppDialOnTraffic = 3,
    kPppNegotiatingLink = 4,
    kPppAuthenticating = 5,
    kPppWaitingForCallBack = 6,
    kPppNegotiatingNetwork = 7,
    kPppConnected = 8,
    kPppTerminating = 9,
    kPppDisconnectingLink = 10,
    kPppHoldingLinkOff = 11,
    kPppSuspended = 12,
    kPppWaitingForRedial = 13,
};

// The log names: "Disconnected", "Connecting", "Connection Connected"...;
// "Unknown" for any other value.
const char* ServiceStatusName(int status);
// "PPP Disconnected" ... "PPP Waiting For Redial"; "unknown" for any other
// value (-1 included).
const char* PppStatusName(int status);

// What a dial-up is started with. Empty texts are left out.
struct DialOptions {
    std::string connection; // the system's dial-up to use (the peers name)
    std::string user;
    std::string password; // never logged
    std::string remoteAddress;
};

class NetworkService {
public:
    virtual ~NetworkService() = default;
    // Starts the dial-up. False, with the reason in `error` (never holding
    // the password), when it could not be started.
    virtual bool Start(const DialOptions& options, std::string& error) = 0;
    // A ServiceStatus value.
    virtual int Status() = 0;
    // A PppStatus value; kPppUnavailable when there is none.
    virtual int PppStatus() = 0;
    // Asks the dial-up (or the dial still in progress) to end. False, with
    // the reason in `error`, when there is nothing to stop or it could not
    // be asked.
    virtual bool Stop(std::string& error) = 0;
    // What names the dial-up that runs now, so that a later run of the
    // program finds it again (nothing secret: a process and the name of its
    // options file); empty when none runs or the service cannot tell.
    virtual std::string Holder() { return {}; }
    // Takes the dial-up `holder` names as this service's own where it still
    // runs: true then.
    virtual bool Adopt(const std::string& holder) { return false; }
};
