// Command tables of the line protocols: each command is its exact word,
// the states it is allowed in and one handler. A line names a command only
// when it begins with the whole word (letters compared without regard to
// case) followed by the end of the line or a blank; "QUITX" is not "QUIT".
// A word that ends in ":" ("MAIL FROM:") is followed directly by its
// argument.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace cmdtable {

// True when `line` names the command `word` (see above).
bool Matches(std::string_view line, std::string_view word);

// The bit of a state in a command's state mask.
constexpr uint32_t State(int state) { return uint32_t{1} << state; }
constexpr uint32_t kAnyState = ~uint32_t{0};

template <class Handler> struct Command {
    std::string_view word;
    uint32_t states; // State(n) | State(m) ...
    Handler handler;
};

// The command that `line` names, when it is allowed in `state`; null for
// an unknown command and for one not allowed in that state.
template <class Handler>
const Command<Handler>* Find(std::span<const Command<Handler>> table, std::string_view line, int state)
{
    for (const Command<Handler>& c : table)
        if (Matches(line, c.word))
            return (c.states & State(state)) ? &c : nullptr;
    return nullptr;
}

} // namespace cmdtable
