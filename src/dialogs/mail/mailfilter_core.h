// The windowless side of the server-side filter dialog: the SMS phone
// rules, the size check, and what OK does with a filled form (which
// settings it saves and which requests it queues, in order).
#pragma once

#include <vector>
#include <wx/string.h>

class CMailBot;

namespace mailfilter {

// The SMS network code of a satellite type: "GB", "IR", "IS" for 0, 1, 2;
// empty for any other.
wxString NetworkCode(int satType);

// Removes "-", "." and " " from `phone` in place and checks it against the
// rule of `code`; returns the message to show, empty when it is accepted.
wxString CheckPhone(wxString& phone, const wxString& code);

// True for a whole number of kilobytes, 1 or more.
bool IsSize(const wxString& text);

// The form as OK reads it. smsMode: 0 Disable, 1 Enable, 2 Unselected.
struct Form {
    wxString user;
    int smsMode = 2;
    int satType = 0;
    wxString phone;
    bool move = false, setInbound = false, setOutbound = false;
    wxString inboundSize, outboundSize, purgeSize;
    bool purgeInbox = false, purgeBigMail = false, purgeLarger = false, sync = false;
};

enum class Step { Sms, Move, Size, PurgeInbox, PurgeBigMail, PurgeLarger, Sync };

struct Plan {
    wxString refusal; // when not empty: show it, save and queue nothing
    bool saveSms = false;
    bool saveInbound = false;
    bool saveOutbound = false;
    wxString phone; // cleaned when SMS is enabled
    wxString code;
    std::vector<Step> requests; // in the order they are written
};

Plan PlanOk(const Form& form);

// Saves the settings of `plan` and writes its requests through `bot`.
void Carry(const Form& form, const Plan& plan, CMailBot& bot);

} // namespace mailfilter
