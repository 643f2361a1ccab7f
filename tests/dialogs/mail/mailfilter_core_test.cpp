/*
 * Table tests of the filter dialog's pure logic. CheckPhone rewrites the number it is given into
 * its cleaned form and returns an empty string when the number is accepted, or else a refusal
 * message. PlanOk turns a filled-in Form into a Plan that holds a refusal, the ordered request
 * steps, the three save flags and the number to save. Every row starts from a fresh copy of its
 * inputs, so nothing carries over from one row to the next.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "dialogs/mail/mailfilter_core.h"

using mailfilter::Step;

TEST(MailFilterCore, PhoneTable)
{
    // One row per number: the text as typed, the network code, the text expected in the variable
    // after the call, and the message expected back.
    struct Case {
        const char* phone;
        const char* code;
        const char* cleaned;
        const char* message; // "" accepted
    } cases[] = {
        {"555-123.45 67", "GB", "5551234567", ""},
        {"", "GB", "", " is not a valid Orbitane phone number"},
        {"555123456", "GB", "555123456", "555123456 is not a valid Orbitane phone number"},
        {"12ab", "GB", "12ab", "12ab is not a valid phone number"},
        {"+44 1234", "IR", "+441234", "+441234 is not a valid phone number"},
        {"8816-1234-5678", "IR", "881612345678", ""},
        {"881512345678", "IR", "881512345678", "881512345678 is not a valid Iridium phone number"},
        {"870 123 456 789", "IS", "870123456789", ""},
        {"87012345678", "IS", "87012345678", "87012345678 is not a valid Isatphone Pro phone number"},
        {"12", "", "12", ""}, // an unknown network checks digits only
    };
    // As the rows show, spaces, dashes and dots are stripped, while letters and a leading plus are
    // kept. Such a number gets the generic message, whereas a number of digits alone that breaks
    // its network's rule has that network named in the message.
    for (const auto& c : cases) {
        // The row is copied into a local wxString because the second check reads what CheckPhone
        // wrote back into its argument.
        wxString phone = c.phone;
        EXPECT_EQ(mailfilter::CheckPhone(phone, c.code), c.message) << c.phone;
        EXPECT_EQ(phone, c.cleaned) << c.phone;
    }
    // Index 1 maps to the IR code, and index 7 gives an empty code, which the last phone row shows
    // is checked for digits only.
    EXPECT_EQ(mailfilter::NetworkCode(1), "IR");
    EXPECT_EQ(mailfilter::NetworkCode(7), "");
}

TEST(MailFilterCore, OkPlanTable)
{
    // The baseline has a user and valid sizes with nothing ticked, so each row changes only the
    // fields it tests.
    auto form = [] {
        mailfilter::Form f;
        f.user = "bob";
        f.inboundSize = "50";
        f.outboundSize = "250";
        f.purgeSize = "50";
        return f;
    };
    // The expected refusal, the ordered steps and the save flags are compared for every row; phone
    // is compared only when saveSms is expected.
    struct Case {
        const char* name;
        std::function<void(mailfilter::Form&)> fill;
        const char* refusal;
        std::vector<Step> requests;
        bool saveSms, saveInbound, saveOutbound;
        const char* phone;
    } cases[] = {
        {"nothing ticked", [](auto&) {}, "", {}, false, false, false, ""},
        {"sms enable cleans the number",
         [](auto& f) {
             f.smsMode = 1;
             f.phone = "555-123.45 67";
         },
         "",
         {Step::Sms},
         true,
         false,
         false,
         "5551234567"},
        {"sms disable takes the number as it stands",
         [](auto& f) {
             // With mode 0 the number is neither checked nor cleaned, yet the SMS step is still
             // queued and the number is still saved as typed.
             f.smsMode = 0;
             f.phone = "12ab";
         },
         "",
         {Step::Sms},
         true,
         false,
         false,
         "12ab"},
        {"sms enable with a bad number stops everything",
         [](auto& f) {
             // Move is also ticked here, and the bad number still empties the whole plan: any
             // refusal clears every step and every save flag.
             f.smsMode = 1;
             f.phone = "12ab";
             f.move = true;
         },
         "12ab is not a valid phone number",
         {},
         false,
         false,
         false,
         ""},
        {"sms unselected ignores the number", [](auto& f) { f.phone = "12ab"; }, "", {}, false, false, false, ""},
        {"move alone also sets the inbound size",
         [](auto& f) { f.move = true; },
         "",
         {Step::Move, Step::Size},
         false,
         true,
         false,
         ""},
        {"only outbound queues nothing", [](auto& f) { f.setOutbound = true; }, "", {}, false, false, true, ""},
        {"everything in order",
         [](auto& f) {
             f.smsMode = 1;
             f.phone = "5551234567";
             // With every box ticked, the order is fixed: SMS, then move with its size step, then
             // the three purges, then sync. setOutbound adds no step and only sets saveOutbound.
             f.move = f.setOutbound = f.purgeInbox = f.purgeBigMail = f.purgeLarger = f.sync = true;
         },
         "",
         {Step::Sms, Step::Move, Step::Size, Step::PurgeInbox, Step::PurgeBigMail, Step::PurgeLarger, Step::Sync},
         true,
         true,
         true,
         "5551234567"},
        {"no user",
         [](auto& f) {
             // With no user, the plan is refused even though a purge was asked for.
             f.user.clear();
             f.purgeInbox = true;
         },
         "Select a user first.",
         {},
         false,
         false,
         false,
         ""},
        {"bad outbound size",
         [](auto& f) {
             f.setOutbound = true;
             f.outboundSize = "abc";
         },
         "abc is not a valid size: enter a whole number of Kb, 1 or more.",
         {},
         false,
         false,
         false,
         ""},
        {"zero inbound size with sms first",
         [](auto& f) {
             // The size check refuses even though the SMS disable would otherwise have queued a
             // step.
             f.smsMode = 0;
             f.setInbound = true;
             f.inboundSize = "0";
         },
         "0 is not a valid size: enter a whole number of Kb, 1 or more.",
         {},
         false,
         false,
         false,
         ""},
        {"bad purge size",
         [](auto& f) {
             f.purgeLarger = true;
             f.purgeSize = "60k";
         },
         "60k is not a valid size: enter a whole number of Kb, 1 or more.",
         {},
         false,
         false,
         false,
         ""},
        {"an unticked bad size is not looked at",
         [](auto& f) {
             // The invalid purge size is not looked at because purgeLarger stays unticked.
             f.purgeSize = "x";
             f.purgeInbox = true;
         },
         "",
         {Step::PurgeInbox},
         false,
         false,
         false,
         ""},
    };
    for (const auto& c : cases) {
        mailfilter::Form f = form();
        c.fill(f);
        const mailfilter::Plan plan = mailfilter::PlanOk(f);
        EXPECT_EQ(plan.refusal, c.refusal) << c.name;
        EXPECT_EQ(plan.requests, c.requests) << c.name;
        EXPECT_EQ(plan.saveSms, c.saveSms) << c.name;
        EXPECT_EQ(plan.saveInbound, c.saveInbound) << c.name;
        EXPECT_EQ(plan.saveOutbound, c.saveOutbound) << c.name;
        // Rows that save no number leave their phone column empty, so the plan's phone is not
        // compared for them.
        if (c.saveSms) {
            EXPECT_EQ(plan.phone, c.phone) << c.name;
        }
    }
}
