// Reads a connection as a byte stream and hands out whole lines: a command
// split over several packets is put together, several commands in one
// packet are taken one by one, and a line longer than the limit is
// reported (and skipped up to its line feed) instead of being kept.
#pragma once

#include <string>

#include "net/sockets.h"

class CLineReader {
public:
    enum Result {
        kLine,    // a whole line, its line feed included
        kTooLong, // a line over the limit; it has been skipped
        kClosed,  // the peer closed the connection, or a receive failed
        kTimeout, // nothing arrived within the idle time-out
        kStopped, // the owner asked the session to end
    };

    // `maxLine`: the longest line accepted, line end included.
    CLineReader(int sock, size_t maxLine, const CSocketWait& wait);

    Result ReadLine(std::string& line);

    // The bytes already received but not handed out yet, followed by at
    // most one more receive when there are none. They count as consumed.
    Result ReadRaw(std::string& bytes);
    // Gives back the tail of what ReadRaw handed out: it is read again next.
    void Unread(std::string_view bytes);

    // The code of the last failed receive (recvTCP's result).
    int LastError() const { return m_lastError; }

private:
    Result Fill();

    int m_sock;
    size_t m_maxLine;
    CSocketWait m_wait;
    std::string m_buffer;
    size_t m_pos = 0;
    int m_lastError = 0;
};
