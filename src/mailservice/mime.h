// Pieces of a multipart/mixed mail that the gateway composes itself: the
// MIME header lines, the part delimiters and headers, the closing delimiter
// and a file's content as base64 text. The composers join the pieces with
// their own header lines and text; this class writes no file.
#pragma once

#include <cstddef>
#include <string>

class CMIME {
public:
    // Fixes the boundary "pelmo-bndry1.<seconds since 1970>" (-1 when the
    // time does not fit a positive 32-bit number).
    CMIME();
    virtual ~CMIME() = default;

    const std::string& GetBoundary() const { return m_boundary; }

    // "MIME-Version: 1.0" and the multipart/mixed Content-type line.
    std::string GetMimeHeader() const;
    // Delimiter and header of a plain 8-bit text part.
    std::string GetTextPartHeader() const;
    // Delimiter and header of a base64 attachment shown as `name`.
    std::string GetAttachmentHeader(const std::string& name) const;
    // The closing delimiter.
    std::string GetEndBoundary() const;

    // The whole content of the file at `path` in base64, followed by two
    // line feeds. Throws an int on failure: -1 the file cannot be opened or
    // read completely, -2 no memory for its content, -3 no memory for the
    // encoded text. A file that yields fewer bytes than its length is a
    // failure (-1), never a shortened attachment.
    std::string EncodeFile(const std::string& path) const;

    // Base64 of `length` bytes in lines of 76 characters, each full line
    // ended by a line feed. Returns 0, or -1 when memory runs out (`out` is
    // then empty).
    static int Base64Encode(const void* data, std::size_t length, std::string& out);

    // Decodes base64 text; CR, LF and blanks in front of each group of four
    // characters are skipped. Stops when fewer than four characters remain
    // or once `limit` bytes are out (-1: no limit). Returns 0, or -1 when
    // memory runs out.
    static int Base64Decode(const char* text, std::size_t length, std::string& out, long limit = -1);

private:
    std::string m_boundary;
};
