/*
 * Keeps received bytes in one buffer with a read position: Fill drops the consumed bytes and
 * appends one receive, ReadLine cuts lines at each line feed, and ReadRaw and Unread hand out or
 * give back the unread rest.
 */
#include "net/linereader.h"

#include <cerrno>
#include <cstring>

namespace {
constexpr int kReceiveSize = 16384;
}

CLineReader::CLineReader(int sock, size_t maxLine, const CSocketWait& wait)
    : m_sock(sock), m_maxLine(maxLine), m_wait(wait)
{}

CLineReader::Result CLineReader::Fill()
{
    if (m_pos > 0) {
        m_buffer.erase(0, m_pos);
        m_pos = 0;
    }
    const size_t old = m_buffer.size();
    m_buffer.resize(old + kReceiveSize + 1);
    int size = kReceiveSize;
    const int rc = recvTCP(m_sock, m_buffer.data() + old, &size, m_wait);
    // The buffer grew by one receive; here it is cut to the bytes that arrived, or back to its old
    // size when the receive failed.
    m_buffer.resize(old + static_cast<size_t>(rc == 0 ? size : 0));
    if (rc == 0)
        return kLine;
    m_lastError = rc;
    if (rc == ETIMEDOUT)
        return kTimeout;
    if (rc == ECANCELED)
        return kStopped;
    return kClosed;
}

CLineReader::Result CLineReader::ReadLine(std::string& line)
{
    line.clear();
    bool skipping = false;
    for (;;) {
        const char* begin = m_buffer.data() + m_pos;
        const size_t avail = m_buffer.size() - m_pos;
        const void* lf = avail ? std::memchr(begin, '\n', avail) : nullptr;
        if (lf) {
            const size_t len = static_cast<const char*>(lf) - begin + 1;
            if (!skipping && len <= m_maxLine)
                line.assign(begin, len);
            m_pos += len;
            // A line over maxLine, or the end of one being skipped, is consumed and leaves `line`
            // empty; with maxLine 10, a 12-byte line gives kTooLong.
            return skipping || len > m_maxLine ? kTooLong : kLine;
        }
        if (skipping || avail > m_maxLine) {
            // Over the limit without a line end: drop what we have and go on
            // dropping until the line feed.
            skipping = true;
            m_buffer.clear();
            m_pos = 0;
        }
        const Result r = Fill();
        if (r != kLine)
            return r;
    }
}

CLineReader::Result CLineReader::ReadRaw(std::string& bytes)
{
    if (m_pos >= m_buffer.size()) {
        const Result r = Fill();
        if (r != kLine)
            return r;
    }
    // Everything past the read position goes out and the buffer empties, so Unread inserts at
    // position zero.
    bytes.assign(m_buffer, m_pos, std::string::npos);
    m_buffer.clear();
    m_pos = 0;
    return kLine;
}

void CLineReader::Unread(std::string_view bytes) { m_buffer.insert(m_pos, bytes.data(), bytes.size()); }
