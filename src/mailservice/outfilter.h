// The outgoing filter: vets every outbox mail before it is uploaded. A mail
// that is too large for the link (unless a recipient carries the
// "+bigmail@" escape) or, with the address rule on, whose recipients match
// no expression of the outgoing whitelist, is refused: a rejection notice
// (multipart/report with the refused mail attached) goes into the sender's
// local mailbox and the mail leaves the outbox.
//
// One object serves a whole send phase on the transfer thread; it holds
// nothing between calls but what became of the last mail it refused.
#pragma once

#include <string>
#include <wx/string.h>

#include "mailservice/mailtools.h"

class COutFilter : public CMailTools {
public:
    COutFilter() = default;
    ~COutFilter() override = default;

    // True when the outbox mail at `path` may be uploaded. False when it is
    // refused: then either its notice is in the mailbox and the file is
    // gone from the outbox, or the notice could not be delivered and the
    // file stays in the outbox for a later send phase (logged), or its
    // notice is in the mailbox but the file could not be removed
    // (NotRemoved).
    bool Check(const wxString& path);
    // Why the mail the last Check refused is still in the outbox although
    // its notice was delivered; empty otherwise. The caller remembers that
    // mail, so that it is neither sent nor noticed again.
    const std::string& NotRemoved() const { return m_notRemoved; }
    // The size test: the file must be smaller than MailFilter/outcutoffsize
    // kilobytes, unless "+bigmail@" escapes are allowed and `recipients`
    // holds one.
    bool CheckSize(const std::string& recipients, const wxString& path);
    // The address test, when Misc/usewhitelistonsend is on: some whitelist
    // expression must occur in `recipients`.
    bool CheckAddress(const std::string& recipients, const wxString& path);
    // Files the notice for the mail at `path` with the reason text (which
    // it extends) and removes the mail from the outbox once the notice is
    // in the mailbox (a removal that fails: NotRemoved). Always false: the
    // mail is not uploaded.
    bool Reject(const wxString& path, std::string& reason);

    // The mailbox that receives the notice of a mail from `from`: the local
    // part of the address when it names a sub-account, a local user or an
    // alias (then its target), otherwise the gateway account.
    static wxString NoticeMailbox(const std::string& from);

private:
    std::string m_notRemoved;
};
