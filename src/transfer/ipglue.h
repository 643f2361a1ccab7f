// The server link: everything that talks to the provider's gateway server,
// or raises the link that leads there, is a CIPGlue. It owns the socket,
// the cancel flag that the socket and the dialers poll, the last reply line
// of a login and its own handle on the application log "pelmo.log".
//
// A link reads the settings from its own copy (TransferSettings): the one it
// was built with, replaced only where the link reloads the settings (every
// network opening and the reopening of the server connection) and by
// MarkLinkKept. The link and everything under it (its phases, its dialers)
// read that copy, never the settings object.
//
// Failures of reads and writes give the connection up (and hang up unless
// the network is to stay up) and are thrown as CBlockingSocketException. A
// connection given up ends at once: what its send queue still held never
// reaches the server, where it would land after the link had let go (and
// after the next connection's resume from the offset the server reported).
// Only a connection that ends in order (its exchanges finished) is closed
// in order, its last bytes still going out.
//
// Every exchange with the server has a deadline from what it announces: its
// bytes at the floor rate plus the transfer timeout (ExchangeDeadline). Each
// single wait has the transfer timeout as well, but only the deadline ends a
// peer that keeps every wait short by dripping its bytes. Beside the
// deadline, the low-speed rule gives an exchange up once less than the floor
// rate moved over a window (LowSpeedWatch), however much it announced.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <wx/string.h>

#include "base/fileutil.h"
#include "transfer/blockingsocket.h"
#include "transfer/transfersettings.h"

class CInit;
class DeviceDialer;
class wxEvtHandler;
namespace dialsunderway {
class Dial;
}

class CIPGlue {
public:
    // Version the login announces.
    static constexpr const char* kProgramVersion = "4.09";
    // Size of every reply-line buffer.
    static constexpr int kLineSize = 4096;
    // Seconds the logout waits for its reply.
    static constexpr int kLogoutTimeout = 10;

    // `eventSink` receives the transaction's progress events (may be null).
    // `firstTransaction` empties the application log; every other link
    // appends to it. Without `settings` the link takes its own copy of the
    // current settings. The transfer timeout is the copy's, once for good.
    CIPGlue(wxEvtHandler* eventSink, bool firstTransaction);
    CIPGlue(wxEvtHandler* eventSink, bool firstTransaction, const TransferSettings& settings);
    // Closes and hangs up unless the link is to stay open, releases what the
    // link holds of a dial-up and sends gateway signal 2. Never throws.
    virtual ~CIPGlue();
    CIPGlue(const CIPGlue&) = delete;
    CIPGlue& operator=(const CIPGlue&) = delete;

    // --- application log and pauses
    // One line "<source>[<descriptor>] HH:MM:SS <text>"; an empty source is
    // "CMail". Lines of all links go one at a time.
    void Log(const wxString& text, const wxString& source = wxString());
    void Sleep(int milliseconds);

    // --- framing; without a timeout the transfer timeout applies. A reply
    // line is an exchange of its own, of the longest line the socket reads
    // and of the sent bytes that have still to cross the link before it.
    int ReadLine(char* destination, int size);
    int ReadLine(char* destination, int size, int timeoutSeconds);
    // Reads a line (with its line feed) into `line`; the length.
    int ReadLine(std::string& line);
    int ReadLine(std::string& line, int timeoutSeconds);
    int ReadBytes(char* destination, int count);
    // Up to `count` bytes as the socket returns them; 0 when the peer
    // closed.
    int ReadSome(char* destination, int count);
    int Write(const std::string& text);
    int Write(const char* data, int length);
    // Gives the connection up: ends it at once (CloseLink with kGivenUp,
    // hanging up unless the network is to stay up), then throws
    // CBlockingSocketException with the text and the error number of the
    // system call that failed (0: none did). Never returns. Every failure of
    // the link ends here: a failed read or write (a timeout, the deadline,
    // the low-speed rule, a stop, a broken connection) and every step that
    // abandons the exchange.
    [[noreturn]] void AbortWithError(const std::string& text, int errorNumber = 0);
    [[noreturn]] void AbortWithError(const wxString& text);
    // The same with a failure of the socket: its text and number, or for a
    // passed deadline the exchange that took too long, in words.
    [[noreturn]] void RethrowSocketError(const CBlockingSocketException& caught);

    // While it lives, every read and write of the link ends by the deadline
    // of an exchange that announced `bytes`: the bytes at the link's floor
    // rate plus `timeoutSeconds` (the transfer timeout when not given).
    // Inside an exchange whose deadline comes sooner, that one holds. The
    // outermost exchange also runs the low-speed rule over everything that
    // moves inside it, nested exchanges included. `what` names the exchange
    // in the log ("the download of x.bz2").
    class ExchangeDeadline {
    public:
        ExchangeDeadline(CIPGlue& link, std::string what, std::int64_t bytes);
        ExchangeDeadline(CIPGlue& link, std::string what, std::int64_t bytes, int timeoutSeconds);
        ~ExchangeDeadline();
        ExchangeDeadline(const ExchangeDeadline&) = delete;
        ExchangeDeadline& operator=(const ExchangeDeadline&) = delete;

    private:
        struct Exchange {
            CBlockingSocket::Clock::time_point at;
            std::string what;
            std::int64_t bytes = 0;
            std::int64_t seconds = 0;
            int timeoutSeconds = 0;
        };
        friend class CIPGlue;
        CIPGlue& m_link;
        std::optional<Exchange> m_previous;
        // This exchange runs the link's low-speed watch.
        bool m_watches = false;
    };
    // Seconds an exchange of `bytes` may take at `floorBitsPerSecond`, plus
    // `timeoutSeconds`; at most kMaxDeadlineSeconds.
    static std::int64_t DeadlineSeconds(std::int64_t bytes, int floorBitsPerSecond, int timeoutSeconds);
    static constexpr std::int64_t kMaxDeadlineSeconds = 10ll * 366 * 24 * 3600;

    // --- commands
    // "login"; true when the first reply line holds no "ERROR". The line,
    // without its last character, is kept in m_lastReply.
    bool Login();
    bool Login(int type);
    bool Login(const wxString& user, const wxString& password);
    bool Login(const wxString& user, const wxString& password, int type);
    // "BYE"; any reply line will do.
    void Logout();
    // "hrtb" on the 1st, 11th, 21st... call of the process.
    void Heartbeat();

    // --- the network (opening, dialling, closing)
    // OpenNetwork, then OpenServerSocket when that returned true.
    void Connect();
    bool OpenNetwork();
    void OpenServerSocket();
    // Reloads the settings and opens a new server connection, never dialling.
    void ReopenServerSocket();
    bool Dial();
    // The dialer of the current connection type's device, ended by `cancel`, or none.
    std::unique_ptr<DeviceDialer> DeviceDialerFor(CInit& init, std::atomic<bool>* cancel);
    bool DialDevice();
    bool DialService();
    // Ends the call this link dialled with what it was dialled with (the
    // device call noted at its dial, or the dial-up), whatever the
    // connection table or the settings became since. A link that dialled
    // nothing ends every device call the process noted, each with what it
    // was dialled with, and the remembered dial-up; with neither, what the
    // settings name now.
    bool HangUp();
    // Ends every call the process has up or may have up, on a link made for
    // it, with what each was dialled with (a device reached anew where its
    // connection is gone): true when it was confirmed, with "disconnected";
    // else kHangUpNotConfirmed while a call is still in doubt, or
    // kNoCallToHangUp.
    // With `bound`, a device's hang-up gives up once that has passed.
    static bool HangUpWhatIsUp(std::string& reply, std::optional<std::chrono::milliseconds> bound = std::nullopt);
    // Ends every noted device call but `spared` (the one a held link ends
    // itself), on a link made for it: true when each was confirmed (or
    // there was none); else kHangUpNotConfirmed in `reply`.
    static bool HangUpEarlierCalls(std::uint64_t spared, std::string& reply);
    static constexpr const char* kHangUpNotConfirmed =
        "warning: the device did not confirm the hang-up, the link may still be up";
    static constexpr const char* kNoCallToHangUp = "no call to hang up";
    bool HangUpDevice();
    bool HangUpService();
    // What this link raised with its last dial.
    enum class Dialled { kNothing, kDevice, kService };
    Dialled WhatItDialled() const { return m_raised; }
    // The number of the device call this link's last dial noted (0: none).
    std::uint64_t DeviceCallNumber() const { return m_deviceCall; }
    // How a connection ends: in order after its exchanges finished (what
    // the send queue holds still goes out), or at once when the link gives
    // it up (the queue is dropped and the server sees a reset).
    enum class Ending { kFinished, kGivenUp };
    // Closes the socket and hangs up unless the network is to stay up.
    void CloseLink(Ending ending = Ending::kFinished);
    // Hangs up a remembered operating-system dial-up unless the network is
    // to stay up; forgets it in either case. Swallows hang-up failures.
    void HangUpIfDialled();

    // --- link state
    bool IsLinkUp();
    // Until the next network opening reloads the settings, closing a link
    // leaves the network up (in memory only: this link's copy and the
    // settings object, for the links built after it).
    void MarkLinkKept();
    void Cancel() { m_cancel.store(true); }
    // Closing or destroying this link never hangs up.
    void KeepLink() { m_keepLink = true; }
    // A device hang-up of this link that the device did not confirm leaves
    // the device connection open, to ask again on it; one that finds the
    // connection gone makes it again.
    void KeepDeviceAfterFailedHangup() { m_keepDeviceAfterFailedHangup.store(true); }
    bool KeepsDeviceAfterFailedHangup() const { return m_keepDeviceAfterFailedHangup.load(); }
    bool IsCancelled() const { return m_cancel.load(); }
    std::atomic<bool>* CancelFlag() { return &m_cancel; }
    const std::string& LastReply() const { return m_lastReply; }
    int TransferTimeout() const { return m_transferTimeout; }
    int FloorBitsPerSecond() const { return m_floorBitsPerSecond; }
    int LowSpeedWindowSeconds() const { return m_lowSpeedWindowSeconds; }
    wxEvtHandler* EventSink() const { return m_eventSink; }
    // The link's copy of the settings. Safe from any thread: a reload
    // replaces the copy, it never changes one that was handed out.
    std::shared_ptr<const TransferSettings> Settings() const;
    CBlockingSocket& Socket() { return *m_socket; }
    const sockaddr_in& ServerAddress() const { return m_serverAddr; }

    // True when the link's connection type must be dialled.
    bool NeedsDialling() const { return Settings()->NeedsDialling(); }
    // The number of heartbeat calls so far (process-wide).
    static int HeartbeatCount();

protected:
    // The login itself; the control port's one-shot override replaces the
    // account only when `allowOverride` is set (the held link's login).
    bool LoginAccount(const wxString& user, const wxString& password, int type, bool allowOverride);
    // Reloads the settings object from the settings file and takes a new
    // copy of it.
    void ReloadSettings();

    std::string m_lastReply;
    std::atomic<bool> m_cancel{false};
    sockaddr_in m_serverAddr{};
    std::unique_ptr<CBlockingSocket> m_socket;
    // When set, closing this link never hangs up (the router's command link).
    bool m_keepLink = false;
    // The call this link dialled was hung up (confirmed), or the link's
    // closing asked for its hang-up: closing it again (its destruction after
    // it was closed) asks nothing more of the device until the next dial.
    bool m_callEnded = false;
    Dialled m_raised = Dialled::kNothing;
    // The number of the device call this link's last dial noted (0: none).
    std::uint64_t m_deviceCall = 0;
    std::atomic<bool> m_keepDeviceAfterFailedHangup{false};
    // The noted call a hang-up of this link ends (0: what it dialled).
    std::uint64_t m_endsCall = 0;
    // How long a device hang-up of this link may take; none: its own bounds.
    std::optional<std::chrono::milliseconds> m_hangUpBound;
    wxEvtHandler* m_eventSink;
    fileutil::UniqueFd m_logFd; // the application log
    std::string m_logPath;      // its path
    int m_transferTimeout;
    int m_floorBitsPerSecond;
    int m_lowSpeedWindowSeconds;
    // The exchange whose deadline holds now, if any.
    std::optional<ExchangeDeadline::Exchange> m_exchange;
    // The exchange whose low-speed watch runs now, if any.
    std::optional<std::string> m_watched;

private:
    void ReplaceSettings(TransferSettings settings);
    // Hangs up the device call (or the dial-up), saying once when the end
    // of the program cut it short.
    bool HangUpCall(bool device);
    // Hangs up the noted call of `number` with what it was dialled with.
    bool HangUpNoted(std::uint64_t number);
    // Before a dial, under way as `underWay` from its start: a call in doubt
    // is asked once more to end.
    void SettleEarlierCall(const dialsunderway::Dial& underWay);

    mutable std::mutex m_settingsMutex; // guards the pointer, not the copy
    std::shared_ptr<const TransferSettings> m_settings;
};

// One line "<source> HH:MM:SS <text>" in the application log, written
// without a link: what is said of a transfer that no link was made for.
void AppendToAppLog(const wxString& text, const wxString& source);
