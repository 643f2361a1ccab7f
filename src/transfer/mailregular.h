// The per-message generation of the mail transaction: each outbox file is
// compressed by itself and sent in windows ("wp", "send"); waiting mail is
// listed ("get") and fetched in windows, each acknowledged ("ACK") once all
// of its files arrived and decompressed. Nothing is kept between
// transfers: a broken one is simply repeated.
#pragma once

#include "transfer/mail.h"

class CMailRegular : public CMail {
public:
    CMailRegular(wxEvtHandler* eventSink, bool firstTransaction) : CMail(eventSink, firstTransaction) {}

    void CompressOutbox();
    void Send() override;
    void List() override;
    void Receive() override;

private:
    wxString CompressedCopy(const wxString& outboxFile) const;
};
