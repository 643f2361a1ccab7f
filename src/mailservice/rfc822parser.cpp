/*
 * Cuts an address text into tokens, then walks them by recursive descent, handing each finished
 * mailbox to the state's committer as soon as it is read. tokenize builds the whole queue first;
 * the parse_ functions then consume it from the front and report each failure as an
 * rfc822_syntax_error. Looking ahead over atoms and quoted strings decides between a group and a
 * mailbox, and between a route-addr and a plain addr-spec, before anything is consumed.
 * CRFC822Parser::Parse runs both stages and keeps the mailboxes committed before any error.
 */
#include "mailservice/rfc822parser.h"

namespace rfc822parser {

namespace {

using iter = std::string_view::const_iterator;

// Space and control characters are not listed here; IsAtomChar keeps them out through its range
// check instead.
bool IsSpecial(unsigned char c)
{
    switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '.':
    case '[':
    case ']': return true;
    default: return false;
    }
}

// 0x21-0x7F without the specials (DEL counts as an atom character).
bool IsAtomChar(unsigned char c) { return c >= 0x21 && c <= 0x7F && !IsSpecial(c); }

bool IsBlank(unsigned char c) { return c == ' ' || c == '\t'; }

const char* const kUnterminatedString = "Quoted-string lacks terminating '\"'.";
const char* const kUnterminatedLiteral = "domain-literal lacks terminating ']'.";
const char* const kNeither = "Input is neither 'addr_spec' nor 'route_addr'.";
const char* const kEndOfInput = "Unexpected end of input.";

// Copies the string, quotes and backslash pairs unchanged, into one token and returns the position
// after the closing quote; for example, the text a\"b" after the opening quote gives the token
// "a\"b", because the escaped quote does not end it.
iter ReadQuotedString(iter p, iter end, token_queue& out)
{
    // p is just after the opening quote.
    if (p == end)
        throw rfc822_syntax_error("Blank incomplete 'quoted-pair'.");
    std::string text = "\"";
    while (p != end) {
        unsigned char b = static_cast<unsigned char>(*p++);
        // A NUL or 8-bit byte ends the string as unterminated, even when a closing quote follows.
        if (b == 0 || b >= 0x80)
            throw rfc822_syntax_error(kUnterminatedString);
        // The byte after a backslash is taken as it is, a quote included; a backslash as the last
        // byte fails.
        if (b == '\\') {
            if (p == end)
                throw rfc822_syntax_error("Incomplete 'quoted-pair'.");
            text += '\\';
            text += *p++;
            continue;
        }
        text += static_cast<char>(b);
        if (b == '"') {
            out.push_back({kQuotedString, std::move(text)});
            return p;
        }
    }
    throw rfc822_syntax_error(kUnterminatedString);
}

// Reads the literal like a quoted string, except that an unescaped '[' also fails, so literals
// never nest.
iter ReadDomainLiteral(iter p, iter end, token_queue& out)
{
    // p is just after the opening bracket.
    if (p == end)
        throw rfc822_syntax_error("Blank incomplete 'domain-literal'.");
    std::string text = "[";
    while (p != end) {
        unsigned char b = static_cast<unsigned char>(*p++);
        if (b == 0 || b == '[' || b >= 0x80)
            throw rfc822_syntax_error(kUnterminatedLiteral);
        if (b == '\\') {
            if (p == end)
                throw rfc822_syntax_error("Incomplete 'domain-literal'.");
            text += '\\';
            text += *p++;
            continue;
        }
        text += static_cast<char>(b);
        if (b == ']') {
            out.push_back({kDomainLiteral, std::move(text)});
            return p;
        }
    }
    throw rfc822_syntax_error(kUnterminatedLiteral);
}

bool FrontIsChar(const parser_state& s, char c)
{
    return !s.tokens.empty() && s.tokens.front().kind == kChar && s.tokens.front().text.size() == 1 &&
        s.tokens.front().text[0] == c;
}

// Scans over atoms and quoted strings from the front without consuming
// them; returns the index of the first other token, or the queue size.
size_t LookAhead(const parser_state& s)
{
    size_t i = 0;
    while (i < s.tokens.size() && (s.tokens[i].kind == kAtom || s.tokens[i].kind == kQuotedString))
        ++i;
    return i;
}

bool IsCharToken(const token& t, char c) { return t.kind == kChar && t.text.size() == 1 && t.text[0] == c; }

// An empty queue and a wrong token throw different messages; on success the expected character is
// returned as text.
std::string ExpectChar(parser_state& s, char c, const char* message)
{
    if (s.tokens.empty())
        throw rfc822_syntax_error(kEndOfInput);
    if (!IsCharToken(s.tokens.front(), c))
        throw rfc822_syntax_error(message);
    s.tokens.pop_front();
    return std::string(1, c);
}

// With no committer the mailboxes are parsed and then dropped.
void Commit(parser_state& s, const CRFC822Address& a)
{
    if (s.committer)
        s.committer->commit(a);
}

// A source route "@" domain *("," "@" domain) ":" ahead of an addr-spec.
// Routes are obsolete; the route is read and dropped, and the mailbox is
// the final addr-spec.
void SkipRoute(parser_state& s)
{
    // For "<@a,@b:x@c>" the route "@a,@b:" is read and dropped, and x@c is left for the addr-spec.
    expect_at(s);
    parse_domain(s);
    while (FrontIsChar(s, ',')) {
        s.tokens.pop_front();
        expect_at(s);
        parse_domain(s);
    }
    ExpectChar(s, ':', "Expected ':'.");
}

} // namespace

// Tracing "(a(b)c)d" from just after the first '(': the depth goes 1, 2, 1, 0, and the position of
// 'd' is returned. A backslash skips the next byte, so "\)" never closes a comment; only bytes
// 0x80-0x9F are refused.
iter eat_comment(iter pos, iter end)
{
    // Nested comments are counted rather than recursed into, so a text of
    // many opening parentheses cannot exhaust the stack.
    size_t depth = 1;
    while (pos != end) {
        unsigned char b = static_cast<unsigned char>(*pos++);
        if (b == '(') {
            ++depth;
        } else if (b == '\\') {
            if (pos != end)
                ++pos;
        } else if (b == ')') {
            if (--depth == 0)
                return pos;
        } else if (b >= 0x80 && b <= 0x9F) {
            throw rfc822_syntax_error("Unallowed character in comment.");
        }
    }
    return end;
}

token_queue tokenize(std::string_view text)
{
    if (text.empty())
        throw rfc822_syntax_error("Blank input address.");
    token_queue out;
    iter p = text.begin();
    const iter end = text.end();
    while (p != end) {
        unsigned char c = static_cast<unsigned char>(*p++);
        // A NUL stops the lexer.
        if (c == 0)
            break; // the rest of the text is ignored
        if (c == '(') {
            p = eat_comment(p, end);
        } else if (IsAtomChar(c)) {
            std::string atom(1, static_cast<char>(c));
            while (p != end && IsAtomChar(static_cast<unsigned char>(*p)))
                atom += *p++;
            out.push_back({kAtom, std::move(atom)});
        } else if (c == ',' || c == '.' || c == ':' || c == ';' || c == '<' || c == '>' || c == '@') {
            out.push_back({kChar, std::string(1, static_cast<char>(c))});
        } else if (c == '\r' || c == '\n') {
            if (p == end)
                break;
            unsigned char n = static_cast<unsigned char>(*p);
            if (!(IsBlank(n) || (c == '\r' && n == '\n')))
                throw rfc822_syntax_error("Line break without proper continuation.");
            ++p;
            while (p != end && IsBlank(static_cast<unsigned char>(*p)))
                ++p;
        } else if (c == '"') {
            p = ReadQuotedString(p, end, out);
        } else if (c == '[') {
            p = ReadDomainLiteral(p, end, out);
        }
        // Anything else (blanks, other control characters, ")", "\", "]",
        // 8-bit bytes) is skipped.
    }
    return out;
}

// Leftover tokens do not fail the list; Parse sees them through the queue not being empty.
void parse_address_list(parser_state& s)
{
    parse_address(s);
    while (FrontIsChar(s, ',')) {
        expect_comma(s);
        parse_address(s);
    }
    // Tokens left after the list are ignored.
}

void parse_address(parser_state& s)
{
    // The first token that is no word decides: in "team: a@b;" it is ':' at index 1, so the group
    // name is erased and the group is read. When every token is a word, as in "john", nothing can
    // follow and the input is refused.
    size_t i = LookAhead(s);
    if (i == s.tokens.size())
        throw rfc822_syntax_error(kNeither);
    if (IsCharToken(s.tokens[i], ':')) {
        s.tokens.erase(s.tokens.begin(), s.tokens.begin() + static_cast<std::ptrdiff_t>(i));
        parse_group(s);
        return;
    }
    Commit(s, parse_mailbox(s));
}

// At least one mailbox must follow the ':': in "x:;" the ';' reaches parse_word and fails. Members
// are committed one by one, so an error midway keeps the earlier ones.
void parse_group(parser_state& s)
{
    if (!FrontIsChar(s, ':'))
        throw rfc822_syntax_error("Expected a ':'.");
    s.tokens.pop_front();
    Commit(s, parse_mailbox(s));
    for (;;) {
        if (s.tokens.empty())
            throw rfc822_syntax_error("Missing ';' at end of address group.");
        if (FrontIsChar(s, ';')) {
            s.tokens.pop_front();
            return;
        }
        expect_comma(s);
        Commit(s, parse_mailbox(s));
    }
}

CRFC822Address parse_mailbox(parser_state& s)
{
    // In "John Doe <j@d>" the '<' sits at index 2, and the display name before it is erased; any
    // other token means an addr-spec that starts at the front.
    size_t i = LookAhead(s);
    if (i == s.tokens.size())
        throw rfc822_syntax_error(kNeither);
    if (IsCharToken(s.tokens[i], '<')) {
        s.tokens.erase(s.tokens.begin(), s.tokens.begin() + static_cast<std::ptrdiff_t>(i));
        return parse_route_addr(s);
    }
    return parse_addr_spec(s);
}

CRFC822Address parse_route_addr(parser_state& s)
{
    expect_lt(s);
    if (FrontIsChar(s, '@'))
        SkipRoute(s);
    CRFC822Address a = parse_addr_spec(s);
    expect_gt(s);
    return a;
}

CRFC822Address parse_addr_spec(parser_state& s)
{
    CRFC822Address a;
    a.local = parse_local_part(s);
    expect_at(s);
    a.domain = parse_domain(s);
    // Quoted strings and domain literals keep their quotes, backslashes and brackets in all three
    // texts.
    a.address = a.local + "@" + a.domain;
    return a;
}

// The optional repetitions "." word and "." sub-domain: a step that does
// not match leaves the queue as it was and ends the repetition. Looking at
// the two front tokens gives the same result as trying the step and
// restoring the queue, without copying it.
namespace {
// In "a.b@c", after "a" the pair ".", "b" continues the local part; in "a.@c" the '.' is followed
// by '@', so the loop stops, the '.' stays, and the following expect_at fails.
bool NextIsDotThen(const parser_state& s, int kind1, int kind2)
{
    return s.tokens.size() >= 2 && IsCharToken(s.tokens[0], '.') &&
        (s.tokens[1].kind == kind1 || s.tokens[1].kind == kind2);
}
} // namespace

std::string parse_local_part(parser_state& s)
{
    std::string text = parse_word(s);
    while (NextIsDotThen(s, kAtom, kQuotedString)) {
        expect_dot(s);
        text += "." + parse_word(s);
    }
    return text;
}

std::string parse_domain(parser_state& s)
{
    std::string text = parse_subdomain(s);
    while (NextIsDotThen(s, kAtom, kDomainLiteral)) {
        expect_dot(s);
        text += "." + parse_subdomain(s);
    }
    return text;
}

std::string parse_subdomain(parser_state& s)
{
    if (s.tokens.empty())
        throw rfc822_syntax_error(kEndOfInput);
    token& t = s.tokens.front();
    if (t.kind != kAtom && t.kind != kDomainLiteral)
        throw rfc822_syntax_error("Expected 'sub_domain'.");
    // The text is moved out of the front token, which is popped right after.
    std::string text = std::move(t.text);
    s.tokens.pop_front();
    return text;
}

std::string parse_word(parser_state& s)
{
    if (s.tokens.empty())
        throw rfc822_syntax_error(kEndOfInput);
    token& t = s.tokens.front();
    if (t.kind != kAtom && t.kind != kQuotedString)
        throw rfc822_syntax_error("Expected 'word'.");
    std::string text = std::move(t.text);
    s.tokens.pop_front();
    return text;
}

// A run of commas counts as one separator, so "a@b,,c@d" yields both mailboxes.
void expect_comma(parser_state& s)
{
    if (!FrontIsChar(s, ','))
        throw rfc822_syntax_error("Expected ','.");
    while (FrontIsChar(s, ','))
        s.tokens.pop_front();
}

std::string expect_lt(parser_state& s) { return ExpectChar(s, '<', "Expected '<'."); }
std::string expect_gt(parser_state& s) { return ExpectChar(s, '>', "Expected '>'."); }
std::string expect_at(parser_state& s) { return ExpectChar(s, '@', "Expected '@'."); }
std::string expect_dot(parser_state& s) { return ExpectChar(s, '.', "Expected '.'."); }

} // namespace rfc822parser

const std::vector<CRFC822Address>& CRFC822Parser::Parse(std::string_view text)
{
    // The results of an earlier call are dropped first, so the returned reference only ever holds
    // this text's mailboxes.
    m_addresses.clear();
    m_complete = false;
    try {
        rfc822parser::parser_state state;
        state.tokens = rfc822parser::tokenize(text);
        state.committer = this;
        rfc822parser::parse_address_list(state);
        // For "a@b c" the mailbox a@b is returned, but the leftover "c" leaves Complete false.
        m_complete = state.tokens.empty();
    } catch (...) {
        // Parsing simply ends; the mailboxes completed so far stay.
    }
    return m_addresses;
}
