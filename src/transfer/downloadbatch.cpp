#include "transfer/downloadbatch.h"

#include <wx/stream.h>

#include "transfer/transferlimits.h"

namespace downloadbatch {

namespace {

// Buffered bytes of a stream; -1 at its end or on a failure.
class ByteReader {
public:
    explicit ByteReader(wxInputStream& in) : m_in(in) {}

    int Get()
    {
        if (m_pos == m_have && !Fill())
            return -1;
        return static_cast<unsigned char>(m_buffer[m_pos++]);
    }
    // Gives back the byte just read.
    void Unget() { --m_pos; }
    bool Failed() const { return m_failed; }

private:
    bool Fill()
    {
        if (m_ended)
            return false;
        m_in.Read(m_buffer, sizeof m_buffer);
        m_have = m_in.LastRead();
        m_pos = 0;
        if (m_have == 0) {
            m_ended = true;
            const wxStreamError e = m_in.GetLastError();
            m_failed = e != wxSTREAM_NO_ERROR && e != wxSTREAM_EOF;
            return false;
        }
        return true;
    }

    wxInputStream& m_in;
    char m_buffer[16384];
    size_t m_have = 0, m_pos = 0;
    bool m_ended = false, m_failed = false;
};

} // namespace

IndexError ReadIndex(wxInputStream& in, Index& index)
{
    using namespace transferlimits;
    index = Index();
    ByteReader reader(in);
    std::string line;
    for (;;) {
        line.clear();
        int c;
        while ((c = reader.Get()) != -1 && c != '\n' && c != '\r') {
            if (line.size() >= kMaxIndexLineBytes)
                return IndexError::kLineTooLong;
            line.push_back(static_cast<char>(c));
        }
        if (reader.Failed())
            return IndexError::kUnreadable;
        index.indexBytes += static_cast<int64_t>(line.size()) + (c == -1 ? 0 : 1);
        if (c == '\r') {
            const int next = reader.Get();
            if (next == '\n')
                ++index.indexBytes;
            else if (next != -1)
                reader.Unget();
            if (reader.Failed())
                return IndexError::kUnreadable;
        }
        if (static_cast<uint64_t>(index.indexBytes) > kMaxIndexBytes)
            return IndexError::kIndexTooLarge;

        const size_t nameStart = line.find_first_not_of(' ');
        if (nameStart == std::string::npos)
            return IndexError::kNone; // the line that ends the index
        const size_t nameEnd = std::min(line.find(' ', nameStart), line.size());
        const size_t sizeStart = line.find_first_not_of(' ', nameEnd);
        if (sizeStart == std::string::npos)
            return IndexError::kBadSize;
        const size_t sizeEnd = std::min(line.find(' ', sizeStart), line.size());
        uint64_t size = 0;
        for (size_t i = sizeStart; i < sizeEnd; ++i) {
            const char d = line[i];
            if (d < '0' || d > '9')
                return IndexError::kBadSize;
            size = size * 10 + static_cast<uint64_t>(d - '0');
            if (size > kMaxMessageBytes)
                return IndexError::kMessageTooLarge;
        }
        if (index.entries.size() >= kMaxBatchMessages)
            return IndexError::kTooManyEntries;
        index.entries.push_back({line.substr(nameStart, nameEnd - nameStart), static_cast<int64_t>(size)});
        index.declared += static_cast<int64_t>(size);
        if (c == -1)
            return IndexError::kNone; // the file ends with the index
    }
}

const char* Describe(IndexError error)
{
    switch (error) {
    case IndexError::kNone: return "no error";
    case IndexError::kUnreadable: return "it does not decompress";
    case IndexError::kLineTooLong: return "an index line is too long";
    case IndexError::kBadSize: return "an index line has no size";
    case IndexError::kMessageTooLarge: return "a message is larger than any the transfer accepts";
    case IndexError::kTooManyEntries: return "its index lists too many messages";
    case IndexError::kIndexTooLarge: return "its index is too large";
    }
    return "unknown error";
}

} // namespace downloadbatch
