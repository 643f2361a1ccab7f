/*
 * Builds the picture resampling page: a switch, width and size fields, and a 0..100 quality
 * slider, all bound to m_core. LoadPage transfers the stored values in and then sets the enabled
 * states. Ticking the switch reads it into m_core and greys or enables the other controls.
 */
#include "dialogs/settings/imageresample.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include "dialogs/settings/settingspage.h"
#include "gui/dialogframe.h"
#include "gui/formrows.h"

wxIMPLEMENT_DYNAMIC_CLASS(CImageResample, wxPanel);

wxBEGIN_EVENT_TABLE(CImageResample, wxPanel)
    EVT_CHECKBOX(ID_RESAMPLE, CImageResample::OnResampleClick)
wxEND_EVENT_TABLE()

CImageResample::CImageResample(wxWindow* parent, wxWindowID id) { CreateSettingsPage(*this, parent, id); }

void CImageResample::CreateControls(wxBoxSizer* top)
{
    auto* box = AddBox(this, top, "Image Resampling and Compression Options");
    box->Add(new wxStaticText(this, wxID_STATIC,
                              _("These options control the resizing and compression \nof images when attaching to "
                                "iScribe email, facebook, \nand Sailblog posts."),
                              wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL),
             0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    AddCheck(this, box, ID_RESAMPLE, "Resample images before sending", &m_core.resample);
    auto* grid = new wxFlexGridSizer(2, 4, 6);
    AddLabel(this, grid, "Image width in pixels", ID_WIDTH_LABEL);
    auto* width = new wxTextCtrl(this, ID_WIDTH);
    // Binds the text field to the width held in m_core.
    BindNumber(width, &m_core.width);
    grid->Add(width, 0);
    AddLabel(this, grid, "Max image size in KBytes", ID_MAX_LABEL);
    auto* max = new wxTextCtrl(this, ID_MAX);
    BindNumber(max, &m_core.maxSize);
    grid->Add(max, 0);
    AddLabel(this, grid, "image quality", ID_QUALITY_LABEL);
    auto* quality = new wxBoxSizer(wxHORIZONTAL);
    quality->Add(new wxStaticText(this, wxID_STATIC, _("poor")), 0, wxALIGN_CENTER_VERTICAL);
    // The initial 65 is replaced by m_core.quality once the window is loaded; the 0..100 range
    // matches the clamp applied when the core saves.
    auto* slider = new wxSlider(this, ID_QUALITY, 65, 0, 100, wxDefaultPosition, wxSize(200, -1),
                                wxSL_HORIZONTAL | wxSL_AUTOTICKS | wxSL_LABELS | wxBORDER_SIMPLE);
    slider->SetValidator(wxGenericValidator(&m_core.quality));
    quality->Add(slider, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 4);
    quality->Add(new wxStaticText(this, wxID_STATIC, _("best")), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(quality, 0);
    box->Add(grid, 0, wxLEFT | wxBOTTOM, 20);
}

bool CImageResample::LoadPage()
{
    m_core.Load();
    TransferDataToWindow();
    // After the transfer, so m_core.resample holds the loaded value.
    EnableControls();
    return true;
}

wxString CImageResample::CheckPage() { return CheckCorePage(*this); }

bool CImageResample::SavePage() { return SaveCheckedPage(*this); }

void CImageResample::EnableControls()
{
    // All fields are greyed while resampling is off, which is also when the core's Check skips
    // them.
    for (int id : {ID_WIDTH_LABEL, ID_WIDTH, ID_MAX_LABEL, ID_MAX, ID_QUALITY_LABEL, ID_QUALITY})
        FindWindow(id)->Enable(m_core.resample);
}

void CImageResample::OnResampleClick(wxCommandEvent&)
{
    // Reads the switch into m_core before EnableControls uses it.
    TransferDataFromWindow();
    EnableControls();
}
