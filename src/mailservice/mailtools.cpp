#include "mailservice/mailtools.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "base/fileutil.h"
#include "base/textutil.h"

namespace {

// Reads lines that end at LF, CR LF or a lone CR; the line end is not part
// of the line, and a last line without a line end is still read. A read
// error counts as the end of the file.
class LineReader {
public:
    explicit LineReader(const wxString& path) : m_fd(::open(fileutil::ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~LineReader()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    // False when the file is at its end and nothing was read. At most
    // `keep` bytes of the line are held; the rest of it is read and dropped.
    bool Next(std::string& line, size_t keep = std::string::npos)
    {
        line.clear();
        bool any = false;
        int c;
        while ((c = Get()) >= 0) {
            any = true;
            if (c == '\n')
                return true;
            if (c == '\r') {
                if (Peek() == '\n')
                    Get();
                return true;
            }
            if (line.size() < keep)
                line += static_cast<char>(c);
        }
        return any;
    }

private:
    bool Fill()
    {
        if (m_pos < m_len)
            return true;
        if (m_fd < 0 || m_end)
            return false;
        for (;;) {
            ssize_t n = ::read(m_fd, m_buf, sizeof m_buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                m_end = true;
                return false;
            }
            m_pos = 0;
            m_len = static_cast<size_t>(n);
            return true;
        }
    }
    int Get() { return Fill() ? static_cast<unsigned char>(m_buf[m_pos++]) : -1; }
    int Peek() { return Fill() ? static_cast<unsigned char>(m_buf[m_pos]) : -1; }

    int m_fd;
    bool m_end = false;
    char m_buf[16384];
    size_t m_pos = 0, m_len = 0;
};

using textutil::Lower;

std::string Upper(std::string s)
{
    for (char& c : s)
        c = textutil::UpperChar(c);
    return s;
}

void TrimLeft(std::string& s) { s = std::string(textutil::TrimLeft(s)); }

bool IsBlankOrTab(const std::string& s) { return !s.empty() && (s[0] == ' ' || s[0] == '\t'); }

// The value of an unquoted boundary parameter on a continuation line
// ("\tboundary=abc" or "\tboundary=abc; x=y"): the text after "boundary="
// up to a ";" or white space. Empty when the line has no such parameter.
std::string UnquotedBoundary(const std::string& line)
{
    const std::string lower = Lower(line);
    size_t pos = lower.find("boundary=");
    if (pos == std::string::npos)
        return {};
    size_t start = pos + 9;
    size_t end = start;
    while (end < line.size() && line[end] != ';' && !textutil::IsSpace(line[end]))
        ++end;
    return line.substr(start, end - start);
}

} // namespace

std::string CMailTools::GetSubject(const wxString& path) { return GetHeader("Subject: ", path); }
std::string CMailTools::GetTo(const wxString& path) { return GetHeader("To: ", path); }
std::string CMailTools::GetDate(const wxString& path) { return GetHeader("Date: ", path); }
std::string CMailTools::GetFrom(const wxString& path) { return GetHeader("From: ", path); }
std::string CMailTools::GetCc(const wxString& path) { return GetHeader("Cc: ", path); }

std::string CMailTools::GetHeader(const std::string& name, const wxString& path, size_t keep)
{
    if (name.empty())
        return {};
    LineReader reader(path);
    if (!reader.IsOpen())
        return {};
    const std::string lower = Lower(name);
    const std::string upper = Upper(name);

    std::string line;
    // The search covers the whole file, body included; the first line that
    // holds the name wins.
    for (;;) {
        if (!reader.Next(line, keep))
            return {};
        textutil::ReplaceAll(line, lower, name);
        textutil::ReplaceAll(line, upper, name);
        if (line.find(name) != std::string::npos)
            break;
    }

    std::string result;
    for (;;) {
        TrimLeft(line);
        result.append(line, 0, keep - std::min(keep, result.size()));
        // Continuation lines (beginning with a blank or a tab) are joined
        // with nothing in between; an empty line or the end stops.
        if (!reader.Next(line, keep) || !IsBlankOrTab(line))
            break;
    }
    textutil::ReplaceAll(result, name, "");
    return result;
}

std::string CMailTools::GetBoundary(const wxString& path, std::string& boundary)
{
    LineReader reader(path);
    if (!reader.IsOpen())
        return {};
    std::string text;
    std::string line;
    bool more = reader.Next(line);
    while (more) {
        if (line.find("Content-Type:") != std::string::npos) {
            // The last Content-Type header of the file wins.
            text = line + "\n";
            while ((more = reader.Next(line)) && IsBlankOrTab(line)) {
                text += line + "\n";
                if (Lower(line).find("boundary") != std::string::npos) {
                    size_t quote = line.find('"');
                    if (quote != std::string::npos) {
                        // After the first quote, less the closing quote.
                        std::string value = line.substr(quote + 1);
                        if (!value.empty())
                            value.pop_back();
                        boundary = value;
                    } else {
                        std::string value = UnquotedBoundary(line);
                        if (!value.empty())
                            boundary = value;
                    }
                }
            }
            // The line that ended the run is not examined; go on after it.
            if (!more)
                break;
        }
        more = reader.Next(line);
    }
    if (!text.empty())
        text.pop_back();
    return text;
}
