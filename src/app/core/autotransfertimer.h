// Automatic transfers and their pause, without a window. While
// `Tracking`/`AutomaticUpdates` is on, the update timer ticks every
// `Tracking`/`UpdateInterval` minutes and asks for a send/receive, unless
// automatic transfers are paused (`Tracking`/`PauseAutomaticUpdates`, saved
// at once, so a pause outlives the run).
//
// The pause: the Pause tool starts it. With `PauseKeepAlive` or
// `PauseTerminate` set, the pause timer ticks every `PauseKeepAliaveInterval`
// seconds; each tick sends the keep-alive signal when `PauseKeepAlive` is
// set, and the tick that brings the ticked time to `PauseTerminateInterval`
// ends the pause (and still signals). With neither set, or with a pause
// stored by an earlier run, only a started transfer ends it.
//
// The window shows the Pause tool and sends the signal; everything runs on
// the GUI thread.
#pragma once

#include <memory>

#include "app/core/apptimer.h"

// What the window does for the automatic transfers.
class CAutoTransferListener {
public:
    virtual ~CAutoTransferListener() = default;
    // An update tick outside a pause: start a send/receive (unless one runs).
    virtual void OnTransferDue() = 0;
    // A pause began or ended by itself: the Pause tool follows.
    virtual void OnPauseChanged() = 0;
    // A pause tick with `PauseKeepAlive` set: the keep-alive gateway signal.
    virtual void OnKeepAliveDue() = 0;
};

class CAutoTransferTimer {
public:
    // On toolkit timers.
    explicit CAutoTransferTimer(CAutoTransferListener& listener);
    // On the given timers, started repeating; their owner calls
    // OnUpdateTick and OnPauseTick.
    CAutoTransferTimer(CAutoTransferListener& listener, std::unique_ptr<CAppTimer> updateTimer,
                       std::unique_ptr<CAppTimer> pauseTimer);
    ~CAutoTransferTimer();
    CAutoTransferTimer(const CAutoTransferTimer&) = delete;
    CAutoTransferTimer& operator=(const CAutoTransferTimer&) = delete;

    // Length of one update-interval unit in milliseconds (a minute; tests
    // shorten it).
    void SetUnitMs(int ms) { m_unitMs = ms; }

    // Stops the update timer, then starts it anew when automatic updates
    // are on (at start-up and after the settings are saved).
    void Start();
    // Stops both timers (shutdown); a pause in force stays stored.
    void Stop();
    bool IsRunning() const;
    bool IsPauseTimerRunning() const;

    // The Pause tool: pauses, starts the pause timer when a key asks for it
    // and logs what happens next.
    void Pause();
    // A transfer is starting: a pause in force ends, its timer too. The
    // Pause tool follows at its next update.
    void EndPause();

    void OnUpdateTick();
    void OnPauseTick();

private:
    void SetPaused(bool paused);

    CAutoTransferListener& m_listener;
    std::unique_ptr<CAppTimer> m_updateTimer;
    std::unique_ptr<CAppTimer> m_pauseTimer;
    int m_unitMs = 60000;
    int m_pauseTicks = 0;
    int m_pausePeriodSeconds = 0; // of the running pause timer
};
