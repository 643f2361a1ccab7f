/*
 * Checks CMD5 against the RFC 1321 vectors, against the system md5sum for random data fed whole or
 * in pieces, and for a large file written alongside. Every check calls Update one or more times,
 * then Final, and only then reads the digest as hex or raw bytes.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "base/md5.h"
#include "support/testenv.h"

namespace {

// Digests the bytes in a single Update, so the piecewise tests have a one-shot reference.
std::string Hex(const std::string& bytes)
{
    CMD5 md5;
    md5.Update(bytes);
    md5.Final();
    return std::string(md5.GetHexDigest().utf8_str());
}

// md5sum prints the 32 hex digits first and then the file name, so only the prefix is compared.
std::string Md5sumOf(const std::string& path)
{
    auto r = testenv::Run("md5sum " + testenv::ShellQuote(path));
    EXPECT_EQ(r.status, 0);
    return r.out.substr(0, 32);
}

} // namespace

TEST(MD5, Rfc1321TestSuite)
{
    struct Case {
        const char* in;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(Hex(c.in), c.digest) << '"' << c.in << '"';
        // The text overload digests the same bytes.
        CMD5 md5;
        md5.Update(wxString(c.in));
        md5.Final();
        EXPECT_EQ(md5.GetHexDigest(), c.digest);
    }
}

// Lengths around the padding boundary, and feeding the same bytes in pieces
// of every size, all agree with md5sum.
TEST(MD5, BlockBoundariesAndPiecesAgreeWithMd5sum)
{
    std::mt19937 rng(7);
    // A 55-byte message plus the 0x80 byte and the 8-byte length fills exactly one 64-byte block,
    // while 56 needs a second one; 119 and 120 test the same edge one block later.
    for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
        std::string data(len, '\0');
        for (auto& ch : data)
            ch = static_cast<char>(rng());
        const std::string path = testenv::WriteText(testenv::Home() + "/md5-" + std::to_string(len), data);
        const std::string want = Md5sumOf(path);
        EXPECT_EQ(Hex(data), want) << len;

        // Piece sizes end calls within a block, exactly on a block boundary, and just past one.
        for (size_t piece : {1u, 3u, 63u, 64u, 65u}) {
            CMD5 md5;
            for (size_t at = 0; at < data.size(); at += piece)
                md5.Update(data.data() + at, static_cast<std::uint32_t>(std::min(piece, data.size() - at)));
            md5.Final();
            EXPECT_EQ(md5.GetHexDigest(), want) << len << " in pieces of " << piece;
        }
    }
}

TEST(MD5, RawDigestMatchesHexAndNonAsciiTextIsUtf8)
{
    CMD5 md5;
    md5.Update(wxString::FromUTF8("\xC3\xA9t\xC3\xA9"));
    md5.Final();
    unsigned char raw[16];
    md5.GetDigest(raw);
    char hex[33];
    // A size of 3 lets each call write two digits plus a NUL, and the final NUL lands in hex[32].
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", raw[i]);
    EXPECT_EQ(md5.GetHexDigest(), hex);
    EXPECT_EQ(md5.GetHexDigest(), Hex("\xC3\xA9t\xC3\xA9"));
}

TEST(MD5, LargeFileAgreesWithMd5sum)
{
    const std::string path = testenv::Home() + "/large.bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::mt19937_64 rng(42);
    CMD5 md5;
    // Each call adds 65528 bytes, which is 56 more than 1023 whole blocks, so every call but the
    // first begins mid-block.
    std::vector<std::uint64_t> block(8191); // an odd size, so pieces straddle blocks
    for (int i = 0; i < 400; ++i) {         // about 26 MB
        for (auto& w : block)
            w = rng();
        const auto bytes = static_cast<std::uint32_t>(block.size() * sizeof block[0]);
        ASSERT_EQ(std::fwrite(block.data(), 1, bytes, f), bytes);
        md5.Update(block.data(), bytes);
    }
    std::fclose(f);
    md5.Final();
    // md5sum reads the file only after fclose has flushed it.
    EXPECT_EQ(std::string(md5.GetHexDigest().utf8_str()), Md5sumOf(path));
}
