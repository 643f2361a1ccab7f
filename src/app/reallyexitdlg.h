// The question before the program ends, with a box to remember the answer.
#pragma once

#include <wx/dialog.h>

class wxCheckBox;

class CReallyExitDlg : public wxDialog {
public:
    CReallyExitDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                   long style);
    static long DefaultStyle() { return wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxTAB_TRAVERSAL; }

    bool TransferDataToWindow() override;
    // True after OK when the box was ticked.
    bool GetRemember() const { return m_remember; }

private:
    void OnOk(wxCommandEvent& event);

    bool m_remember = false;
    wxCheckBox* m_check = nullptr;
};
