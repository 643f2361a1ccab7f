// The chat scripts of the dialling devices: how a script is cut into its
// send/expect pairs, and the dial chat of a connection type with its "$"
// words replaced. The words are replaced inside the texts after the script
// is cut, so a value (a login name, a password, a number) never adds a pair
// however it is spelled; a blank in it stays in its text. The number
// replaced is the number as it is dialled (platform/dialnumber.h).
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <wx/string.h>

// A chat script's send and expect texts, in their order.
using ChatPairs = std::vector<std::pair<wxString, wxString>>;

// Cuts a chat script into its pairs: tokens at blanks (the blank alone;
// runs of blanks are one separator, none at either end), taken two by two;
// an odd last token is a send text with an empty expect text.
ChatPairs SplitChat(const wxString& script);

// A connection type's dial chat as it is run.
struct DialChat {
    ChatPairs pairs;
    // Why it cannot be run (its "$dialno" stands for a number that is no
    // number to dial, or for no number at all); empty when it can.
    wxString refusal;
};

// What the dial chat's words stand for. `number` is the number as typed or
// stored (`numberSource` names where it came from, for the refusal);
// `localIp` is asked only when the chat holds "$localip".
struct ChatWords {
    wxString identity, password, number, numberSource;
    wxString (*localIp)() = nullptr;
};

// The dial chat of `script`: cut, then "$identity", "$password", "$dialno"
// and "$localip" replaced inside each text (every occurrence, left to
// right; a value is never read again for words).
DialChat MakeDialChat(const wxString& script, const ChatWords& words);

// The number as it is dialled (the separators left out); nothing, with
// `refusal` saying why, when it holds anything but dial characters and
// separators. `source` names where the number came from.
std::optional<wxString> DialledNumber(const wxString& number, const wxString& source, wxString& refusal);
