// OK of the Settings sheet over pages that only record what is asked of
// them: every check before any save, the first refusal shown alone, the
// saves in their own order and stopped by the first page that does not save.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
        const char* shown; // the one message shown, "" none
        bool result;
    } cases[] = {
        {"all pass: checks in the check order, saves in the save order", "", "", true,
         "check A;check B;check C;save C;save B;save A;", "", true},
        {"a refusal stops the checks and saves nothing", "", "C refused", true, "check A;check B;check C;", "C refused",
         false},
        {"two refusals: the first in the check order is shown", "A refused", "C refused", true, "check A;", "A refused",
         false},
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
        const bool saved =
            CheckThenSavePages({&a, &b, &cPage}, {&cPage, &b, &a}, [&](const wxString& m) { shown.push_back(m); });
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
    EXPECT_TRUE(CheckThenSavePages({&plain, &last}, {&last, &plain}, [&](const wxString&) { ++shown; }));
    EXPECT_EQ(log, "check Z;save Z;save plain;");
    EXPECT_EQ(shown, 0);
}
