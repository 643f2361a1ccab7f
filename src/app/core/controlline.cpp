/*
 * Turns raw client reads into command lines, and each line into its reply. ControlLineBuffer
 * collects reads until one ends in CR or LF. ProcessControlLine then tests every word in turn
 * against the lower-cased line, calling the actions each word needs, and a later word overwrites
 * an earlier word's reply. ParseControlLogin reads the login words with their case kept.
 */
#include "app/core/controlline.h"

#include <cctype>

#include "base/textutil.h"

namespace {

constexpr const char* kVersion = "4.09";
constexpr size_t kLoginWordMax = 99;

bool Contains(const std::string& lower, const char* word) { return lower.find(word) != std::string::npos; }

// "logger" on its own: an occurrence that is the tail of "stoplogger" does
// not count.
bool HasLogger(const std::string& lower)
{
    // Each occurrence is checked: "stoplogger" alone yields false, while "stoplogger logger"
    // yields true from its second occurrence; an occurrence within the first four characters
    // cannot follow "stop".
    for (size_t at = lower.find("logger"); at != std::string::npos; at = lower.find("logger", at + 1))
        if (at < 4 || lower.compare(at - 4, 4, "stop") != 0)
            return true;
    return false;
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string NextWord(const std::string& line, size_t& at)
{
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    const size_t start = at;
    while (at < line.size() && !IsBlank(line[at]) && line[at] != '\0')
        ++at;
    return line.substr(start, at - start);
}

} // namespace

bool ParseControlLogin(const std::string& line, std::string& user, std::string& password)
{
    // The prefix is checked without case, and the words are read from offset 5 on the original
    // line, so they keep their case.
    if (textutil::Lower(line.substr(0, 5)) != "login")
        return false;
    size_t at = 5;
    std::string u = NextWord(line, at);
    std::string p = NextWord(line, at);
    if (u.empty() || p.empty() || u.size() > kLoginWordMax || p.size() > kLoginWordMax)
        return false;
    user = u;
    password = p;
    return true;
}

std::string ProcessControlLine(const std::string& line, ControlActions& actions)
{
    const std::string lower = textutil::Lower(line);
    std::string reply = "invalid";

    if (Contains(lower, "settings")) {
        actions.ShowSettings();
        reply = "OK";
    }
    if (Contains(lower, "version"))
        reply = std::string(kVersion) + "\r\nOK";
    // The reply is OK even when the login words are malformed; no override is set then.
    if (Contains(lower, "login")) {
        std::string user, password;
        if (ParseControlLogin(line, user, password))
            actions.SetLoginOverride(user, password);
        reply = "OK";
    }
    if (HasLogger(lower)) {
        actions.StartLogger();
        reply = "OK";
    }
    if (Contains(lower, "dialup")) {
        std::string text;
        const bool ok = actions.DialUp(text);
        // Whatever the dial's outcome, this client's log stream stops and the login override is
        // cleared.
        actions.StopLogger();
        actions.ClearLoginOverride();
        if (ok)
            reply = "connected " + std::to_string(actions.TransferTimeout()) + " " +
                std::to_string(actions.ConnectionType());
        else
            reply = text + "\r\nerror";
    }
    if (Contains(lower, "stoplogger")) {
        actions.StopLogger();
        reply = "OK";
    }
    if (Contains(lower, "hangup")) {
        actions.StopLogger();
        if (actions.IsDialing()) {
            reply = "dialing in progress can't disconnect. try again later\r\nwarning";
        } else {
            std::string text;
            actions.HangUp(text);
            reply = text;
        }
    }
    if (Contains(lower, "status"))
        reply = actions.IsNetworkUp() ? "network up" : "network down";
    return reply + "\r\n";
}

ControlLineBuffer::Result ControlLineBuffer::Add(const char* data, size_t size, std::string& line)
{
    // Bytes beyond the free room are dropped.
    if (size > Free())
        size = Free();
    m_text.append(data, size);
    if (size > 0 && (data[size - 1] == '\n' || data[size - 1] == '\r')) {
        // The text up to its first zero byte is the line.
        line = m_text.substr(0, m_text.find('\0'));
        m_text.clear();
        return kLine;
    }
    // Example: a 255-byte read with no line end fills the buffer, which is emptied and reported as
    // overflow.
    if (m_text.size() >= kTextSize) {
        m_text.clear();
        return kOverflow;
    }
    return kPending;
}
