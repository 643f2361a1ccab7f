// One password request over a link and a thread of its own: a recovery
// ("rcpw": the server mails the password to the address of record) or a
// change ("chpw": the new password is also stored locally). Exactly one
// EVT_MAIL_DONE goes to the event sink once the link is closed, carrying
// MAIL_RESULT_OK or MAIL_RESULT_FAILED and the request's sequence number.
//
// The object owns its thread; the destructor cancels the request and joins
// within the join bound. The link and everything else the thread touches
// live in a request state the thread shares, so a request that outlasts
// the bound finishes on its own and posts nothing more.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <wx/string.h>

#include "base/ownedthread.h"

class wxEvtHandler;

class CIPPasswd {
public:
    enum Mode { MODE_CHANGE = 0, MODE_RECOVER = 1 };

    // Starts the request at once. `sink` null takes the application
    // context's event sink.
    CIPPasswd(wxEvtHandler* sink, int mode, const wxString& account, const wxString& oldPassword,
              const wxString& newPassword);
    ~CIPPasswd();
    CIPPasswd(const CIPPasswd&) = delete;
    CIPPasswd& operator=(const CIPPasswd&) = delete;

    // Ends the request: sets the cancel flag (a pending wait ends within a
    // slice) and hangs up a remembered dial-up. Returns 0.
    int Cancel();
    bool WaitDone(int timeoutMs);
    long Sequence() const;
    // True while the request's server connection is open.
    bool IsLinkOpen() const;
    // How long the destructor waits for a cancelled request to end.
    void SetJoinBound(std::chrono::milliseconds bound) { m_thread.SetJoinBound(bound); }

    // The request line, or "" when a field cannot travel in it (a blank,
    // CR, LF or NUL in the account or dealer code; a scrambled password
    // holding one of those or "@").
    static std::string RequestLine(int mode, const std::string& dealer, const std::string& account,
                                   const std::string& oldPassword, const std::string& newPassword);

private:
    class Request;
    std::shared_ptr<Request> m_request;
    OwnedThread m_thread;
};
