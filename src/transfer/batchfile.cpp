/*
 * Reads and writes the header lines of transfer batches. Reader drives the private Bytes buffer
 * over a wxInputStream: ReadLine bounds each line and counts the bytes consumed into the offset,
 * Next splits it with ParseLine and counts records, and Skip and Read pass over or hand on a
 * record's bytes while keeping that offset. ReadDownloadIndex runs Next until the index ends.
 * Writer is used as Create, then AddFile or AddBytes per record, then Finish; AddFile cuts a
 * record it could not copy whole out again by truncating back to where it began.
 */
#include "transfer/batchfile.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <wx/stream.h>

#include "base/fileutil.h"
#include "transfer/openbelow.h"

namespace batchfile {

// Buffered bytes of a stream; -1 at its end or on a failure.
class Reader::Bytes {
public:
    // Only a reference to the stream is kept, so the stream must outlive this buffer and the
    // Reader holding it.
    explicit Bytes(wxInputStream& in) : m_in(in) {}

    int Get()
    {
        // Bytes come back as 0..255 so that -1 can only mean end or failure.
        if (m_pos == m_have && !Fill())
            return -1;
        return static_cast<unsigned char>(m_buffer[m_pos++]);
    }
    // Gives back the byte just read.
    void Unget() { --m_pos; }
    // True only for a stream error; a plain end of stream is not a failure.
    bool Failed() const { return m_failed; }

    // Buffered bytes are used up first: with 100 buffered, skipping 300 moves past those 100, then
    // seeks 200 on a seekable stream or reads through them otherwise.
    bool Skip(int64_t bytes)
    {
        const size_t buffered = static_cast<size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(m_have - m_pos)));
        m_pos += buffered;
        bytes -= static_cast<int64_t>(buffered);
        if (bytes == 0)
            return true;
        if (m_in.IsSeekable())
            return m_in.SeekI(static_cast<wxFileOffset>(bytes), wxFromCurrent) != wxInvalidOffset;
        while (bytes > 0) {
            if (!Fill())
                return false;
            // Only the bytes still owed are consumed, so the rest of the last fill stays buffered:
            // skipping 20000 from an empty buffer takes all 16384 bytes of the first fill and 3616
            // of the second.
            m_pos = static_cast<size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(m_have)));
            bytes -= static_cast<int64_t>(m_pos);
        }
        return true;
    }

    // Hands `bytes` bytes to `take`, the buffered ones first; false when
    // the stream ends first.
    bool Pass(int64_t bytes, const std::function<void(std::string_view)>& take)
    {
        while (bytes > 0) {
            // Each view points into m_buffer and holds only until the next fill, so `take` must
            // copy what it keeps.
            if (m_pos == m_have && !Fill())
                return false;
            const size_t n = static_cast<size_t>(std::min<int64_t>(bytes, static_cast<int64_t>(m_have - m_pos)));
            take(std::string_view(m_buffer + m_pos, n));
            m_pos += n;
            bytes -= static_cast<int64_t>(n);
        }
        return true;
    }

private:
    // After the first empty read the stream is never read again, so later calls keep returning end
    // without touching it.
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

std::string RecordLine(const std::string& name, int64_t size, const std::string& rest)
{
    std::string line = name + " " + std::to_string(size);
    if (!rest.empty())
        line += " " + rest;
    return line;
}

// The record is reset first, so no field of a previous line survives a refused one.
Error ParseLine(std::string_view line, const Limits& limits, Record& record)
{
    record = Record();
    const size_t nameStart = line.find_first_not_of(' ');
    if (nameStart == std::string_view::npos)
        return Error::kEnd;
    // Without a blank after the name, find gives npos and the name runs to the end of the line.
    const size_t nameEnd = std::min(line.find(' ', nameStart), line.size());
    if (nameEnd - nameStart > limits.maxNameBytes)
        return Error::kNameTooLong;
    record.name = std::string(line.substr(nameStart, nameEnd - nameStart));
    const size_t sizeStart = line.find_first_not_of(' ', nameEnd);
    if (sizeStart == std::string_view::npos)
        return Error::kNoSize;
    const size_t sizeEnd = std::min(line.find(' ', sizeStart), line.size());
    // The size text is kept before its digits are checked, so a refused size can still be reported
    // as written.
    record.sizeText = std::string(line.substr(sizeStart, sizeEnd - sizeStart));
    uint64_t size = 0;
    for (size_t i = sizeStart; i < sizeEnd; ++i) {
        const char d = line[i];
        if (d < '0' || d > '9')
            return Error::kBadSize;
        size = size * 10 + static_cast<uint64_t>(d - '0');
        // Checked after each digit: with maxSize 2147483647, "2147483648" is refused at its last
        // digit.
        if (size > limits.maxSize)
            return Error::kSizeTooLarge;
    }
    record.size = static_cast<int64_t>(size);
    const size_t restStart = line.find_first_not_of(' ', sizeEnd);
    if (restStart != std::string_view::npos)
        record.rest = std::string(line.substr(restStart));
    return Error::kNone;
}

Reader::Reader(wxInputStream& in, const Limits& limits) : m_bytes(std::make_unique<Bytes>(in)), m_limits(limits) {}

Reader::~Reader() = default;

// One line without its end, counted into the offset; the line is never
// held beyond the limit.
Error Reader::ReadLine(std::string& line)
{
    line.clear();
    int c;
    // The length is checked before each byte is stored, so the line never grows past maxLineBytes.
    while ((c = m_bytes->Get()) != -1 && c != '\n' && c != '\r') {
        if (line.size() >= m_limits.maxLineBytes)
            return Error::kLineTooLong;
        line.push_back(static_cast<char>(c));
    }
    if (m_bytes->Failed())
        return Error::kUnreadable;
    // One byte is counted for the line end, none when the stream ended the line.
    m_offset += static_cast<int64_t>(line.size()) + (c == -1 ? 0 : 1);
    // CR LF is one line end of two bytes; after a lone CR the next byte is put back for the
    // following line.
    if (c == '\r') {
        const int next = m_bytes->Get();
        if (next == '\n')
            ++m_offset;
        else if (next != -1)
            m_bytes->Unget();
        if (m_bytes->Failed())
            return Error::kUnreadable;
    }
    // Checked after the line end is counted, so the bound covers the index including its line
    // ends.
    if (m_limits.maxIndexBytes != 0 && static_cast<uint64_t>(m_offset) > m_limits.maxIndexBytes)
        return Error::kIndexTooLarge;
    return Error::kNone;
}

Error Reader::Next(Record& record)
{
    std::string line;
    if (const Error e = ReadLine(line); e != Error::kNone)
        return e;
    const Error e = ParseLine(line, m_limits, record);
    if (e != Error::kNone)
        return e;
    // The count is checked after the line is split, so with maxRecords 3 the fourth line still
    // fills `record`, which ReadDownloadIndex keeps as refused.
    if (m_records >= m_limits.maxRecords)
        return Error::kTooManyRecords;
    ++m_records;
    return Error::kNone;
}

bool Reader::Skip(int64_t bytes)
{
    if (!m_bytes->Skip(bytes))
        return false;
    m_offset += bytes;
    return true;
}

bool Reader::Failed() const { return m_bytes->Failed(); }

bool Reader::Read(int64_t bytes, const std::function<void(std::string_view)>& take)
{
    if (!m_bytes->Pass(bytes, take))
        return false;
    m_offset += bytes;
    return true;
}

// The offset read after the loop includes the line that ended the index, so indexBytes is where
// the first message's bytes start.
Error ReadDownloadIndex(wxInputStream& in, Index& index)
{
    index = Index();
    Reader reader(in, kDownloadIndex);
    Record record;
    Error error;
    while ((error = reader.Next(record)) == Error::kNone) {
        index.declared += record.size;
        index.records.push_back(std::move(record));
    }
    index.indexBytes = reader.Offset();
    if (error == Error::kNoSize || error == Error::kBadSize || error == Error::kSizeTooLarge ||
        error == Error::kTooManyRecords)
        index.refused = std::move(record);
    // Reaching the end line or the end of the stream is the index's normal end.
    return error == Error::kEnd ? Error::kNone : error;
}

const char* DescribeIndexError(Error error)
{
    switch (error) {
    case Error::kNone:
    case Error::kEnd: return "no error";
    case Error::kUnreadable: return "it does not decompress";
    case Error::kLineTooLong:
    case Error::kNameTooLong: return "an index line is too long";
    case Error::kNoSize:
    case Error::kBadSize: return "an index line has no size";
    case Error::kSizeTooLarge: return "a message is larger than any the transfer accepts";
    case Error::kTooManyRecords: return "its index lists too many messages";
    case Error::kIndexTooLarge: return "its index is too large";
    }
    return "unknown error";
}

bool Writer::Create(const std::string& path)
{
    m_fd = fileutil::OpenFd(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    return static_cast<bool>(m_fd);
}

Writer::Added Writer::AddFile(const std::string& line, const std::string& source, int64_t size,
                              const std::function<bool()>& cancelled, const std::string& folder)
{
    // Where this record starts, so that a record that fails can be cut out again.
    const off_t start = ::lseek(m_fd.Get(), 0, SEEK_CUR);
    // Only the regular file listed: a link put in its place, or in the
    // place of a folder on the way to it, is not read.
    fileutil::UniqueFd fd =
        folder.empty() ? fileutil::OpenRegular(source) : openbelow::OpenRegularBelow(folder, source);
    const fileutil::UniqueFile in(fd ? ::fdopen(fd.Get(), "rb") : nullptr);
    if (!in)
        return Added::kNotOpened;
    // From here the stream owns the descriptor; releasing it keeps it from being closed twice.
    fd.Release(); // the stream closes it
    bool ok = Put(line + "\n");
    int64_t left = size;
    char buf[4096];
    // Cancelling leaves bytes owed, so the record is cut out and kCutOut is returned.
    while (ok && left > 0 && !cancelled()) {
        const size_t n = std::fread(buf, 1, static_cast<size_t>(std::min<int64_t>(left, sizeof buf)), in.get());
        if (n == 0)
            break;
        ok = Put(std::string_view(buf, n));
        left -= static_cast<int64_t>(n);
    }
    if (ok && left == 0)
        return Added::kAdded;
    // A source that shrank, or a read that failed: the record goes again.
    // A write that failed is the batch's own fault, not the source's.
    if (::ftruncate(m_fd.Get(), start) != 0 || ::lseek(m_fd.Get(), start, SEEK_SET) != start)
        return Added::kBroken;
    return ok ? Added::kCutOut : Added::kNotWritten;
}

bool Writer::AddBytes(const std::string& line, std::string_view bytes)
{
    return Put(line + "\n") && Put(bytes);
}

bool Writer::Put(std::string_view bytes)
{
    // Cleared so that a failed write that sets no errno is kept as EIO rather than a stale value.
    errno = 0;
    if (fileutil::WriteAll(m_fd.Get(), bytes))
        return true;
    if (m_writeError == 0)
        m_writeError = errno != 0 ? errno : EIO;
    return false;
}

bool Writer::Finish()
{
    // A sync error is kept only when no write failed earlier; the descriptor is closed even when
    // the sync fails.
    const bool synced = ::fsync(m_fd.Get()) == 0;
    if (!synced && m_writeError == 0)
        m_writeError = errno;
    m_fd.Reset();
    return synced;
}

} // namespace batchfile
