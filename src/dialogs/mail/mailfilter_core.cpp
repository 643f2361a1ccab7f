/*
 * Turns a filled server-side filter form into a Plan, then carries the plan out. PlanOk reads only
 * the form: it checks the SMS phone, then each size in use, then that a user is picked. It returns
 * either a refusal or the settings to save plus the requests in order. Carry does nothing for a
 * refused plan; otherwise it writes registry settings and calls the mail robot in a fixed order.
 * Both calls need the same form, because Carry reads user and sizes from the form but phone and
 * code from the plan.
 */
#include "dialogs/mail/mailfilter_core.h"

#include <algorithm>

#include "mailrobot/mailbot.h"
#include "settings/registry.h"

namespace mailfilter {

wxString NetworkCode(int satType)
{
    switch (satType) {
    case 0: return "GB";
    case 1: return "IR";
    case 2: return "IS";
    default: return wxString();
    }
}

// Separators go before the digit check, so "881-6123 456 78" becomes "881612345678", 12 digits
// starting 8816, and passes for "IR". A code with no rule accepts any all-digit string, even an
// empty one. The message shows the cleaned number.
wxString CheckPhone(wxString& phone, const wxString& code)
{
    phone.Replace("-", "");
    phone.Replace(".", "");
    phone.Replace(" ", "");
    for (wxUniChar c : phone)
        if (c < '0' || c > '9')
            return wxString::Format("%s is not a valid phone number", phone);
    if (code == "IR" && (phone.length() != 12 || !phone.StartsWith("8816")))
        return wxString::Format("%s is not a valid Iridium phone number", phone);
    if (code == "GB" && phone.length() != 10)
        return wxString::Format("%s is not a valid Orbitane phone number", phone);
    if (code == "IS" && (phone.length() != 12 || !phone.StartsWith("870")))
        return wxString::Format("%s is not a valid Isatphone Pro phone number", phone);
    return wxString();
}

// Nine digits at most keeps the value below 2^31, so ToLong cannot overflow a long. "0" and "000"
// pass the digit loop but fail value >= 1. Signs and spaces fail the loop.
bool IsSize(const wxString& text)
{
    if (text.empty() || text.length() > 9)
        return false;
    for (wxUniChar c : text)
        if (c < '0' || c > '9')
            return false;
    long value = 0;
    return text.ToLong(&value) && value >= 1;
}

namespace {

wxString SizeRefusal(const wxString& size)
{
    return wxString::Format("%s is not a valid size: enter a whole number of Kb, 1 or more.", size);
}

} // namespace

Plan PlanOk(const Form& form)
{
    Plan plan;
    // A move request counts as inbound, so it forces the inbound size to be checked and saved too.
    const bool inbound = form.setInbound || form.move;
    // Unselected (2) leaves SMS untouched. Disable (0) still saves and queues the SMS request, but
    // only Enable (1) checks and cleans the phone.
    if (form.smsMode == 0 || form.smsMode == 1) {
        plan.code = NetworkCode(form.satType);
        plan.phone = form.phone;
        if (form.smsMode == 1) {
            plan.refusal = CheckPhone(plan.phone, plan.code);
            if (!plan.refusal.empty())
                return plan;
        }
        plan.saveSms = true;
        plan.requests.push_back(Step::Sms);
    }
    // Sizes are checked before anything is saved: a size the robot or the
    // outgoing filter cannot read would hold back mail.
    const struct {
        bool used;
        const wxString& size;
    } sizes[] = {
        {inbound, form.inboundSize}, {form.setOutbound, form.outboundSize}, {form.purgeLarger, form.purgeSize}};
    for (const auto& s : sizes)
        if (s.used && !IsSize(s.size)) {
            // A fresh Plan is returned so the SMS flags set above are dropped along with the
            // refusal.
            Plan refused;
            refused.refusal = SizeRefusal(s.size);
            return refused;
        }
    if (form.move)
        plan.requests.push_back(Step::Move);
    if (inbound) {
        plan.saveInbound = true;
        plan.requests.push_back(Step::Size);
    }
    plan.saveOutbound = form.setOutbound;
    if (form.purgeInbox)
        plan.requests.push_back(Step::PurgeInbox);
    if (form.purgeBigMail)
        plan.requests.push_back(Step::PurgeBigMail);
    if (form.purgeLarger)
        plan.requests.push_back(Step::PurgeLarger);
    if (form.sync)
        plan.requests.push_back(Step::Sync);
    // The user check comes last, so a bad phone or size is reported before a missing user. A plan
    // whose only effect is saveOutbound has no requests and needs no user.
    if (form.user.empty() && !plan.requests.empty()) {
        Plan refused;
        refused.refusal = "Select a user first.";
        return refused;
    }
    return plan;
}

// The order is fixed: SMS, then move before the inbound size request, then the outbound setting,
// the purges and sync. Each saved group calls SaveMailFilter on its own.
void Carry(const Form& form, const Plan& plan, CMailBot& bot)
{
    if (!plan.refusal.empty())
        return;
    CRegistry& reg = GetRegistry();
    t_FilterInfo& filter = reg.m_FilterInfo;
    auto has = [&plan](Step step) {
        return std::find(plan.requests.begin(), plan.requests.end(), step) != plan.requests.end();
    };
    if (plan.saveSms) {
        reg.Assign(filter.smssattype, form.satType);
        reg.Assign(filter.smssatnum, plan.phone);
        reg.SaveMailFilter();
        bot.RequestSms(form.user, form.smsMode == 1, plan.phone, plan.code);
    }
    if (has(Step::Move))
        bot.RequestMove(form.user, form.inboundSize);
    if (plan.saveInbound) {
        reg.Assign(filter.cutoffsize, form.inboundSize);
        reg.SaveMailFilter();
        bot.RequestSize(form.user, form.inboundSize);
    }
    if (plan.saveOutbound) {
        reg.Assign(filter.outcutoffsize, form.outboundSize);
        reg.SaveMailFilter();
    }
    if (has(Step::PurgeInbox))
        bot.PurgeInbox(form.user);
    if (has(Step::PurgeBigMail))
        bot.PurgeBigMail(form.user);
    if (has(Step::PurgeLarger))
        bot.PurgeLarger(form.user, form.purgeSize);
    if (has(Step::Sync))
        bot.RequestSync(form.user);
}

} // namespace mailfilter
