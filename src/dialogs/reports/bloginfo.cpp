/*
 * Keeps the process-wide help-section callback behind a mutex and builds the introductory blog
 * dialog. The dialog shows an explanation beside a help button, a "do not display" check box bound
 * to m_dontShowAgain, and a single OK button that Escape also triggers. On OK the check box is
 * transferred, its inverse is stored as the Sailblogs InfoDlg setting and saved, and the dialog
 * ends with wxID_OK. The help button hands a page name to whatever handler was last installed, or
 * does nothing when none is.
 */
#include "dialogs/reports/bloginfo.h"

#include <mutex>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

#include "dialogs/reports/reportlogos.h"
#include "gui/formrows.h"
#include "settings/registry.h"

namespace {
// Guards g_help, which SetHelpSectionHandler replaces and ShowHelpSection copies.
std::mutex g_helpMutex;
HelpSectionHandler g_help;
} // namespace

void SetHelpSectionHandler(HelpSectionHandler handler)
{
    std::lock_guard<std::mutex> lock(g_helpMutex);
    g_help = std::move(handler);
}

void ShowHelpSection(const wxString& section)
{
    // The handler is copied under the lock and called only after the lock is released, so a
    // handler that installs another handler does not deadlock on this non-recursive mutex.
    HelpSectionHandler help;
    {
        std::lock_guard<std::mutex> lock(g_helpMutex);
        help = g_help;
    }
    // An empty function, whether never set or set empty, is skipped.
    if (help)
        help(section);
}

wxIMPLEMENT_DYNAMIC_CLASS(BlogInfo, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(BlogInfo, wxDialog)
    EVT_BUTTON(ID_HELP_BUTTON, BlogInfo::OnHelpClick)
    EVT_BUTTON(wxID_OK, BlogInfo::OnOkClick)
wxEND_EVENT_TABLE()
// clang-format on

BlogInfo::BlogInfo(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                   long style)
{
    Create(parent, id, caption, pos, size, style);
}

void BlogInfo::CreateControls()
{
    auto* top = SetColumn(this);

    auto* box = new wxStaticBox(this, wxID_ANY, wxEmptyString);
    auto* row = new wxStaticBoxSizer(box, wxHORIZONTAL);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    row->Add(new wxStaticText(box, wxID_STATIC,
                              _("Sailblogs allows users to post text, pictures, and google mapped\nposition reports "
                                "to their personalized blog web sites. \n\nYour account must be activated to use "
                                "this feature and \nadditional charges may apply.\n\nClick on the lifesaver button "
                                "to the right  to learn more about\nblogging and maintaining a personalized web log "
                                "of your travels.\n")),
             0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* help = new wxBitmapButton(box, ID_HELP_BUTTON, GetBitmapResource("Icons/Icon32x32/help32x32.xpm"));
    row->Add(help, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* dontShow = new wxCheckBox(this, ID_DONT_SHOW, _("Do not display this dialog when creating blogs."));
    dontShow->SetValue(false);
    // The validator copies the box into m_dontShowAgain only when OnOkClick calls
    // TransferDataFromWindow.
    dontShow->SetValidator(wxGenericValidator(&m_dontShowAgain));
    top->Add(dontShow, 0, wxALIGN_LEFT | wxALL, 5);

    auto* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    top->Add(ok, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // No Cancel button: Escape and the close box act as OK.
    SetEscapeId(wxID_OK);
}

void BlogInfo::OnHelpClick(wxCommandEvent&) { ShowHelpSection("sailblogs.htm"); }

void BlogInfo::OnOkClick(wxCommandEvent&)
{
    // Must run before the setting is written; without it m_dontShowAgain keeps its initial false
    // and the dialog would always stay enabled.
    TransferDataFromWindow();
    CRegistry& reg = GetRegistry();
    // Stored inverted: a checked box sets InfoDlg to false, which CSailblogs::OnInitDialog reads
    // to skip this dialog.
    reg.Assign(reg.m_Sailblogs.InfoDlg, !m_dontShowAgain);
    reg.SaveSailblogs();
    EndModal(wxID_OK);
}

wxBitmap BlogInfo::GetBitmapResource(const wxString& name)
{
    // Only the help picture is served here; any other name gives wxNullBitmap without reaching
    // ReportLogo.
    return name == "Icons/Icon32x32/help32x32.xpm" ? ReportLogo(name) : wxNullBitmap;
}
