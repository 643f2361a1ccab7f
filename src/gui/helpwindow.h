// The program's help viewer: the toolkit's HTML help, whose window closes
// with Escape like every dialog of the program.
#pragma once

#include <wx/html/helpctrl.h>

class CHelpController : public wxHtmlHelpController {
public:
    using wxHtmlHelpController::wxHtmlHelpController;

protected:
    wxHtmlHelpFrame* CreateHelpFrame(wxHtmlHelpData* data) override;
};
