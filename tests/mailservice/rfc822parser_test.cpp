/*
 * Tests an RFC 822 address-list parser in four ways: against one shared table of texts and
 * expected mailboxes, against Python's email.utils.getaddresses for the table rows flagged as
 * agreeing, against the exact messages of the syntax errors raised by tokenize and
 * parse_address_list, and against very deep comment nesting. The two table tests read the same
 * Cases() list. The first compares each parsed mailbox field by field. The second turns the
 * expected addresses into the exact text a helper script must print.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailservice/rfc822parser.h"
#include "support/testenv.h"

using namespace std::string_literals;

namespace {

// Expected fields of one mailbox. Quotes and brackets stay as written, while blanks and comments
// between tokens are dropped, so "john . smith @ ex (x) . com" expects local "john.smith" and
// domain "ex.com".
struct Mailbox {
    std::string address, local, domain;
};

struct Case {
    std::string text;
    std::vector<Mailbox> want;
    // email.utils.getaddresses finds the same addresses, in every Python the
    // suite may run with (Debian 12's 3.11.2 is stricter than later ones).
    bool pythonAgrees;
};

// The function-local static is built once, on the first call, and both table tests then share it.
// Entries with the s suffix are std::string literals, so the bytes after an embedded \0 stay in
// the text.
const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"john@host", {{"john@host", "john", "host"}}, true},
        {"a@b", {{"a@b", "a", "b"}}, true},
        {"John Smith <john@host>, jane@other", {{"john@host", "john", "host"}, {"jane@other", "jane", "other"}}, true},
        {"john (the boss) @ host", {{"john@host", "john", "host"}}, true},
        {"(nested (comment)) a@b", {{"a@b", "a", "b"}}, true},
        {"john . smith @ ex (x) . com", {{"john.smith@ex.com", "john.smith", "ex.com"}}, true},
        {"\"a b\"@host", {{"\"a b\"@host", "\"a b\"", "host"}}, true},
        {"\"a\\\"b\"@h", {{"\"a\\\"b\"@h", "\"a\\\"b\"", "h"}}, true},
        // Debian's Python reads nothing here, nor in "a@b,,,c@d".
        {"a@[1.2.3.4]", {{"a@[1.2.3.4]", "a", "[1.2.3.4]"}}, false},
        {"team: a@x, b@y;", {{"a@x", "a", "x"}, {"b@y", "b", "y"}}, true},
        // Members are committed before the missing ";" is found.
        {"team: a@x, b@y", {{"a@x", "a", "x"}, {"b@y", "b", "y"}}, true},
        {"Joe <joe@h>, team: a@x, b@y;, z@q",
         {{"joe@h", "joe", "h"}, {"a@x", "a", "x"}, {"b@y", "b", "y"}, {"z@q", "z", "q"}},
         true},
        {"a@b,,,c@d", {{"a@b", "a", "b"}, {"c@d", "c", "d"}}, false},
        {"a@b,\r\n c@d", {{"a@b", "a", "b"}, {"c@d", "c", "d"}}, true},
        {"a@b\r\n", {{"a@b", "a", "b"}}, true},
        {"a@b\n", {{"a@b", "a", "b"}}, false},
        // After CR LF the next byte need not be a blank.
        {"a@b,\r\nc@d", {{"a@b", "a", "b"}, {"c@d", "c", "d"}}, false},
        // A source route is read and dropped; the mailbox is the addr-spec.
        {"<@r1,@r2:u@h>, v@w", {{"u@h", "u", "h"}, {"v@w", "v", "w"}}, false},
        // Grammar errors keep what was completed before them.
        {"a@b, c", {{"a@b", "a", "b"}}, false},
        {"a@b c@d", {{"a@b", "a", "b"}}, false},
        {"a@b, <c@d", {{"a@b", "a", "b"}}, false},
        {"a@b, Phrase c@d", {{"a@b", "a", "b"}}, false},
        {"john.@host", {}, false},
        {"team:;", {}, false},
        {"team: a@x, b@y;x@", {{"a@x", "a", "x"}, {"b@y", "b", "y"}}, false},
        // Lexer errors lose everything.
        {"a@b,\nc@d", {}, false},
        {"a@b, \"unterminated@host", {}, false},
        {"a@b, \"8bit\xe9\"@host", {}, false},
        {"a@b, c@[1.2", {}, false},
        {"a@b (bad \x85 comment)", {}, false},
        {"a@b, \"", {}, false},
        // An unclosed comment takes the rest of the text without an error.
        {"a@b (open comment, c@d", {{"a@b", "a", "b"}}, false},
        // An 8-bit byte outside quotes splits the text around it.
        {"j\xe9@h", {{"j@h", "j", "h"}}, false},
        {"", {}, false},
        {"   ", {}, false},
        {"\0a@b"s, {}, false},
        {"a@b\0, c@d"s, {{"a@b", "a", "b"}}, false},
    };
    return cases;
}

} // namespace

TEST(RFC822Parser, TableOfAddressLists)
{
    CRFC822Parser parser;
    // One parser object is reused for every case, so each case also checks that an earlier Parse
    // leaves nothing behind that changes a later result.
    for (const Case& c : Cases()) {
        const auto& got = parser.Parse(c.text);
        // ASSERT stops the test on a count mismatch, so the loop below never indexes past the end
        // of got.
        ASSERT_EQ(got.size(), c.want.size()) << "text: " << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].address, c.want[i].address) << c.text;
            EXPECT_EQ(got[i].local, c.want[i].local) << c.text;
            EXPECT_EQ(got[i].domain, c.want[i].domain) << c.text;
        }
    }
}

TEST(RFC822Parser, AgreesWithPythonWhereBothReadTheSame)
{
    std::vector<std::string> texts;
    // Builds one bracketed list per agreeing case inside an outer list, with every address in
    // double quotes. For example, "a@b,,,c@d" is skipped, and "\"a b\"@host" adds ["\"a
    // b\"@host"].
    std::string expected = "[";
    for (const Case& c : Cases()) {
        if (!c.pythonAgrees)
            continue;
        texts.push_back(c.text);
        // A size above 1 means a case list already follows the opening bracket, so a separator is
        // needed first.
        if (expected.size() > 1)
            expected += ", ";
        expected += "[";
        for (size_t i = 0; i < c.want.size(); ++i) {
            if (i)
                expected += ", ";
            std::string quoted;
            // Each double quote and backslash inside an address gets a backslash in front of it
            // before the address is wrapped in quotes.
            for (char ch : c.want[i].address) {
                if (ch == '"' || ch == '\\')
                    quoted += '\\';
                quoted += ch;
            }
            expected += "\"" + quoted + "\"";
        }
        expected += "]";
    }
    expected += "]\n";
    // Only the agreeing texts are passed, in table order, so the script's output lines up with
    // expected.
    auto r = testenv::Python("mailservice/getaddresses.py", texts);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);
}

TEST(RFC822Parser, ErrorsCarryTheirMessages)
{
    using namespace rfc822parser;
    struct ErrCase {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "Blank input address."},
        {"a@b\nc", "Line break without proper continuation."},
        {"\"", "Blank incomplete 'quoted-pair'."},
        {"\"ab\\", "Incomplete 'quoted-pair'."},
        {"\"ab", "Quoted-string lacks terminating '\"'."},
        {"[", "Blank incomplete 'domain-literal'."},
        {"[a\\", "Incomplete 'domain-literal'."},
        {"[a[b]", "domain-literal lacks terminating ']'."},
        {"(\x90)", "Unallowed character in comment."},
        {"phrase only", "Input is neither 'addr_spec' nor 'route_addr'."},
        {"a@b, team: x@y", "Missing ';' at end of address group."},
        {"team:;", "Expected 'word'."},
        {"a@.", "Expected 'sub_domain'."},
        {"a@", "Unexpected end of input."},
        {"<a@b", "Unexpected end of input."},
        {"<a@b;", "Expected '>'."},
        {"a b@c", "Expected '@'."},
    };
    for (const auto& c : cases) {
        std::string message;
        // The lower-level functions are called directly so that the thrown message can be seen. If
        // nothing is thrown, message stays empty and fails against every listed message.
        try {
            // A fresh state for each case keeps tokens from one case out of the next.
            parser_state state;
            state.tokens = tokenize(c.text);
            parse_address_list(state);
        } catch (const rfc822_syntax_error& e) {
            message = e.what();
        }
        EXPECT_EQ(message, c.message) << c.text;
    }
}

TEST(RFC822Parser, DeepCommentNestingDoesNotExhaustTheStack)
{
    // One million unclosed opening parentheses form a comment that takes the rest of the text
    // without an error, so only a@b is returned. The test passes only if the nesting depth does
    // not grow the call stack.
    std::string text = "a@b " + std::string(1000000, '(');
    CRFC822Parser parser;
    ASSERT_EQ(parser.Parse(text).size(), 1u);
}
