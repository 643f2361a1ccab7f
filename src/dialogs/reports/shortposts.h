// "Post a Tweet" and "Post to LinkedIn Share and Update": one short text,
// held to the network's length in sent bytes, queued as a request to the
// mail robot. The two differ only in the values of their ShortPostKind.
#pragma once

#include <cstddef>

#include "gui/formdialog.h"

struct ShortPostKind {
    const char* logo;        // lookup name of the 48 x 48 logo
    const char* instruction; // the text beside the logo
    std::size_t maxBytes;
    const char* tooLong; // the message of a longer text
    bool stretchTopRow;
    void (*post)(const wxString& text); // queues the request
};

class CShortPostDialog : public CFormDialog<CPersistentDialog> {
    wxDECLARE_EVENT_TABLE();

public:
    enum { ID_TEXT = 10650 };

    explicit CShortPostDialog(const ShortPostKind& kind) : m_kind(kind) {}
    // Built at once.
    CShortPostDialog(const ShortPostKind& kind, wxWindow* parent, wxWindowID id, const wxString& caption,
                     const wxPoint& pos, const wxSize& size, long style);
    void CreateControls() override;
    // Opens fitted and centred; the geometry is only written at close.
    bool RestoresGeometry() const override { return false; }

    wxBitmap GetBitmapResource(const wxString& name);
    // The length check, then the request and the end of the dialog.
    void OnOkClick(wxCommandEvent& event);

    wxString m_text;

private:
    const ShortPostKind& m_kind;
};

class CTwitter : public CShortPostDialog {
    wxDECLARE_DYNAMIC_CLASS(CTwitter);

public:
    enum { ID_CTWITTER = 10660 };
    CTwitter();
    CTwitter(wxWindow* parent, wxWindowID id = ID_CTWITTER, const wxString& caption = "Post a Tweet",
             const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
             long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
};

class CLinkedIn : public CShortPostDialog {
    wxDECLARE_DYNAMIC_CLASS(CLinkedIn);

public:
    enum { ID_CLINKEDIN = 10670 };
    CLinkedIn();
    CLinkedIn(wxWindow* parent, wxWindowID id = ID_CLINKEDIN,
              const wxString& caption = "Post to LinkedIn Share and Update", const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(400, 300),
              long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);
};
