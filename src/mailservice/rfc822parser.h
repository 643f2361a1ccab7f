// RFC 822 address lists: a lexer that cuts the text into tokens and a
// recursive-descent parser with one operation per grammar production. The
// front end CRFC822Parser collects the mailboxes into an array; display
// names, group names, comments and folded line breaks are dropped.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// One parsed mailbox. All three texts are made of token texts: quoted
// strings keep their quotes and backslashes, domain literals their brackets.
struct CRFC822Address {
    std::string address; // local part, "@", domain
    std::string local;   // local part
    std::string domain;  // domain
};

// Raised by the lexer and the parser; what() is the message.
class rfc822_syntax_error : public std::runtime_error {
public:
    explicit rfc822_syntax_error(const std::string& message) : std::runtime_error(message) {}
};

namespace rfc822parser {

enum token_kind : int {
    kAtom = 0,
    kChar = 1,          // one of , . : ; < > @
    kDomainLiteral = 2, // with its brackets
    kQuotedString = 3,  // with its double quotes
};

struct token {
    int kind = kAtom;
    std::string text;
};

using token_queue = std::deque<token>;

// Receives each mailbox as soon as it is complete.
class address_committer {
public:
    virtual void commit(const CRFC822Address& address) = 0;
    virtual ~address_committer() = default;
};

// The remaining tokens and the receiver of the mailboxes (may be null).
struct parser_state {
    token_queue tokens;
    address_committer* committer = nullptr;
};

token_queue tokenize(std::string_view text);
// `pos` is just after an opening parenthesis; returns the position after
// the matching closing one, or `end` when the comment is not closed.
std::string_view::const_iterator eat_comment(std::string_view::const_iterator pos,
                                             std::string_view::const_iterator end);

void parse_address_list(parser_state& state);
void parse_address(parser_state& state);
void parse_group(parser_state& state);
CRFC822Address parse_mailbox(parser_state& state);
CRFC822Address parse_route_addr(parser_state& state);
CRFC822Address parse_addr_spec(parser_state& state);
std::string parse_local_part(parser_state& state);
std::string parse_domain(parser_state& state);
std::string parse_subdomain(parser_state& state);
std::string parse_word(parser_state& state);
void expect_comma(parser_state& state);
std::string expect_lt(parser_state& state);
std::string expect_gt(parser_state& state);
std::string expect_at(parser_state& state);
std::string expect_dot(parser_state& state);

} // namespace rfc822parser

// Front end: build one on the stack and call Parse once per text. Each
// parser is independent, so any number of threads may parse at once.
class CRFC822Parser : public rfc822parser::address_committer {
public:
    CRFC822Parser() = default;
    ~CRFC822Parser() override = default;

    // Parses an address list. Never throws: the result holds every mailbox
    // completed before the first syntax error (none when the lexer fails).
    // The reference stays valid until the next Parse or destruction.
    const std::vector<CRFC822Address>& Parse(std::string_view text);

    // True when the last Parse read the whole text: no syntax error and
    // nothing left over after the list.
    bool Complete() const { return m_complete; }

    void commit(const CRFC822Address& address) override { Commit(address); }
    void Commit(const CRFC822Address& address) { m_addresses.push_back(address); }

private:
    std::vector<CRFC822Address> m_addresses;
    bool m_complete = false;
};
