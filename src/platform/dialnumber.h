// The one rule for a number that goes to a dial: what a device or a dial-up
// chat is given to dial. The dial characters are the digits, "+", "*", "#"
// and "," (a pause). A number as people write it may hold blanks, dashes,
// dots and parentheses between them ("+44 (0)20 7946-0958", "00 870 7612
// 34567"): those are left out when it is dialled, and so is a trunk prefix
// "(0)" written after the international prefix ("+" or "00") and the
// country code ("+442079460958": it is dialled only from inside that
// country). Anything else (a letter,
// a tab, a line end, any other sign) is no number: nothing of it is dialled,
// since a chat would take it for words of its own. Neither is a text of
// separators and signs without a digit ("- -", "()", "+"): a modem told to
// dial it would go off the hook and dial nothing. No text at all (or blanks
// alone) is no number given.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dialnumber {

// The words of the rule, for the messages that refuse a number.
inline constexpr const char* kRule = "digits, \"+\", \"*\", \"#\" and \",\", at least one digit (blanks, dashes, "
                                     "dots and parentheses between them are left out)";

// True when `number` holds dial characters only (an empty one too).
bool IsDialCharacters(std::string_view number);

// The number as it is dialled: the separators left out; empty when
// `typed` is empty or blanks alone. Nothing when it holds anything else,
// or no digit (the number is then refused whole).
std::optional<std::string> Dialled(std::string_view typed);

} // namespace dialnumber
