// The connection table "Net.Ini", read with a reader of its own. The
// provider's server writes this file, so a damaged copy must read as what
// can be made of it, never trip the toolkit's configuration reader (whose
// internal checks fail on a repeated section or a key without a name).
//
// The format is the toolkit's INI text as the rest of the program reads
// it: "[name]" opens a section, "key=value" is an entry, blank lines and
// lines starting with ';' or '#' are skipped, a backslash in a name takes
// the next character as it is. Section and key names match without regard
// to case; values are kept as written after the blanks that follow '='.
// Read-only: nothing writes the table through this class.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <wx/string.h>

class CNetIni {
public:
    // An empty table.
    CNetIni() = default;
    // Reads the file whole; a missing or unreadable file gives an empty
    // table.
    static CNetIni Open(const wxString& path);
    // The table held in `text` (UTF-8, or Latin-1 when it is not UTF-8).
    static CNetIni Parse(std::string_view text);

    bool HasSection(const wxString& section) const;
    // Section names in file order (the first spelling of each).
    std::vector<wxString> GetSectionNames() const;
    // Key names of a section, in file order (the first spelling of each).
    std::vector<wxString> GetKeyNames(const wxString& section) const;
    // The value of section/key; nothing when the entry does not exist.
    std::optional<wxString> ReadIniValue(const wxString& section, const wxString& key) const;

    // Whether every line read cleanly: no line without '=', no key without
    // a name, no section or key that appears twice, nothing after a section
    // name. A table that does not is still read as far as it goes: a
    // repeated section adds to the first, a repeated key keeps its last
    // value, a line that cannot be read is skipped.
    bool ReadsCleanly() const { return m_problemCount == 0; }
    // Whether every line could be read: the only problems, if any, are
    // sections or keys that appear again, which the table takes as the
    // toolkit's reader always did (sections merge, the last value counts).
    bool EveryLineReads() const { return m_problemCount == m_repeatCount; }
    std::size_t ProblemCount() const { return m_problemCount; }
    // The first few problems, each "line N: what".
    const std::vector<wxString>& Problems() const { return m_problems; }
    // The problems in one line of text ("" when the table reads cleanly).
    wxString DescribeProblems() const;

    static constexpr std::size_t kProblemsKept = 5;

private:
    struct Section {
        wxString name;
        std::vector<std::pair<wxString, wxString>> entries; // key, value in file order
        std::map<wxString, std::size_t> index;              // lower-case key -> entries
    };
    const Section* Find(const wxString& section) const;
    void Problem(std::size_t line, const wxString& what);
    void Repeat(std::size_t line, const wxString& what);

    std::vector<Section> m_sections;
    std::map<wxString, std::size_t> m_sectionIndex; // lower-case name -> m_sections
    std::vector<wxString> m_problems;
    std::size_t m_problemCount = 0;
    std::size_t m_repeatCount = 0; // of the problems, the repeated names
};
