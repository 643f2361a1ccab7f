/*
 * Cuts chat scripts into send/expect pairs and replaces the "$" words inside each text once it is
 * cut. SplitChat makes the pairs first; MakeDialChat then rewrites every send and expect text,
 * working out each word's value at most once per chat. The number goes through DialledNumber,
 * whose refusal ends up in the DialChat that is returned.
 */
#include "settings/dialchat.h"

#include "base/fileutil.h"
#include "platform/dialnumber.h"

ChatPairs SplitChat(const wxString& script)
{
    std::vector<wxString> tokens;
    wxString token;
    // Only the space character separates tokens; a tab or newline stays inside its token.
    for (wxUniChar c : script) {
        if (c == ' ') {
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
        } else {
            token += c;
        }
    }
    if (!token.empty())
        tokens.push_back(token);
    ChatPairs pairs;
    // Example: "ATZ OK ATDT" gives ("ATZ", "OK") and ("ATDT", "").
    for (size_t i = 0; i < tokens.size(); i += 2)
        pairs.emplace_back(tokens[i], i + 1 < tokens.size() ? tokens[i + 1] : wxString());
    return pairs;
}

std::optional<wxString> DialledNumber(const wxString& number, const wxString& source, wxString& refusal)
{
    const std::optional<std::string> dialled = dialnumber::Dialled(fileutil::ToUtf8(number));
    if (!dialled) {
        refusal = wxString::Format("The number to dial from %s is not dialled: it may hold only %s.", source,
                                   dialnumber::kRule);
        return std::nullopt;
    }
    return fileutil::FromUtf8(*dialled);
}

DialChat MakeDialChat(const wxString& script, const ChatWords& words)
{
    DialChat chat;
    chat.pairs = SplitChat(script);
    // Each value is found once, when a text first asks for it.
    std::optional<wxString> number, localIp;
    auto value = [&](const wxString& word) -> wxString {
        if (word == "$identity")
            return words.identity;
        if (word == "$password")
            return words.password;
        if (word == "$dialno") {
            if (!number) {
                // A refused number becomes empty while chat.refusal already holds its reason, so
                // the check below does not overwrite that reason with "no number".
                number = DialledNumber(words.number, words.numberSource, chat.refusal).value_or(wxString());
                // A chat that dials an empty number takes the line and dials
                // nothing.
                if (number->empty() && chat.refusal.empty())
                    chat.refusal = wxString::Format("There is no number to dial in %s.", words.numberSource);
            }
            return *number;
        }
        // Only "$localip" gets here, since kWords lists just four words; a null localIp gives an
        // empty value.
        if (!localIp)
            localIp = words.localIp ? words.localIp() : wxString();
        return *localIp;
    };
    static const wxString kWords[] = {"$identity", "$password", "$dialno", "$localip"};
    auto replace = [&](wxString& text) {
        // A text without '$' is left untouched.
        if (text.Find('$') == wxNOT_FOUND)
            return;
        wxString out;
        for (size_t i = 0; i < text.length();) {
            bool replaced = false;
            // Words are tried at each '$' and none is a prefix of another, so at most one can
            // match. An unknown "$x" is copied one character at a time. A value is appended to out
            // and never scanned again, so a password holding "$dialno" stays literal. Example:
            // "login:$identity" with identity "guest" becomes "login:guest".
            if (text[i] == '$')
                for (const wxString& word : kWords)
                    if (text.compare(i, word.length(), word) == 0) {
                        out += value(word);
                        i += word.length();
                        replaced = true;
                        break;
                    }
            if (!replaced)
                out += text[i++];
        }
        text = out;
    };
    for (auto& [send, expect] : chat.pairs) {
        replace(send);
        replace(expect);
    }
    return chat;
}
