// The operating system's PPP dial-up under the server link: the
// credentials by connection type, the network-location switch, the
// cross-process device lock, the start of the dial-up service with the
// PPP user, password and remote number, and following its status until it
// is connected, failed, cancelled or out of time, logging every change.
// The started dial-up is remembered for the process, so any link can stop
// it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <wx/string.h>

#include "platform/locationswitch.h"
#include "platform/networkservice.h"
#include "transfer/dialservice.h"
#include "transfer/transfersettings.h"

class CMutex;

class COSDialService : public DialServiceBackend {
public:
    // Name of the cross-process device lock.
    static constexpr const char* kDeviceLockName = "SatMonPelmoWVexa";
    // The folder of the device lock's file: /tmp, one lock for the whole
    // computer. Test knob: a test run keeps its own lock in a folder of its
    // own ("" restores /tmp).
    static void SetDeviceLockFolder(const std::string& folder);
    static std::string DeviceLockFolder();
    // Seconds a dial may take beyond the connect timeout.
    static constexpr int kDialAllowance = 120;
    // Seconds a hang-up may take: the dial-up asked to end has that long to
    // end (pppd's own end, its link's terminate requests answered or not,
    // takes a few seconds).
    static constexpr int kHangUpLimit = 30;

    // What follows the PPP log for a link that dials; destroying it stops
    // and joins it.
    struct LinkFollower {
        virtual ~LinkFollower() = default;
    };

    struct Hooks {
        // The privileged helper tool: stopped after a dial, restarted after
        // a hang-up.
        std::function<void()> helperStop, helperRestart;
        // The pause after a hang-up (2 s).
        int settleMs = 2000;
        // Milliseconds between two status readings.
        int pollMs = 100;
        // How long a hang-up may take.
        int hangUpLimitMs = kHangUpLimit * 1000;
        // Starts following the PPP log for a link that dials. The follower
        // runs until that link is destroyed, through the dial, the time the
        // link is up and its hang-up.
        std::function<std::unique_ptr<LinkFollower>(CIPGlue&)> followLog;
    };

    COSDialService(NetworkService& service, LocationSwitch location, Hooks hooks);
    ~COSDialService() override;

    bool Dial(CIPGlue& link) override;
    bool HangUp() override;
    bool IsRemembered() override;
    void Forget() override;
    bool IsConnected() override;
    void LinkDestroyed(CIPGlue& link) override;
    std::string Holder() override;
    bool Adopt(const std::string& holder) override;

    // The default dial-up credentials of a connection type without a
    // profile: `user`, `password` and `remote` come in holding the
    // Connection values and an empty number. The own number and the
    // Gateway account come from `settings`; without them, from a copy of
    // the current settings.
    static void DialCredentials(const TransferSettings& settings, int type, wxString& user, wxString& password,
                                wxString& remote);
    static void DialCredentials(int type, wxString& user, wxString& password, wxString& remote);

private:
    // Why a dial failed: the text and the code of the thrown exception.
    struct Failure {
        std::string message;
        int code = 0;
    };
    enum class Start { Busy, AlreadyUp, Started, Failed };

    // The PPP user, password and remote number of the connection in use.
    static void Credentials(const TransferSettings& settings, wxString& user, wxString& password, wxString& remote);
    // Starts following the PPP log for the link, once per link.
    void FollowLog(CIPGlue& link);
    // Takes the cross-process device lock within `seconds`, or aborts the
    // link with "COM Device is busy".
    void LockDevice(CIPGlue& link, int seconds);
    // Remembers a dial-up that is up or coming up, or starts one.
    Start StartDialUp(const wxString& connection, const wxString& user, const wxString& password,
                      const wxString& remote, Failure& failure);
    // Follows the started dial-up, logging each change, until it is up,
    // ends, is cancelled or runs out of time; a dial-up that did not come up
    // is stopped.
    void FollowDial(CIPGlue& link, int connectTimeout, Failure& failure);
    void Release();

    NetworkService& m_service;
    LocationSwitch m_location;
    Hooks m_hooks;
    std::mutex m_stateMutex; // the remembered dial-up
    bool m_remembered = false;
    std::mutex m_lockMutex; // the device lock and who made it
    std::unique_ptr<CMutex> m_deviceLock;
    CIPGlue* m_lockOwner = nullptr;
    std::mutex m_followerMutex; // the PPP log followers of the links
    std::map<CIPGlue*, std::unique_ptr<LinkFollower>> m_followers;
};
