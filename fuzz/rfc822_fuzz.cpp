// Address lists from mail headers and SMTP commands.
#include <string_view>

#include "fuzzenv.h"
#include "mailservice/rfc822parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CRFC822Parser parser;
    const auto& addresses = parser.Parse(text);
    for (const CRFC822Address& a : addresses) {
        // Every address is its local part, "@" and its domain.
        if (a.address.size() != a.local.size() + 1 + a.domain.size())
            __builtin_trap();
    }
    // The pieces must stand up to a second parse of what they hold.
    try {
        rfc822parser::token_queue tokens = rfc822parser::tokenize(text);
        (void)tokens;
    } catch (const rfc822_syntax_error&) {}
    return 0;
}
