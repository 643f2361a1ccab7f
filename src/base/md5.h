// MD5 message digest (RFC 1321), raw or as lower-case hexadecimal text.
// One object computes one digest: construct, Update as often as needed,
// Final, then GetDigest / GetHexDigest.
#pragma once

#include <cstdint>
#include <string>

#include <wx/string.h>

class CMD5 {
public:
    CMD5();
    virtual ~CMD5() = default;

    // Adds `count` bytes.
    void Update(const void* bytes, std::uint32_t count);
    // Adds the text's 8-bit (UTF-8) form, without a terminator.
    void Update(const wxString& text);
    // Adds bytes held in a byte string (mail, wire data) as they stand.
    void Update(const std::string& bytes);
    void Update(const char* text);

    // Pads, finishes the digest and clears the context to zero (the object
    // is not restarted).
    void Final();

    void GetDigest(unsigned char digest[16]) const;
    // 32 lower-case hexadecimal digits, first byte first.
    wxString GetHexDigest() const;

private:
    struct Context {
        std::uint32_t state[4];
        std::uint32_t count[2]; // bits processed, low word first
        unsigned char buffer[64];
    };
    void Transform(const unsigned char block[64]);

    Context m_ctx;
    unsigned char m_digest[16] = {};
};

// The MD5 of a file's bytes as 32 lower-case hexadecimal digits; "" when
// the file cannot be read.
std::string Md5OfFile(const std::string& path);
