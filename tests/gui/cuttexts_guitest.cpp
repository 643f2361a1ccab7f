// The check every screenshot runs: what it reports as cut, on small
// windows that show each kind of cut the way the program's windows did.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "support/dialogscript.h"
#include "support/testenv.h"

namespace {

// At the same default font, this value is wider than a 170 px field and fits in a 260 px one.
const wxString kHost = "gateway.pelmo.example";

// Joins the reports with "; " so that a case can look for its expected report as a substring and a
// failure prints every report.
std::string Joined(const std::vector<std::string>& cut)
{
    std::string all;
    for (const std::string& c : cut)
        all += c + "; ";
    return all;
}

} // namespace

TEST(CutTexts, ReportsWhatDoesNotShowWholeAndNothingElse)
{
    struct Case {
        const char* what;
        wxString title;
        wxSize size;
        std::function<void(wxDialog&)> build;
        const char* reported; // "" for nothing
    } cases[] = {
        {"a text field narrower than its value", "Cut", wxSize(400, 200),
         [](wxDialog& d) { new wxTextCtrl(&d, wxID_ANY, kHost, wxPoint(5, 5), wxSize(170, -1)); },
         "wxTextCtrl \"gateway.pelmo.example\""},
        {"the same field wide enough", "Cut", wxSize(400, 200),
         [](wxDialog& d) { new wxTextCtrl(&d, wxID_ANY, kHost, wxPoint(5, 5), wxSize(260, -1)); }, ""},
        // As wide as the field that shows the value whole, but the
        // drop-down button takes its end.
        {"a combo box whose button hides the value's end", "Cut", wxSize(400, 200),
         [](wxDialog& d) { new wxComboBox(&d, wxID_ANY, kHost, wxPoint(5, 5), wxSize(200, -1)); },
         "wxComboBox \"gateway.pelmo.example\""},
        {"a title wider than its window", "About Pelmo", wxSize(188, 96), nullptr,
         "title \"About Pelmo\" wider than its window"},
        {"a title with room", "About Pelmo", wxSize(260, 96), nullptr, ""},
        {"a choice beyond the window's edge", "Cut", wxSize(200, 150),
         [](wxDialog& d) {
             // The list starts at y=70 and is 100 px high, so in a 150 px high window its lower
             // part lies outside the window.
             const wxString choices[] = {"Delete file", "Cancel delete operation"};
             new wxListBox(&d, wxID_ANY, wxPoint(10, 70), wxSize(240, 100), 2, choices);
         },
         "wxListBox \"\" beyond the window's edge"},
        {"a choice below the list's edge", "Cut", wxSize(300, 200),
         [](wxDialog& d) {
             const wxString choices[] = {"Delete file", "Keep file", "Delete all", "Cancel delete operation"};
             // 84 px of height holds fewer than the four rows, so the last choice is the one
             // reported.
             new wxListBox(&d, wxID_ANY, wxPoint(10, 10), wxSize(250, 84), 4, choices);
         },
         "wxListBox \"Cancel delete operation\" below the list's edge"},
        {"four choices with room", "Cut", wxSize(300, 200),
         [](wxDialog& d) {
             const wxString choices[] = {"Delete file", "Keep file", "Delete all", "Cancel delete operation"};
             // The same four choices with 110 px of height fit, and nothing may be reported.
             new wxListBox(&d, wxID_ANY, wxPoint(10, 10), wxSize(250, 110), 4, choices);
         },
         ""},
        {"a choice wider than its list", "Cut", wxSize(300, 200),
         [](wxDialog& d) {
             const wxString choices[] = {"Delete file", "Cancel delete operation"};
             // At 90 px wide, the longer choice is cut on the right while the shorter one fits.
             new wxListBox(&d, wxID_ANY, wxPoint(10, 10), wxSize(90, 100), 2, choices);
         },
         "wxListBox \"Cancel delete operation\""},
    };
    for (const Case& c : cases) {
        wxDialog d(nullptr, wxID_ANY, c.title, wxPoint(20, 20), c.size, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
        // A second child: the toolkit stretches a window's only child over
        // the whole window.
        new wxStaticText(&d, wxID_ANY, "A", wxPoint(2, 2));
        if (c.build)
            c.build(d);
        d.Show();
        // Lets layout and painting finish before anything is measured.
        testenv::Settle();
        const std::vector<std::string> cut = testenv::CutTexts(d);
        // An expected report only has to appear among the reports, while a case expecting nothing
        // fails on any report at all.
        if (*c.reported)
            EXPECT_NE(Joined(cut).find(c.reported), std::string::npos) << c.what << ": " << Joined(cut);
        else
            EXPECT_EQ(Joined(cut), "") << c.what;
    }
}
