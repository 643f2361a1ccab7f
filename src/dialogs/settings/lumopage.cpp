#include "dialogs/settings/lumopage.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

#include "dialogs/settings/settingspage.h"
#include "gui/formrows.h"
#include "platform/deployment.h"

wxIMPLEMENT_DYNAMIC_CLASS(CLumoPage, wxPanel);

wxBEGIN_EVENT_TABLE(CLumoPage, wxPanel)
    EVT_RADIOBOX(ID_COMPRESSION, CLumoPage::OnCompressionPicked)
wxEND_EVENT_TABLE()

CLumoPage::CLumoPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style)
{
    CreateSettingsPage(*this, parent, id, pos, size, style);
}

void CLumoPage::CreateControls()
{
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    const wxString browsers[] = {_("&Firefox - Available for all platforms"), _("&Internet Explorer - Windows only")};
    auto* browser = new wxRadioBox(this, ID_BROWSER, _("Preferred Browser"), wxDefaultPosition, wxDefaultSize, 2,
                                   browsers, 1, wxRA_SPECIFY_COLS);
    browser->SetValidator(wxGenericValidator(&m_core.browser));
    top->Add(browser, 0, wxEXPAND | wxALL, 5);

    auto* compression = new wxStaticBoxSizer(wxVERTICAL, this, _("Compression"));
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_STATIC, _("Proxy Server")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    const wxString initial[] = {deploy::kProxyHost};
    m_proxyCombo =
        new wxComboBox(this, ID_PROXY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 1, initial, wxCB_DROPDOWN);
    m_proxyCombo->SetValidator(wxGenericValidator(&m_core.proxy));
    row->Add(m_proxyCombo, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    compression->Add(row, 0, wxEXPAND);
    const wxString levels[] = {
        _("&Maximum - Lower image quality with fast speed"), _("&Standard - Medium image quality with good speed"),
        _("M&inimum - Better image quality with slower speed"), _("&None - Best image quality with slowest speed")};
    auto* level = new wxRadioBox(this, ID_COMPRESSION, _("Compression Level"), wxDefaultPosition, wxDefaultSize, 4,
                                 levels, 1, wxRA_SPECIFY_COLS);
    level->SetValidator(wxGenericValidator(&m_core.compression));
    compression->Add(level, 0, wxEXPAND | wxALL, 5);
    top->Add(compression, 0, wxEXPAND | wxALL, 5);

    auto* options = new wxStaticBoxSizer(wxVERTICAL, this, _("Options"));
    AddCheck(this, options, ID_PERSIST, "Persistent Connections", &m_core.persist);
    AddCheck(this, options, ID_IMAGES, "Disable Images", &m_core.disableImages);
    top->Add(options, 0, wxEXPAND | wxALL, 5);
}

bool CLumoPage::LoadPage()
{
    m_core.Load();
    if (!m_core.proxyNames.empty()) {
        m_proxyCombo->Clear();
        for (const wxString& name : m_core.proxyNames)
            m_proxyCombo->Append(name);
    }
    TransferDataToWindow();
    // The validator selects only an equal entry; a proxy typed by hand is
    // shown as it is.
    m_proxyCombo->SetValue(m_core.proxy);
    return true;
}

bool CLumoPage::SavePage()
{
    TransferDataFromWindow();
    m_core.Save();
    return true;
}

void CLumoPage::OnCompressionPicked(wxCommandEvent& event)
{
    m_core.compressionPicked = true;
    event.Skip();
}
