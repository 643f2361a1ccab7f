// The server link: everything that talks to the provider's gateway server,
// or raises the link that leads there, is a CIPGlue. It owns the socket,
// the cancel flag that the socket and the dialers poll, the last reply line
// of a login and its own handle on the application log "pelmo.log".
//
// Failures of reads and writes close the link (and hang up unless the
// network is to stay up) and are thrown as CBlockingSocketException.
#pragma once

#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <wx/string.h>

#include "transfer/blockingsocket.h"

class CRegistry;
class wxEvtHandler;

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
    // appends to it.
    CIPGlue(wxEvtHandler* eventSink, bool firstTransaction);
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

    // --- framing; without a timeout the transfer timeout applies
    int ReadLine(char* destination, int size);
    int ReadLine(char* destination, int size, int timeoutSeconds);
    // Reads a line (with its line feed) into `line`; the length.
    int ReadLine(std::string& line);
    int ReadLine(std::string& line, int timeoutSeconds);
    int ReadBytes(char* destination, int count);
    // The same; `delivered` holds the bytes that arrived also when it
    // throws.
    int ReadBytes(char* destination, int count, int& delivered);
    int Write(const std::string& text);
    int Write(const char* data, int length);
    // Closes the link (hanging up unless the network is to stay up), then
    // throws CBlockingSocketException with the text. Never returns.
    [[noreturn]] void AbortWithError(const std::string& text);
    [[noreturn]] void AbortWithError(const wxString& text);
    [[noreturn]] void RethrowSocketError(const CBlockingSocketException& caught);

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
    bool DialDevice();
    bool DialService();
    bool HangUp();
    bool HangUpDevice();
    bool HangUpService();
    // Closes the socket and hangs up unless the network is to stay up.
    void CloseLink();
    // Hangs up a remembered operating-system dial-up unless the network is
    // to stay up; forgets it in either case. Swallows hang-up failures.
    void HangUpIfDialled();

    // --- link state
    bool IsLinkUp();
    // Until the next network opening reloads the settings, closing a link
    // leaves the network up (in memory only).
    void MarkLinkKept();
    void Cancel() { m_cancel.store(true); }
    // Closing or destroying this link never hangs up.
    void KeepLink() { m_keepLink = true; }
    bool IsCancelled() const { return m_cancel.load(); }
    std::atomic<bool>* CancelFlag() { return &m_cancel; }
    const std::string& LastReply() const { return m_lastReply; }
    int TransferTimeout() const { return m_transferTimeout; }
    wxEvtHandler* EventSink() const { return m_eventSink; }
    CBlockingSocket& Socket() { return *m_socket; }
    const sockaddr_in& ServerAddress() const { return m_serverAddr; }

    // True when the connection type in use must be dialled.
    static bool NeedsDialling();
    // The number of heartbeat calls so far (process-wide).
    static int HeartbeatCount();

protected:
    // The login itself; the control port's one-shot override replaces the
    // account only when `allowOverride` is set (the held link's login).
    bool LoginAccount(const wxString& user, const wxString& password, int type, bool allowOverride);

    CRegistry* m_settings;
    std::string m_lastReply;
    std::atomic<bool> m_cancel{false};
    sockaddr_in m_serverAddr{};
    std::unique_ptr<CBlockingSocket> m_socket;
    // When set, closing this link never hangs up (the router's command link).
    bool m_keepLink = false;
    wxEvtHandler* m_eventSink;
    int m_logFd = -1;
    int m_transferTimeout;
};
