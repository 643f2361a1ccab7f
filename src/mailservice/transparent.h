// The transparent send/receive trigger: a mail program that logs in to the
// local POP3 server or hands a mail to the local SMTP server starts a
// transfer, and its connection waits until the transfer is over.
#pragma once

#include <atomic>

class CTransparent {
public:
    // `stop`: when given and set, a wait in progress ends early (the local
    // servers pass the stop flag of their session).
    explicit CTransparent(const std::atomic<bool>* stop = nullptr) : m_stop(stop) {}
    virtual ~CTransparent() = default;

    // With "transread" set: a transfer, shown or silent as "transsilent" says.
    void Read();
    // With "transread" and "transwrite" set: the same.
    void Write();
    // Asks the main window to start a send/receive (and, unless silent, to
    // come to the front), then waits one second and as long after that as
    // the main window stays busy.
    void Transfer(bool silent);

private:
    // Sleeps `ms`, in short slices; false when a stop was requested.
    bool Sleep(int ms);
    const std::atomic<bool>* m_stop;
};
