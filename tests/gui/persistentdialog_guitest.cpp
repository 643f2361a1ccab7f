#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>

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

// Places in failure messages as x,y.
void PrintTo(const wxPoint& p, std::ostream* out) { *out << p.x << "," << p.y; }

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

const char* kFramedTitle = "Framed Round Trip";

// The window manager's frame around the top-level window titled `title`, as
// the X server has it; empty while the window manager does not show the
// window in a frame.
wxRect FrameOf(const char* title)
{
    const std::string name = testenv::ShellQuote(title);
    if (testenv::Run("xprop -name " + name + " WM_STATE 2>/dev/null").out.find("Normal") == std::string::npos)
        return wxRect();
    const std::string tree = testenv::Run("xwininfo -children -name " + name + " 2>/dev/null").out;
    const auto parent = tree.find("Parent window id: ");
    if (parent == std::string::npos)
        return wxRect();
    const std::string line = tree.substr(parent, tree.find('\n', parent) - parent);
    const auto id = line.find("0x");
    if (id == std::string::npos || line.find("(the root window)") != std::string::npos)
        return wxRect();
    const std::string frame =
        testenv::Run("xwininfo -id " + line.substr(id, line.find(' ', id) - id) + " 2>/dev/null").out;
    const auto value = [&](const char* label) {
        const auto at = frame.find(label);
        return at == std::string::npos ? 0 : std::atoi(frame.c_str() + at + std::strlen(label));
    };
    return wxRect(value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"), value("Height:"));
}

// A persistent form as the program opens one: with the main window as its
// parent, modal.
class Framed : public CFormDialog<CPersistentDialog> {
public:
    explicit Framed(wxWindow* parent)
    {
        Create(parent, wxID_ANY, kFramedTitle, wxDefaultPosition, wxSize(300, 200),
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

// Under a window manager a dialog reopens exactly where it was closed,
// first time and every time: where it was centred when first opened, and
// where it was moved to. The places compared are the window manager's frame
// as the X server has it, not the toolkit's record of it. Reopening at the
// very place the opener centres it on is the case where a dropped move
// shows: the dialog lands where the toolkit's own centring puts it, a title
// bar lower.
TEST(PersistentDialog, ReopensExactlyWhereItWasClosedUnderAWindowManager)
{
    testenv::WindowManager wm;
    ASSERT_TRUE(wm.Running()) << "openbox did not start on the test display";
    wxFrame frame(nullptr, wxID_ANY, "Main", wxPoint(50, 50), wxSize(600, 500));
    frame.Show();
    // As a main window is before the program opens a dialog: on screen in
    // its frame, its place and size known to the toolkit.
    ASSERT_TRUE(PumpUntil([&] { return !FrameOf("Main").IsEmpty() && frame.GetRect() == FrameOf("Main"); }));
    // Where each opening moves the dialog to before it closes (none: left
    // where it opened).
    const wxPoint movedTo[] = {wxDefaultPosition, wxDefaultPosition, wxPoint(90, 70), wxDefaultPosition};
    wxPoint closedAt = wxDefaultPosition;
    for (int open = 0; open < 4; ++open) {
        testenv::DialogScript script;
        script.On("Framed", [&](wxDialog& d) {
            // Once it is on screen in its frame and the toolkit knows where.
            wxRect framed;
            EXPECT_TRUE(PumpUntil([&] {
                framed = FrameOf(kFramedTitle);
                return !framed.IsEmpty() && d.GetRect() == framed;
            })) << "opening "
                << open << ": framed at " << testing::PrintToString(framed.GetPosition()) << ", the dialog says "
                << testing::PrintToString(d.GetPosition());
            if (open > 0) {
                EXPECT_EQ(framed.GetPosition(), closedAt) << "opening " << open;
            }
            if (movedTo[open] != wxDefaultPosition) {
                d.Move(movedTo[open]);
                EXPECT_TRUE(PumpUntil([&] {
                    return FrameOf(kFramedTitle).GetPosition() == movedTo[open] && d.GetPosition() == movedTo[open];
                }));
            }
            closedAt = FrameOf(kFramedTitle).GetPosition();
            d.EndModal(wxID_OK);
            return 0;
        });
        {
            Framed dlg(&frame);
            dlg.ShowModal();
        }
        EXPECT_TRUE(script.Done());
        std::lock_guard<std::recursive_mutex> lock(SettingsLock());
        EXPECT_EQ(
            wxPoint(GetRegistry().GetLong(kFramedTitle, "x", -999), GetRegistry().GetLong(kFramedTitle, "y", -999)),
            closedAt)
            << "the frame's place is stored, opening " << open;
    }
}
