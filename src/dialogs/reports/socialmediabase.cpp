/*
 * Holds the picture handling shared by the post dialogs that carry a picture. Picking a file, or
 * toggling the resize option once a file is chosen, recomputes the size label. The two post
 * options are read from the social-media settings and written back into a settings record the
 * caller saves.
 */
#include "dialogs/reports/socialmediabase.h"

#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/stattext.h>

#include "dialogs/reports/reports_core.h"
#include "settings/registry.h"

// clang-format off
wxBEGIN_EVENT_TABLE(CSocialMediaBase, CPersistentDialog)
    EVT_CHECKBOX(ID_RESIZE, CSocialMediaBase::OnResizePictureClick)
    EVT_FILEPICKER_CHANGED(ID_PICTURE, CSocialMediaBase::OnPictureChanged)
wxEND_EVENT_TABLE()
// clang-format on

wxString CSocialMediaBase::PictureSizeText(const wxString& picture, bool resample)
{
    return PictureSizeKbText(picture, resample);
}

void CSocialMediaBase::OnPictureChanged(wxFileDirPickerEvent&)
{
    // Transfer first so m_resizePicture matches the checkbox before the size is measured.
    TransferDataFromWindow();
    m_pictureSizeLabel->SetLabel(PictureSizeText(m_picturePicker->GetPath(), m_resizePicture));
    form::WidenFieldsToText(*this); // the path shows whole
}

void CSocialMediaBase::OnResizePictureClick(wxCommandEvent&)
{
    // With no picture chosen there is nothing to measure, so the label is left as it is.
    if (m_picturePicker->GetPath().empty())
        return;
    // A picker-changed event is built with the current path so the same code path recomputes the
    // size.
    wxFileDirPickerEvent changed(wxEVT_FILEPICKER_CHANGED, m_picturePicker, ID_PICTURE, m_picturePicker->GetPath());
    OnPictureChanged(changed);
}

void CSocialMediaBase::LoadPostOptions()
{
    CRegistry& reg = GetRegistry();
    const t_SocialMedia stored = reg.CopyOf(reg.m_SocialMedia);
    m_bypassMailFilter = stored.bBypassBigMail;
    m_resizePicture = stored.bResample;
}

// Only these two fields are written; saving is left to the caller.
void CSocialMediaBase::StorePostOptions(t_SocialMedia& stored) const
{
    stored.bBypassBigMail = m_bypassMailFilter;
    stored.bResample = m_resizePicture;
}
