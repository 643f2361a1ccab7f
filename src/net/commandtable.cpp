/*
 * Tests whether a line names a command: a case-blind prefix, then either a word ending in ":", the
 * line's end, or a blank.
 */
#include "net/commandtable.h"

#include "base/textutil.h"

namespace cmdtable {

bool Matches(std::string_view line, std::string_view word)
{
    if (word.empty() || !textutil::StartsNoCase(line, word))
        return false;
    if (word.back() == ':' || line.size() == word.size())
        return true;
    const char next = line[word.size()];
    return next == ' ' || next == '\t' || next == '\r' || next == '\n';
}

} // namespace cmdtable
