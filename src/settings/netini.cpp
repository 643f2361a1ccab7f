/*
 * Parses the Net.Ini text into sections kept in file order. Each section holds its entries in file
 * order and a map from the lower-cased key to the entry's index, and the sections have a like map.
 * Open reads the file and hands the bytes to Parse, which fills the table; the lookups go through
 * Find with lower-cased names. Lines that cannot be taken whole are skipped or truncated and
 * recorded through Problem, which counts each problem but keeps only the first kProblemsKept
 * messages. Repeat counts repeated names apart, so EveryLineReads can tell them from the other
 * problems.
 */
#include "settings/netini.h"

#include "base/fileutil.h"
#include "base/textutil.h"

namespace {

// Skips the blanks before a name and after '='; '\n' never reaches it because the text is split
// into lines first.
bool Blank(wxUniChar c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Section and key names match without regard to the case of A-Z.
wxString Key(const wxString& name) { return textutil::Lower(name); }

// Text up to the first unescaped `stop` (or the end), a backslash taking
// the next character as it is. `pos` is left on the stop character (or at
// the end).
wxString TakeName(const wxString& line, size_t& pos, wxUniChar stop)
{
    wxString name;
    // Example: the line "a\]b]x" with stop ']' gives "a]b" and leaves pos on the second ']'; a
    // backslash as the last character is kept as itself.
    while (pos < line.length() && line[pos] != stop) {
        if (line[pos] == '\\' && pos + 1 < line.length())
            ++pos;
        name += line[pos];
        ++pos;
    }
    return name;
}

} // namespace

CNetIni CNetIni::Open(const wxString& path)
{
    // ToUtf8 turns the path into bytes for ReadFile; a failed read gives the empty table and
    // records no problem.
    const std::optional<std::string> text = fileutil::ReadFile(fileutil::ToUtf8(path));
    return text ? Parse(*text) : CNetIni();
}

void CNetIni::Problem(std::size_t line, const wxString& what)
{
    ++m_problemCount;
    // Problems past kProblemsKept are only counted; DescribeProblems reports them as a number.
    if (m_problems.size() < kProblemsKept)
        m_problems.push_back(wxString::Format("line %zu: %s", line, what));
}

void CNetIni::Repeat(std::size_t line, const wxString& what)
{
    // A repeat is counted in both tallies, so m_repeatCount never exceeds m_problemCount.
    ++m_repeatCount;
    Problem(line, what);
}

CNetIni CNetIni::Parse(std::string_view bytes)
{
    CNetIni table;
    // These three leading bytes are dropped before decoding so they never join the first name in
    // the file.
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF")
        bytes.remove_prefix(3);
    wxString text = wxString::FromUTF8(bytes.data(), bytes.size());
    // An empty result from non-empty bytes means the UTF-8 decode failed; the Latin-1 conversion
    // then maps each byte to one character.
    if (text.empty() && !bytes.empty())
        text = wxString(bytes.data(), wxConvISO8859_1, bytes.size());

    // Entries before the first section are kept apart and never read.
    Section root;
    // Holds an index into m_sections rather than a pointer, because push_back can move the
    // vector's elements.
    std::optional<size_t> current;
    std::size_t lineNumber = 0;
    size_t start = 0;
    while (start < text.length()) {
        // A line ends at LF, CR LF or a lone CR.
        size_t end = start;
        while (end < text.length() && text[end] != '\n' && text[end] != '\r')
            ++end;
        wxString line = text.Mid(start, end - start);
        // Example: in "a\r\nb" the first line ends at index 1 and the next starts at 3; a last
        // line with no line end sets start past the length, which ends the loop.
        start = end + (end + 1 < text.length() && text[end] == '\r' && text[end + 1] == '\n' ? 2 : 1);
        ++lineNumber;

        const size_t nul = line.find(wxUniChar(0));
        if (nul != wxString::npos) {
            table.Problem(lineNumber, "a NUL byte");
            // The rest of the line after the NUL is dropped, and the part before it is still
            // parsed.
            line.Truncate(nul);
        }
        size_t pos = 0;
        while (pos < line.length() && Blank(line[pos]))
            ++pos;
        // ';' and '#' mark a comment only as the first non-blank character; inside a value they
        // stay, so "k=v ;x" gives "v ;x".
        if (pos == line.length() || line[pos] == ';' || line[pos] == '#')
            continue;

        if (line[pos] == '[') {
            ++pos;
            // The name is not trimmed, so "[ A ]" names the section " A ".
            const wxString name = TakeName(line, pos, ']');
            if (pos >= line.length()) {
                table.Problem(lineNumber, "']' expected");
                continue; // the line is skipped; its keys go on into the section before
            }
            ++pos;
            while (pos < line.length() && Blank(line[pos]))
                ++pos;
            // Only a comment may follow the ']'; other text is reported, but the section still
            // opens.
            if (pos < line.length() && line[pos] != ';' && line[pos] != '#')
                table.Problem(lineNumber, "text after the section name");
            // On a repeated name emplace keeps the first index, so current goes to the first
            // section and later keys merge into it under its first spelling.
            auto [it, added] = table.m_sectionIndex.emplace(Key(name), table.m_sections.size());
            if (added)
                table.m_sections.push_back(Section{name, {}, {}});
            else
                table.Repeat(lineNumber, wxString::Format("section [%s] appears again", name));
            current = it->second;
            continue;
        }

        wxString key = TakeName(line, pos, '=');
        // Only the right side is trimmed; the leading blanks were skipped above, so " Key =v"
        // gives "Key".
        key.Trim(true);
        // '=' is checked before the empty name, so "abc" is reported as missing '=' and "=v" as a
        // key without a name.
        if (pos >= line.length()) {
            table.Problem(lineNumber, "'=' expected");
            continue;
        }
        ++pos;
        if (key.empty()) {
            table.Problem(lineNumber, "a key without a name");
            continue;
        }
        while (pos < line.length() && Blank(line[pos]))
            ++pos;
        // The value keeps its trailing blanks.
        const wxString value = line.Mid(pos);
        // Before any section, entries go to root, which is dropped on return; a repeated key there
        // is reported with the empty name, as "[]".
        Section& section = current ? table.m_sections[*current] : root;
        auto [it, added] = section.index.emplace(Key(key), section.entries.size());
        if (added) {
            section.entries.emplace_back(key, value);
        } else {
            // The entry keeps its first spelling and its place; only its value is replaced.
            table.Repeat(lineNumber, wxString::Format("key '%s' appears again in [%s]", key, section.name));
            section.entries[it->second].second = value; // the last value counts
        }
    }
    return table;
}

const CNetIni::Section* CNetIni::Find(const wxString& section) const
{
    auto it = m_sectionIndex.find(Key(section));
    // Returns a pointer into m_sections, or nullptr for an unknown name.
    return it == m_sectionIndex.end() ? nullptr : &m_sections[it->second];
}

bool CNetIni::HasSection(const wxString& section) const { return Find(section) != nullptr; }

std::vector<wxString> CNetIni::GetSectionNames() const
{
    std::vector<wxString> names;
    for (const Section& s : m_sections)
        names.push_back(s.name);
    return names;
}

std::vector<wxString> CNetIni::GetKeyNames(const wxString& section) const
{
    std::vector<wxString> names;
    if (const Section* s = Find(section))
        for (const auto& entry : s->entries)
            names.push_back(entry.first);
    return names;
}

std::optional<wxString> CNetIni::ReadIniValue(const wxString& section, const wxString& key) const
{
    const Section* s = Find(section);
    if (!s)
        return std::nullopt;
    auto it = s->index.find(Key(key));
    if (it == s->index.end())
        return std::nullopt;
    return s->entries[it->second].second;
}

wxString CNetIni::DescribeProblems() const
{
    wxString text;
    for (const wxString& p : m_problems)
        text += (text.empty() ? "" : "; ") + p;
    if (m_problemCount > m_problems.size())
        text += wxString::Format("; and %zu more", m_problemCount - m_problems.size());
    return text;
}
