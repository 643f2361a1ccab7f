/*
 * Builds the pieces of a multipart/mixed mail around one boundary that is fixed at construction,
 * and converts between bytes and base64. The header getters only join text. EncodeFile reads a
 * whole file into memory, hands it to Base64Encode and appends two line feeds, so its result fits
 * straight after GetAttachmentHeader and before the next delimiter or GetEndBoundary. Base64Decode
 * reverses the encoding through DecodeValue, which must keep the same alphabet order as kAlphabet.
 */
#include "mailservice/mime.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileutil.h"

namespace {

// Index i gives the character for the 6-bit value i; DecodeValue inverts this order, so the two
// must change together.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Characters per encoded line, which is 19 groups of four.
const std::size_t kLineLength = 76;

int DecodeValue(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    // Any other character, the padding '=' included, counts as 0; Base64Decode looks at '=' itself
    // to drop the bytes it stands for.
    return 0;
}

} // namespace

CMIME::CMIME()
{
    const std::time_t now = std::time(nullptr);
    // A failing time() or a value beyond 32 bits gives -1 instead of the seconds.
    const long long seconds = (now > 0 && now <= INT32_MAX) ? static_cast<long long>(now) : -1;
    m_boundary = "pelmo-bndry1." + std::to_string(seconds);
}

std::string CMIME::GetMimeHeader() const
{
    return "MIME-Version: 1.0\n"
           "Content-type: multipart/mixed; boundary=\"" +
        m_boundary + "\"\n";
}

std::string CMIME::GetTextPartHeader() const
{
    return "--" + m_boundary +
        "\n"
        "Content-Type: text/plain\n"
        "Content-Transfer-Encoding: 8bit\n"
        "\n";
}

std::string CMIME::GetAttachmentHeader(const std::string& name) const
{
    return "--" + m_boundary +
        "\n"
        "Content-Type: application/octet-stream; name=\"" +
        name +
        "\"\n"
        "Content-disposition: attachment; filename=\"" +
        name +
        "\"\n"
        "Content-transfer-encoding: base64\n"
        "\n";
}

std::string CMIME::GetEndBoundary() const { return "--" + m_boundary + "--\n"; }

std::string CMIME::EncodeFile(const std::string& path) const
{
    const fileutil::UniqueFd file = fileutil::OpenFd(path, O_RDONLY);
    if (!file)
        throw -1;
    struct stat st {};
    // A negative length could not size the buffer, so it counts as a read failure.
    if (::fstat(file.Get(), &st) != 0 || st.st_size < 0)
        throw -1;
    const auto size = static_cast<std::size_t>(st.st_size);

    std::string raw;
    // resize throws on a size that cannot be held; that is reported as -2 rather than as a library
    // exception.
    try {
        raw.resize(size);
    } catch (const std::exception&) {
        throw -2;
    }
    // Read the whole length; a file that ends early or fails to read is an
    // error, so a shortened attachment is never sent as if it were whole.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(file.Get(), raw.data() + done, size - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw -1;
        }
        if (n == 0)
            throw -1;
        done += static_cast<std::size_t>(n);
    }

    std::string encoded;
    if (Base64Encode(raw.data(), raw.size(), encoded) != 0)
        throw -3;
    // The raw bytes are released before the line feeds are appended, so the file's copy is not
    // held while the encoded text grows.
    raw.clear();
    raw.shrink_to_fit();
    try {
        encoded += "\n\n";
    } catch (const std::exception&) {
        throw -3;
    }
    return encoded;
}

int CMIME::Base64Encode(const void* data, std::size_t length, std::string& out)
{
    out.clear();
    const auto* in = static_cast<const unsigned char*>(data);
    // Example: 100 bytes make 34 groups and 136 characters, which is one full line of 76 plus 60.
    // So 136 + 1 + 1 bytes are reserved, and no append below reallocates.
    const std::size_t groups = (length + 2) / 3;
    const std::size_t chars = groups * 4;
    try {
        out.reserve(chars + chars / kLineLength + 1);
    } catch (const std::exception&) {
        return -1;
    }

    std::size_t lineChars = 0;
    for (std::size_t i = 0; i < length; i += 3) {
        const std::size_t left = length - i;
        const unsigned b0 = in[i];
        // Missing bytes of the last group count as zero. With one byte left, the last two
        // characters become '='; with two left, only the last does: "Ma" gives "TWE=".
        const unsigned b1 = left > 1 ? in[i + 1] : 0;
        const unsigned b2 = left > 2 ? in[i + 2] : 0;
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
        out += left > 1 ? kAlphabet[((b1 & 0x0f) << 2) | (b2 >> 6)] : '=';
        out += left > 2 ? kAlphabet[b2 & 0x3f] : '=';
        lineChars += 4;
        // Only a full line is followed by a line feed; the last, shorter line is left unended.
        if (lineChars == kLineLength) {
            out += '\n';
            lineChars = 0;
        }
    }
    return 0;
}

int CMIME::Base64Decode(const char* text, std::size_t length, std::string& out, long limit)
{
    out.clear();
    try {
        out.reserve(length / 4 * 3 + 3);
    } catch (const std::exception&) {
        return -1;
    }
    std::size_t i = 0;
    for (;;) {
        // The limit is checked before each group, so the output can pass it by up to two bytes
        // until the resize below trims it. With limit 4, two groups give 6 bytes, which are cut to
        // 4.
        if (limit >= 0 && out.size() >= static_cast<std::size_t>(limit))
            break;
        while (i < length && (text[i] == '\r' || text[i] == '\n' || text[i] == ' '))
            ++i;
        // Text after the last whole group, such as a lone trailing character, is dropped.
        if (length - i < 4)
            break;
        const char* g = text + i;
        i += 4;
        const unsigned v =
            (DecodeValue(g[0]) << 18) | (DecodeValue(g[1]) << 12) | (DecodeValue(g[2]) << 6) | DecodeValue(g[3]);
        out += static_cast<char>(v >> 16);
        // '=' in the third place means the group carries one byte; '=' in the fourth means it
        // carries two.
        if (g[2] == '=')
            continue;
        out += static_cast<char>((v >> 8) & 0xff);
        if (g[3] == '=')
            continue;
        out += static_cast<char>(v & 0xff);
    }
    if (limit >= 0 && out.size() > static_cast<std::size_t>(limit))
        out.resize(static_cast<std::size_t>(limit));
    return 0;
}
