/*
 * Builds and drives the compressed-browsing settings page. CreateControls lays out the browser
 * choice, a proxy and compression group and two option checks, each bound by a validator to a
 * field of m_core. LoadPage reads the stored values into m_core, refills the proxy list and
 * transfers the values into the controls. SavePage transfers them back and lets m_core write them.
 * Picking a compression level marks m_core, so a stored level that is out of range is replaced
 * only when the user has actually chosen one.
 */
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

CLumoPage::CLumoPage(wxWindow* parent, wxWindowID id) { CreateSettingsPage(*this, parent, id); }

void CLumoPage::CreateControls(wxBoxSizer* top)
{
    AddRadioBox(this, top, ID_BROWSER, "Preferred Browser",
                {"&Firefox - Available for all platforms", "&Internet Explorer - Windows only"}, &m_core.browser,
                wxRA_SPECIFY_COLS, 5);

    auto* compression = AddBox(this, top, "Compression");
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticText(this, wxID_STATIC, _("Proxy Server")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    const wxString initial[] = {deploy::kProxyHost};
    m_proxyCombo =
        new wxComboBox(this, ID_PROXY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 1, initial, wxCB_DROPDOWN);
    m_proxyCombo->SetValidator(wxGenericValidator(&m_core.proxy));
    row->Add(m_proxyCombo, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    compression->Add(row, 0, wxEXPAND);
    AddRadioBox(this, compression, ID_COMPRESSION, "Compression Level",
                {"&Maximum - Lower image quality with fast speed", "&Standard - Medium image quality with good speed",
                 "M&inimum - Better image quality with slower speed", "&None - Best image quality with slowest speed"},
                &m_core.compression, wxRA_SPECIFY_COLS, 5);

    auto* options = AddBox(this, top, "Options");
    AddCheck(this, options, ID_PERSIST, "Persistent Connections", &m_core.persist);
    AddCheck(this, options, ID_IMAGES, "Disable Images", &m_core.disableImages);
}

bool CLumoPage::LoadPage()
{
    m_core.Load();
    // When no names are read, the combo keeps the single built-in entry it was given in
    // CreateControls.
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
    // Lets Save replace a stored level outside 0..3. For example, a stored 7 is shown as Maximum,
    // and it is written back as 7 unless this handler ran.
    m_core.compressionPicked = true;
    event.Skip();
}
