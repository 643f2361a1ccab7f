// The control port's line protocol, without sockets or windows: the framing
// of a client's input into command lines, and the words that turn one line
// into its reply. Unlike the mail protocols' command tables, a word is found
// anywhere in the lower-cased line ("xstatusx" is "status"), and every word
// found runs, in a fixed order: the programs that use the port rely on it.
// The control server feeds it; tests drive it with a fake set of actions.
#pragma once

#include <string>

// What the words of a command line do. The control server implements it
// on the held link, the log streamer and the settings; tests fake it.
class ControlActions {
public:
    virtual ~ControlActions() = default;
    // Show and raise the window and open the settings.
    virtual void ShowSettings() = 0;
    // Keep `user`/`password` for the next held-link login.
    virtual void SetLoginOverride(const std::string& user, const std::string& password) = 0;
    virtual void ClearLoginOverride() = 0;
    // Start streaming the log to this client; a running stream stays.
    virtual void StartLogger() = 0;
    // Stop this client's log stream, when it has one, and wait for its end.
    virtual void StopLogger() = 0;
    // Dial and log in, holding the link; false with the reason in `reply`.
    virtual bool DialUp(std::string& reply) = 0;
    // True while a dial of any client is running.
    virtual bool IsDialing() = 0;
    // Say goodbye and drop the held link; the text to send back in `reply`.
    virtual bool HangUp(std::string& reply) = 0;
    virtual bool IsNetworkUp() = 0;
    virtual int TransferTimeout() = 0;
    virtual int ConnectionType() = 0;
};

// Runs the words found anywhere in `line` (case ignored) in this order:
// settings, version, login, logger, dialup, stoplogger, hangup, status; and
// returns the reply of the last one that sets one, with "\r\n" appended;
// "invalid\r\n" when no word is found.
std::string ProcessControlLine(const std::string& line, ControlActions& actions);

// Reads the login words "login <user> <password>" at the start of `line`,
// keeping their case; false (nothing set) unless both are there, each at
// most 99 characters long.
bool ParseControlLogin(const std::string& line, std::string& user, std::string& password);

// The line buffer of one client: 255 bytes of text. A read that ends in CR
// or LF completes the line, whatever came before it in the same read.
class ControlLineBuffer {
public:
    static constexpr size_t kTextSize = 255;

    enum Result {
        kPending,  // wait for more input
        kLine,     // `line` holds a command line
        kOverflow, // 255 bytes without a line end: the buffer was emptied
    };

    // The number of bytes the next read may bring (at least 1).
    size_t Free() const { return kTextSize - m_text.size(); }
    // Adds one read's bytes (at most Free()).
    Result Add(const char* data, size_t size, std::string& line);

private:
    std::string m_text;
};
