// Reading single header fields out of a mail file without parsing the
// message. Every call opens the file afresh and reads it from its first
// line; nothing is kept between calls, so any thread may call any getter.
// Values are the bytes found (nothing is decoded); a missing header and a
// file that cannot be opened both give the empty string.
#pragma once

#include <string>
#include <wx/string.h>

class CMailTools {
public:
    CMailTools() = default;
    virtual ~CMailTools() = default;

    static std::string GetSubject(const wxString& path);
    static std::string GetTo(const wxString& path);
    static std::string GetDate(const wxString& path);
    static std::string GetFrom(const wxString& path);
    static std::string GetCc(const wxString& path);

    // `name` is given with its colon and blank, as at the start of a header
    // line ("Subject: "). The first line that holds the name (as given, all
    // lower case or all upper case) anywhere gives the value, joined with
    // its continuation lines; every occurrence of the name is then removed.
    // With `keep`, only the first `keep` bytes of each line are held and
    // looked at, and the value ends after `keep` bytes: a line of any
    // length in mail from outside then costs no more than that.
    static std::string GetHeader(const std::string& name, const wxString& path, size_t keep = std::string::npos);

    // The text of the last "Content-Type:" header of the file (its
    // continuation lines joined with "\n"). A boundary parameter on a
    // continuation line is stored into `boundary`; otherwise `boundary` is
    // left as the caller passed it.
    static std::string GetBoundary(const wxString& path, std::string& boundary);
};
