#include <chrono>
#include <mutex>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "gui/formdialog.h"
#include "gui/persistentdialog.h"
#include "settings/registry.h"
#include "support/dialogscript.h"
#include "support/testenv.h"
#include "support/windowmanager.h"

namespace {

const char* kTitle = "Geometry Round Trip";

// Lets the toolkit and the X server work until `done` holds; false when it
// never does within a generous bound.
template <class F> bool PumpUntil(F done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < end) {
        wxTheApp->Yield(true);
        wxMilliSleep(5);
    }
    return done();
}

long Stored(const char* key)
{
    std::lock_guard<std::recursive_mutex> lock(SettingsLock());
    return GetRegistry().GetLong(kTitle, key, -999);
}

// What a derived dialog does: create, fit and centre, then restore.
void Open(CPersistentDialog& dlg)
{
    ASSERT_TRUE(dlg.Create(nullptr, wxID_ANY, kTitle, wxDefaultPosition, wxSize(300, 200)));
    dlg.Centre();
    dlg.RestoreGeometry();
    dlg.Show();
    EXPECT_TRUE(PumpUntil([&] { return dlg.IsShownOnScreen(); }));
}

} // namespace

TEST(PersistentDialog, OpensAtTheStoredGeometryAndStoresItWhenClosed)
{
    wxPoint centred;
    {
        CPersistentDialog first;
        Open(first);
        EXPECT_TRUE(first.IsDefaultGeometry());
        EXPECT_EQ(first.GetSize(), wxSize(300, 200));
        centred = first.GetScreenPosition();
        EXPECT_EQ(Stored("x"), -999) << "nothing is stored before the dialog closes";

        first.SetSize(140, 110, 420, 310);
        EXPECT_TRUE(PumpUntil([&] { return first.GetScreenPosition() == wxPoint(140, 110); }));
    }
    EXPECT_EQ(Stored("x"), 140);
    EXPECT_EQ(Stored("y"), 110);
    EXPECT_EQ(Stored("width"), 420);
    EXPECT_EQ(Stored("height"), 310);
    {
        // Written to the file, not only to memory.
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        CRegistryBase onDisk(GetRegistry().GetFilePath());
        EXPECT_EQ(onDisk.GetLong(kTitle, "width", -999), 420);
    }

    {
        CPersistentDialog second;
        Open(second);
        EXPECT_FALSE(second.IsDefaultGeometry());
        EXPECT_NE(centred, wxPoint(140, 110));
        PumpUntil([&] { return second.GetScreenPosition() == wxPoint(140, 110); });
        EXPECT_EQ(second.GetScreenPosition(), wxPoint(140, 110)) << "the stored place wins over centring";
        EXPECT_EQ(second.GetSize(), wxSize(420, 310));
        second.Move(60, 50);
        EXPECT_TRUE(PumpUntil([&] { return second.GetScreenPosition() == wxPoint(60, 50); }));
    }
    EXPECT_EQ(Stored("x"), 60);
    EXPECT_EQ(Stored("y"), 50);
    EXPECT_EQ(Stored("width"), 420);
}

TEST(PersistentDialog, AStoredSizeBelowWhatTheContentNeedsGivesWayToTheContent)
{
    const char* title = "Grown Since";
    {
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        CRegistry& reg = GetRegistry();
        reg.WriteLong(title, "x", 30);
        reg.WriteLong(title, "y", 40);
        reg.WriteLong(title, "width", 200);
        reg.WriteLong(title, "height", 100);
    }
    CPersistentDialog dlg;
    ASSERT_TRUE(dlg.Create(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(300, 200)));
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxPanel(&dlg, wxID_ANY, wxDefaultPosition, wxSize(500, 400)));
    dlg.SetSizer(sizer);
    sizer->SetSizeHints(&dlg);
    const wxSize content = dlg.GetSize();
    dlg.RestoreGeometry();
    EXPECT_EQ(dlg.GetSize(), content);
    EXPECT_EQ(dlg.GetPosition(), wxPoint(30, 40)) << "the stored place still wins";
}

namespace {

// A persistent form as the program opens one: with the main window as its
// parent, modal.
class Framed : public CFormDialog<CPersistentDialog> {
public:
    explicit Framed(wxWindow* parent)
    {
        Create(parent, wxID_ANY, "Framed Round Trip", wxDefaultPosition, wxSize(300, 200),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    }
    void CreateControls() override
    {
        auto* top = new wxBoxSizer(wxVERTICAL);
        SetSizer(top);
        top->Add(new wxButton(this, wxID_OK, "OK"), 0, wxALL, 5);
    }
};

} // namespace

// Under openbox the first reopening still lands a title bar (1, 20) lower
// and right of where the dialog was closed, the later ones where they were
// closed; the position stored is right, the window manager places the
// reopened window by its content, not its frame. Not mended yet.
TEST(PersistentDialog, DISABLED_ReopensExactlyWhereItWasClosedUnderAWindowManager)
{
    testenv::WindowManager wm;
    ASSERT_TRUE(wm.Running()) << "openbox did not start on the test display";
    wxFrame frame(nullptr, wxID_ANY, "Main", wxPoint(50, 50), wxSize(600, 500));
    frame.Show();
    testenv::Settle(500);
    wxPoint closedAt = wxDefaultPosition;
    for (int open = 0; open <= 2; ++open) {
        testenv::DialogScript script;
        script.On("Framed", [&](wxDialog& d) {
            // Once the window manager has framed it.
            EXPECT_TRUE(PumpUntil([&] { return d.ClientToScreen(wxPoint(0, 0)) != d.GetPosition(); }));
            if (open > 0) {
                EXPECT_EQ(d.GetPosition(), closedAt) << "opening " << open;
            }
            d.EndModal(wxID_OK);
            return 0;
        });
        Framed dlg(&frame);
        dlg.ShowModal();
        closedAt = dlg.GetPosition();
    }
}
