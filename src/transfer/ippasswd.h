// One password request over a link and a thread of its own: a recovery
// ("rcpw": the server mails the password to the address of record) or a
// change ("chpw": the new password is also stored locally). Exactly one
// EVT_MAIL_DONE goes to the event sink once the link is closed, carrying
// MAIL_RESULT_OK or MAIL_RESULT_FAILED and the request's sequence number.
//
// The object owns its thread; the destructor joins it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "transfer/ipglue.h"

class CIPPasswd : public CIPGlue {
public:
    enum Mode { MODE_CHANGE = 0, MODE_RECOVER = 1 };

    // Starts the request at once. `sink` null takes the application
    // context's event sink.
    CIPPasswd(wxEvtHandler* sink, int mode, const wxString& account, const wxString& oldPassword,
              const wxString& newPassword);
    ~CIPPasswd() override;

    // Ends the request: sets the cancel flag (a pending wait ends within a
    // slice) and hangs up a remembered dial-up. Returns 0.
    int Cancel();
    bool WaitDone(int timeoutMs);
    long Sequence() const { return m_sequence; }

    // The request line, or "" when a field cannot travel in it (a blank,
    // CR, LF or NUL in the account or dealer code; a scrambled password
    // holding one of those or "@").
    static std::string RequestLine(int mode, const std::string& dealer, const std::string& account,
                                   const std::string& oldPassword, const std::string& newPassword);

private:
    void Entry();
    int Run();

    int m_mode;
    wxEvtHandler* m_sink;
    wxString m_account, m_oldPassword, m_newPassword, m_dealer;
    long m_sequence;
    bool m_done = false;
    std::mutex m_doneMutex;
    std::condition_variable m_doneCv;
    std::thread m_thread;
};
