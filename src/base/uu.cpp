#include "base/uu.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <wx/filename.h>

#include "base/fileutil.h"

namespace {

// Lines are read in pieces of at most this many characters.
constexpr int kMaxLine = 79;

// Value of one encoded character; the blank and the grave accent are 0.
inline unsigned Dec(char c) { return (static_cast<unsigned char>(c) - 0x20u) & 0x3Fu; }

inline char Enc(unsigned v)
{
    v &= 0x3F;
    return v == 0 ? '`' : static_cast<char>(v + 0x20);
}

// Reads the next piece of a line (at most kMaxLine characters, like fgets)
// and returns its characters without the line end; false at the end of file.
bool NextLine(std::FILE* f, std::string& line)
{
    char buf[kMaxLine + 1];
    if (!std::fgets(buf, sizeof buf, f))
        return false;
    line.assign(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return true;
}

} // namespace

bool CUU::Decode(const wxString& source, const wxString& target)
{
    std::FILE* in = std::fopen(fileutil::ToUtf8(source).c_str(), "r");
    if (!in)
        return false;

    std::string line;
    bool found = false;
    while (NextLine(in, line)) {
        if (line.compare(0, 6, "begin ") == 0) {
            // The mode and the name that follow are not used.
            found = true;
            break;
        }
    }
    if (!found) {
        std::fclose(in);
        return false;
    }

    const int out = ::open(fileutil::ToUtf8(target).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        std::fclose(in);
        return false;
    }

    bool finished = false;
    bool writeOk = true;
    std::string bytes;
    while (NextLine(in, line)) {
        // A character missing from the line counts as a blank (value 0).
        auto at = [&line](size_t i) -> unsigned { return i < line.size() ? Dec(line[i]) : 0u; };
        int count = static_cast<int>(at(0));
        if (count == 0) {
            finished = true;
            break;
        }
        bytes.clear();
        for (size_t i = 1; count > 0; i += 4) {
            const unsigned a = at(i), b = at(i + 1), c = at(i + 2), d = at(i + 3);
            const unsigned char group[3] = {
                static_cast<unsigned char>((a << 2) | (b >> 4)),
                static_cast<unsigned char>((b << 4) | (c >> 2)),
                static_cast<unsigned char>((c << 6) | d),
            };
            bytes.append(reinterpret_cast<const char*>(group), count < 3 ? count : 3);
            count -= 3;
        }
        if (writeOk)
            writeOk = fileutil::WriteAll(out, bytes);
    }

    bool ended = false;
    if (finished && NextLine(in, line))
        ended = line.compare(0, 3, "end") == 0;
    std::fclose(in);
    const bool closed = ::close(out) == 0;
    return finished && ended && writeOk && closed;
}

std::string CUU::Encode(const std::string& data, const wxString& name)
{
    std::string out = "\r\n";
    out += "begin 0666 " + fileutil::ToUtf8(wxFileName(name).GetFullName()) + "\r\n";
    const auto* p = reinterpret_cast<const unsigned char*>(data.data());
    size_t left = data.size();
    while (left > 0) {
        const size_t n = left < 45 ? left : 45;
        out += Enc(static_cast<unsigned>(n));
        for (size_t i = 0; i < n; i += 3) {
            const unsigned b0 = p[i];
            const unsigned b1 = i + 1 < n ? p[i + 1] : 0;
            const unsigned b2 = i + 2 < n ? p[i + 2] : 0;
            out += Enc(b0 >> 2);
            out += Enc((b0 << 4) | (b1 >> 4));
            out += Enc((b1 << 2) | (b2 >> 6));
            out += Enc(b2);
        }
        out += "\r\n";
        p += n;
        left -= n;
    }
    out += "`\r\nend\r\n";
    return out;
}
