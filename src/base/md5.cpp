/*
 * Computes MD5 digests. CMD5 gathers bytes into 64-byte blocks, Transform mixes each full block
 * into a four-word state, and Final pads the message with its bit length, writes the state out as
 * the 16-byte digest and zeroes the context. The text, byte-string and C-string Update overloads
 * all feed the byte Update, and Md5OfFile reads a file through it in 64 KiB pieces. An object is
 * used once: Update calls, then Final, then the digest getters.
 */
#include "base/md5.h"

#include <cstdio>
#include <cstring>

#include "base/fileutil.h"

namespace {

inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & z) | (y & ~z); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }
// Callers pass shifts from 4 to 23 only, so neither shift reaches 32.
inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, int s,
                 std::uint32_t ac)
{
    // One step: a becomes b + rotl(a + Fn(b, c, d) + x + ac, s), all modulo 2^32.
    a += Fn(b, c, d) + x + ac;
    a = Rotl(a, s) + b;
}

// Writes the words little-endian, low byte first. `len` is a byte count and must be a multiple of
// 4 (8 for the count, 16 for the state).
void Encode(unsigned char* out, const std::uint32_t* in, size_t len)
{
    for (size_t i = 0, j = 0; j < len; ++i, j += 4) {
        out[j] = static_cast<unsigned char>(in[i]);
        out[j + 1] = static_cast<unsigned char>(in[i] >> 8);
        out[j + 2] = static_cast<unsigned char>(in[i] >> 16);
        out[j + 3] = static_cast<unsigned char>(in[i] >> 24);
    }
}

} // namespace

CMD5::CMD5()
{
    m_ctx.count[0] = m_ctx.count[1] = 0;
    // These are the algorithm's fixed initial chaining values; the bit count starts at zero.
    m_ctx.state[0] = 0x67452301;
    m_ctx.state[1] = 0xefcdab89;
    m_ctx.state[2] = 0x98badcfe;
    m_ctx.state[3] = 0x10325476;
    std::memset(m_ctx.buffer, 0, sizeof m_ctx.buffer);
}

void CMD5::Transform(const unsigned char block[64])
{
    // Works on copies so that the block's result can be added to the previous state at the end.
    std::uint32_t a = m_ctx.state[0], b = m_ctx.state[1], c = m_ctx.state[2], d = m_ctx.state[3];
    std::uint32_t x[16];
    // The block's 64 bytes are read as 16 little-endian words, whatever the machine's byte order.
    for (int i = 0; i < 16; ++i)
        x[i] = std::uint32_t(block[4 * i]) | (std::uint32_t(block[4 * i + 1]) << 8) |
            (std::uint32_t(block[4 * i + 2]) << 16) | (std::uint32_t(block[4 * i + 3]) << 24);

    // Round 1
    Step<F>(a, b, c, d, x[0], 7, 0xd76aa478);
    // From step to step the four variables change places, so each one is updated by every fourth
    // step.
    Step<F>(d, a, b, c, x[1], 12, 0xe8c7b756);
    Step<F>(c, d, a, b, x[2], 17, 0x242070db);
    Step<F>(b, c, d, a, x[3], 22, 0xc1bdceee);
    Step<F>(a, b, c, d, x[4], 7, 0xf57c0faf);
    Step<F>(d, a, b, c, x[5], 12, 0x4787c62a);
    Step<F>(c, d, a, b, x[6], 17, 0xa8304613);
    Step<F>(b, c, d, a, x[7], 22, 0xfd469501);
    Step<F>(a, b, c, d, x[8], 7, 0x698098d8);
    Step<F>(d, a, b, c, x[9], 12, 0x8b44f7af);
    Step<F>(c, d, a, b, x[10], 17, 0xffff5bb1);
    Step<F>(b, c, d, a, x[11], 22, 0x895cd7be);
    Step<F>(a, b, c, d, x[12], 7, 0x6b901122);
    Step<F>(d, a, b, c, x[13], 12, 0xfd987193);
    Step<F>(c, d, a, b, x[14], 17, 0xa679438e);
    Step<F>(b, c, d, a, x[15], 22, 0x49b40821);
    // Round 2
    Step<G>(a, b, c, d, x[1], 5, 0xf61e2562);
    Step<G>(d, a, b, c, x[6], 9, 0xc040b340);
    Step<G>(c, d, a, b, x[11], 14, 0x265e5a51);
    Step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    Step<G>(a, b, c, d, x[5], 5, 0xd62f105d);
    Step<G>(d, a, b, c, x[10], 9, 0x02441453);
    Step<G>(c, d, a, b, x[15], 14, 0xd8a1e681);
    Step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    Step<G>(a, b, c, d, x[9], 5, 0x21e1cde6);
    Step<G>(d, a, b, c, x[14], 9, 0xc33707d6);
    Step<G>(c, d, a, b, x[3], 14, 0xf4d50d87);
    Step<G>(b, c, d, a, x[8], 20, 0x455a14ed);
    Step<G>(a, b, c, d, x[13], 5, 0xa9e3e905);
    Step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8);
    Step<G>(c, d, a, b, x[7], 14, 0x676f02d9);
    Step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8a);
    // Round 3
    Step<H>(a, b, c, d, x[5], 4, 0xfffa3942);
    Step<H>(d, a, b, c, x[8], 11, 0x8771f681);
    Step<H>(c, d, a, b, x[11], 16, 0x6d9d6122);
    Step<H>(b, c, d, a, x[14], 23, 0xfde5380c);
    Step<H>(a, b, c, d, x[1], 4, 0xa4beea44);
    Step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9);
    Step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60);
    Step<H>(b, c, d, a, x[10], 23, 0xbebfbc70);
    Step<H>(a, b, c, d, x[13], 4, 0x289b7ec6);
    Step<H>(d, a, b, c, x[0], 11, 0xeaa127fa);
    Step<H>(c, d, a, b, x[3], 16, 0xd4ef3085);
    Step<H>(b, c, d, a, x[6], 23, 0x04881d05);
    Step<H>(a, b, c, d, x[9], 4, 0xd9d4d039);
    Step<H>(d, a, b, c, x[12], 11, 0xe6db99e5);
    Step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8);
    Step<H>(b, c, d, a, x[2], 23, 0xc4ac5665);
    // Round 4
    Step<I>(a, b, c, d, x[0], 6, 0xf4292244);
    Step<I>(d, a, b, c, x[7], 10, 0x432aff97);
    Step<I>(c, d, a, b, x[14], 15, 0xab9423a7);
    Step<I>(b, c, d, a, x[5], 21, 0xfc93a039);
    Step<I>(a, b, c, d, x[12], 6, 0x655b59c3);
    Step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92);
    Step<I>(c, d, a, b, x[10], 15, 0xffeff47d);
    Step<I>(b, c, d, a, x[1], 21, 0x85845dd1);
    Step<I>(a, b, c, d, x[8], 6, 0x6fa87e4f);
    Step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0);
    Step<I>(c, d, a, b, x[6], 15, 0xa3014314);
    Step<I>(b, c, d, a, x[13], 21, 0x4e0811a1);
    Step<I>(a, b, c, d, x[4], 6, 0xf7537e82);
    Step<I>(d, a, b, c, x[11], 10, 0xbd3af235);
    Step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bb);
    Step<I>(b, c, d, a, x[9], 21, 0xeb86d391);

    // Adding the block's result to the state it started from, modulo 2^32, chains the blocks
    // together.
    m_ctx.state[0] += a;
    m_ctx.state[1] += b;
    m_ctx.state[2] += c;
    m_ctx.state[3] += d;
}

void CMD5::Update(const void* bytes, std::uint32_t count)
{
    const auto* input = static_cast<const unsigned char*>(bytes);
    // The number of bytes already waiting in the buffer: the bit count divided by 8, modulo 64.
    std::uint32_t index = (m_ctx.count[0] >> 3) & 0x3F;
    const std::uint32_t bits = count << 3;
    // The 64-bit bit count is kept as two words. A low word that wraps round ends up smaller than
    // what was added, and that carry goes to the high word.
    if ((m_ctx.count[0] += bits) < bits)
        ++m_ctx.count[1];
    // count << 3 loses the top three bits of `count`, which belong in the high word. Example:
    // count 0x20000000 gives bits 0, and 1 is added here, i.e. 2^32 bits.
    m_ctx.count[1] += count >> 29;

    const std::uint32_t partLen = 64 - index;
    std::uint32_t i = 0;
    // Example: with 60 bytes buffered and count 10, partLen is 4. The buffer is filled with 4
    // bytes and transformed, no whole block follows (4 + 63 < 10 is false), and the other 6 bytes
    // go to the start of the buffer.
    if (count >= partLen) {
        std::memcpy(&m_ctx.buffer[index], input, partLen);
        Transform(m_ctx.buffer);
        // Whole blocks are transformed straight from the input without being copied.
        for (i = partLen; i + 63 < count; i += 64)
            Transform(&input[i]);
        index = 0;
    }
    // What is left (fewer than 64 bytes) waits in the buffer for the next Update or Final.
    std::memcpy(&m_ctx.buffer[index], &input[i], count - i);
}

void CMD5::Update(const wxString& text)
{
    // The bytes hashed are the UTF-8 form, so the digest does not depend on how wxString stores
    // its characters.
    const wxScopedCharBuffer utf8 = text.utf8_str();
    Update(utf8.data(), static_cast<std::uint32_t>(utf8.length()));
}

void CMD5::Update(const std::string& bytes)
{
    // Large inputs go in pieces: the count of one Update is 32 bits.
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // Pieces of 2^30 bytes: the bit count of one piece, 2^33, is still counted whole, as 2 in
        // the high word.
        const std::uint32_t n = left > 0x40000000u ? 0x40000000u : static_cast<std::uint32_t>(left);
        Update(p, n);
        p += n;
        left -= n;
    }
}

void CMD5::Update(const char* text)
{
    if (text)
        Update(text, static_cast<std::uint32_t>(std::strlen(text)));
}

void CMD5::Final()
{
    // One 0x80 byte followed by zeros; at most 64 of these bytes are used.
    static const unsigned char padding[64] = {0x80};
    unsigned char bits[8];
    // The bit count is encoded before padding, since the padding Updates add to it.
    Encode(bits, m_ctx.count, 8);
    const std::uint32_t index = (m_ctx.count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64 so that the 8-byte count ends a block: index 55 gives 1 byte,
    // index 56 gives 64, and index 0 gives 56.
    const std::uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    Update(padding, padLen);
    Update(bits, 8);
    Encode(m_digest, m_ctx.state, 16);
    std::memset(&m_ctx, 0, sizeof m_ctx);
}

void CMD5::GetDigest(unsigned char digest[16]) const { std::memcpy(digest, m_digest, 16); }

wxString CMD5::GetHexDigest() const
{
    wxString out;
    // Two digits per byte, first byte first; before Final every byte is 0, which gives 32 zeros.
    for (unsigned char b : m_digest)
        out += wxString::Format("%02x", static_cast<unsigned>(b));
    return out;
}

std::string Md5OfFile(const std::string& path)
{
    const fileutil::UniqueFile file = fileutil::OpenFile(path, "rb");
    std::FILE* const f = file.get();
    if (!f)
        return {};
    CMD5 md5;
    char buf[65536];
    size_t n;
    // A short read ends the loop both at end of file and on an error; ferror tells the two apart.
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        md5.Update(buf, static_cast<std::uint32_t>(n));
    const bool failed = std::ferror(f) != 0;
    md5.Final();
    // An empty file still yields the digest of no bytes; only a failed open or a read error gives
    // "".
    return failed ? std::string() : std::string(md5.GetHexDigest().utf8_str());
}
