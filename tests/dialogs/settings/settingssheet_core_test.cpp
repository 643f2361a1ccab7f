// OK of the Settings sheet over pages that only record what is asked of
// them: every check before any save, the first refusal shown alone, the
// saves in their own order and stopped by the first page that does not save.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/numbertext.h"
#include "dialogs/settings/settingssheet_core.h"

namespace {

class RecordingPage : public CSettingsPage {
public:
    RecordingPage(std::string name, std::string refusal, bool saves, std::string& log)
        : m_name(std::move(name)), m_refusal(std::move(refusal)), m_saves(saves), m_log(log)
    {}
    wxString CheckPage() override
    {
        m_log += "check " + m_name + ";";
        return wxString::FromUTF8(m_refusal);
    }
    bool SavePage() override
    {
        m_log += "save " + m_name + ";";
        return m_saves;
    }

private:
    std::string m_name, m_refusal;
    bool m_saves;
    std::string& m_log;
};

// A page that keeps the interface's check.
class UncheckedPage : public CSettingsPage {
public:
    explicit UncheckedPage(std::string& log) : m_log(log) {}
    bool SavePage() override
    {
        m_log += "save plain;";
        return true;
    }

private:
    std::string& m_log;
};

} // namespace

TEST(SettingsSheetCore, EveryCheckComesBeforeAnySaveAndTheFirstRefusalIsShownAlone)
{
    struct Case {
        const char* name;
        const char* refusalA; // "" passes
        const char* refusalC;
        bool savesB;
        const char* log;
        const char* shown; // the one message shown with its page, "" none
        bool result;
    } cases[] = {
        {"all pass: checks in the check order, saves in the save order", "", "", true,
         "check A;check B;check C;save C;save B;save A;", "", true},
        {"a refusal stops the checks and saves nothing", "", "C refused", true, "check A;check B;check C;",
         "C: C refused", false},
        {"two refusals: the first in the check order is shown", "A refused", "C refused", true, "check A;",
         "A: A refused", false},
        {"a page that does not save ends the saves; earlier ones stay saved", "", "", false,
         "check A;check B;check C;save C;save B;", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        RecordingPage a("A", c.refusalA, true, log);
        RecordingPage b("B", "", c.savesB, log);
        RecordingPage cPage("C", c.refusalC, true, log);
        std::vector<wxString> shown;
        // The refusal comes with its page, whose title its box bears.
        const auto refuse = [&](CSettingsPage& page, const wxString& m) {
            shown.push_back(wxString(&page == &a ? "A: " : &page == &cPage ? "C: " : "B: ") + m);
        };
        const bool saved = CheckThenSavePages({&a, &b, &cPage}, {&cPage, &b, &a}, refuse);
        EXPECT_EQ(saved, c.result);
        EXPECT_EQ(log, c.log);
        if (*c.shown) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0], c.shown);
        } else {
            EXPECT_TRUE(shown.empty());
        }
    }
}

TEST(SettingsSheetCore, APageWithoutChecksPassesAndIsSaved)
{
    std::string log;
    UncheckedPage plain(log);
    RecordingPage last("Z", "", true, log);
    int shown = 0;
    EXPECT_TRUE(
        CheckThenSavePages({&plain, &last}, {&last, &plain}, [&](CSettingsPage&, const wxString&) { ++shown; }));
    EXPECT_EQ(log, "check Z;save Z;save plain;");
    EXPECT_EQ(shown, 0);
}

// The one check of every number field: the whole text (white space around
// it aside) is a decimal number within the field's range; an empty text
// passes only where the field gives it a meaning. What a field saves
// unchecked (greyed) is the number its text begins with, as the leading
// digits read it: 0 where none.
TEST(NumberFields, OnlyAWholeNumberInRangePasses)
{
    constexpr auto kRefused = EmptyNumber::Refused;
    constexpr auto kAllowed = EmptyNumber::Allowed;
    struct Case {
        const char* text;
        std::int64_t min, max;
        EmptyNumber empty;
        bool passes;
        int saved; // unchecked
    } cases[] = {
        {"abc", 0, 10080, kRefused, false, 0},
        {"", 0, 10080, kRefused, false, 0},
        {"  ", 0, 10080, kRefused, false, 0},
        {"", 0, 65535, kAllowed, true, 0},
        {" ", 0, 65535, kAllowed, true, 0},
        {"abc", 0, 65535, kAllowed, false, 0},
        {"-3", 0, 10080, kRefused, false, -3},
        {"-3", -5, 5, kRefused, true, -3},
        {"192.168.10.1:-5", 0, 10080, kRefused, false, 192},
        {"192", 0, 10080, kRefused, true, 192},
        {"15x", 0, 10080, kRefused, false, 15},
        {"-7 min", 0, 10080, kRefused, false, -7},
        {"1 5", 0, 10080, kRefused, false, 1},
        {"0x10", 0, 10080, kRefused, false, 0},
        {"1.5", 0, 10080, kRefused, false, 1},
        {"-", 0, 10080, kRefused, false, 0},
        {"x15", 0, 10080, kRefused, false, 0},
        {" +15\t", 0, 10080, kRefused, true, 15},
        {"0", 0, 10080, kRefused, true, 0},
        {"10080", 0, 10080, kRefused, true, 10080},
        {"10081", 0, 10080, kRefused, false, 10081},
        {"99999999999999999999", 0, 65535, kRefused, false, INT_MAX},
        {"-99999999999999999999", 0, 65535, kRefused, false, INT_MIN},
        {"99999999999999999999x", 0, 65535, kRefused, false, INT_MAX},
        {"\xd9\xa3", 0, 10080, kRefused, false, 0}, // an Arabic-Indic three
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const wxString text = wxString::FromUTF8(c.text);
        EXPECT_EQ(IsNumberIn(text, c.min, c.max, c.empty), c.passes);
        EXPECT_EQ(NumberRefusal(text, "Field", c.min, c.max, c.empty).empty(), c.passes);
        EXPECT_EQ(AtLeastRefusal(text, "Field", c.min, c.max, c.empty).empty(), c.passes);
        EXPECT_EQ(NumberText(text).Value(), c.saved);
    }
    EXPECT_EQ(NumberText("  ").Value(7), 7) << "an empty field stands for its own value";
    EXPECT_EQ(NumberText("abc").Value(7), 0) << "text with no number is 0";
    EXPECT_EQ(NumberRefusal("abc", "Maximum Idle Time", 0, 10080),
              "Maximum Idle Time must be a number from 0 to 10080.");
    // A bound only the arithmetic needs is not the setting's: the message
    // names the lower bound alone.
    EXPECT_EQ(AtLeastRefusal("-1", "Maximum Idle Time", 0, INT_MAX / 60),
              "Maximum Idle Time must be a number of at least 0.");
    // Beyond what the arithmetic holds, it is too large, whatever its length;
    // only a number below the bound is too small.
    struct Side {
        const char* text;
        const char* message;
    } sides[] = {
        {"-1", "Seconds before connection timeout must be a number of at least 0."},
        {"abc", "Seconds before connection timeout must be a number of at least 0."},
        {"2147483648", "Seconds before connection timeout is too large."},
        {"3000000000", "Seconds before connection timeout is too large."},
        {" +99999999999 ", "Seconds before connection timeout is too large."},
        {"99999999999999999999", "Seconds before connection timeout is too large."},
        {"-99999999999999999999", "Seconds before connection timeout must be a number of at least 0."},
        {"3000000000x", "Seconds before connection timeout must be a number of at least 0."},
        {"2147483647", ""},
    };
    for (const Side& s : sides)
        EXPECT_EQ(AtLeastRefusal(s.text, "Seconds before connection timeout", 0, INT_MAX), s.message) << s.text;
    EXPECT_EQ(PortRefusal("abc", "The TCP/IP Port #"), "The TCP/IP Port # must be a number from 0 to 65535.");
    EXPECT_EQ(PortRefusal("", "The port", EmptyNumber::Allowed), "");
}
