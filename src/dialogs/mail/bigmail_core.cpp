/*
 * Orders the rows of the BigMail list by column and carries out the OK action on a selection
 * through CMailBot. CompareEntries compares some columns as numbers and the others byte by byte.
 * CarryOut either drops the selection at once or asks the bot to queue requests, then drops only
 * the entries whose request was written.
 */
#include "dialogs/mail/bigmail_core.h"

#include "base/fileutil.h"
#include "base/textutil.h"

namespace bigmail {

namespace {

int Bytewise(const wxString& a, const wxString& b, int ascending)
{
    // Both texts are compared as UTF-8 bytes, so case and accents order by byte value, not by
    // locale.
    const std::string x = fileutil::ToUtf8(a), y = fileutil::ToUtf8(b);
    // Descending order comes from swapping the operands rather than negating the result.
    const int c = ascending ? x.compare(y) : y.compare(x);
    // std::string::compare may return any sign-carrying value; it is folded to -1, 0 or 1.
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

int Numbers(long x, long y, int ascending)
{
    if (x == y)
        return 0;
    const int less = x < y ? -1 : 1;
    return ascending ? less : -less;
}

} // namespace

int CompareEntries(const BigMailEntry& a, const BigMailEntry& b, int column, int ascending)
{
    switch (column) {
    // Sizes are compared by their leading integer, so "12K" sorts above "9K" (12 > 9), which a
    // byte-wise comparison would put the other way.
    case 0: return Numbers(textutil::LeadingInteger(a.m_size), textutil::LeadingInteger(b.m_size), ascending);
    case 1: return Bytewise(a.m_to, b.m_to, ascending);
    case 2: return Bytewise(a.m_from, b.m_from, ascending);
    case 3: return Numbers(textutil::LeadingInteger(a.m_idPart), textutil::LeadingInteger(b.m_idPart), ascending);
    case 4: return Bytewise(a.m_subject, b.m_subject, ascending);
    default: return 0;
    }
}

bool CarryOut(int action, const CMapStringToString& selection, CMailBot& bot)
{
    if (action == DropFromList) {
        bot.RemoveSelected(selection);
        return true;
    }
    CMapStringToString written;
    const bool all = action == ServerDelete ? bot.RequestDeleteSelected(selection, &written)
                                            : bot.RequestRetrieveSelected(selection, &written);
    // Only the entries that `written` holds leave the list; the unwritten ones stay for another
    // try.
    bot.RemoveSelected(written);
    return all;
}

} // namespace bigmail
