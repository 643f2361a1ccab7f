// main() of the GUI test programs. They get the same environment as the
// core tests (temporary HOME and data folder, fake application context,
// recording notifier, the helpers of testenv.h), but with the windowing
// toolkit's application object, so windows can be created (under Xvfb).
#include <wx/app.h>

#include "testenv.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The environment's start-up (wxEntryStart) initialises the toolkit for
    // the application object installed here; it also sets HOME first, and
    // the application and vendor names after.
    wxApp::SetInstance(new wxApp());
    ::testing::AddGlobalTestEnvironment(testenv::MakeEnvironment());
    return RUN_ALL_TESTS();
}
