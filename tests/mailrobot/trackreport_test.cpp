/*
 * Tests CTrackReport: decoding a uuencoded report mail into Report.trk in the data folder, and how
 * LaunchIfEnabled opens the result depending on the RunTrack setting. The fixture points the
 * context's data folder at a folder whose name holds a blank and installs a FakeLauncher that
 * records each launch instead of starting anything; TearDown removes it again. Mails are built by
 * a Python helper, so the decoder is checked against an encoder outside this code. Each launch
 * test sets RunTrack and the track app path in the registry before decoding or launching.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fileutil.h"
#include "mailrobot/trackreport.h"
#include "settings/registry.h"
#include "support/fakelauncher.h"
#include "support/testenv.h"

namespace {

using testenv::FakeLauncher;

// A header line followed by two vessel lines; the KML check at the end of the launch test expects
// one folder for each, so two.
const std::string kReport = "EXTENDED YOTREPS\n"
                            "1|Sea Dog                       |21/03/2008|1405|41 15 N 070 30 W|123|6.5\n"
                            "2|Blue Fin                      |21/03/2008|1500|12 30 S 045 10 E|270|5.0\n";

class TrackReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A data folder whose path holds a blank: the report path must reach
        // the viewer as one argument.
        dataDir = testenv::DataDir() + "/fleet data";
        // The folder must exist before Decode can write Report.trk into it.
        std::filesystem::create_directories(dataDir);
        testenv::Context().dataDir = wxString::FromUTF8(dataDir);
        // From here every launch goes to the fake; resetting to null in TearDown keeps the pointer
        // from outliving this fixture's member.
        SetLauncher(&launcher);
    }
    void TearDown() override { SetLauncher(nullptr); }

    // A mail carrying `report` uuencoded by Python's binascii.
    std::string Mail(const std::string& report)
    {
        const std::string src = testenv::WriteText(testenv::Home() + "/carried.trk", report);
        const std::string mail = testenv::Home() + "/report.eml";
        auto r = testenv::Python("mailrobot/uu_mail.py", {src, mail, "From: mailbot@pelmo.example\nX-Pos: report"});
        EXPECT_EQ(r.status, 0);
        return mail;
    }

    static void SetRunTrack(long value, const wxString& app = wxEmptyString)
    {
        CRegistry& reg = GetRegistry();
        reg.Assign(reg.m_Tracking.RunTrack, static_cast<int>(value));
        reg.Assign(reg.m_Tracking.TrackAppPath, app);
    }

    std::string dataDir;
    FakeLauncher launcher;
};

TEST_F(TrackReportTest, DecodesBinasciiReportIntoReportFile)
{
    // The older file is longer than the new report, so the equality check below also proves that
    // Decode truncates rather than overwriting only the start.
    testenv::WriteText(dataDir + "/Report.trk", "previous report, longer than the new one\n" + kReport);
    CTrackReport report;
    EXPECT_EQ(fileutil::ToUtf8(report.GetReportFile()), dataDir + "/Report.trk");
    ASSERT_TRUE(report.Decode(wxString::FromUTF8(Mail(kReport))));
    EXPECT_EQ(testenv::ReadText(dataDir + "/Report.trk"), kReport);
}

TEST_F(TrackReportTest, MailWithoutCompleteSectionFails)
{
    // The mail opens a begin section with one data line but has no end line, so Decode must report
    // failure.
    const std::string mail =
        testenv::WriteText(testenv::Home() + "/cut.eml", "X-Pos: report\n\nbegin 644 r.trk\nM86)C\n");
    CTrackReport report;
    EXPECT_FALSE(report.Decode(wxString::FromUTF8(mail)));
}

TEST_F(TrackReportTest, OpensAsRunTrackSays)
{
    const std::string trk = dataDir + "/Report.trk";
    const std::string kml = dataDir + "/Report.kml";
    const std::string viewer = fileutil::ToUtf8(testenv::Context().appDir) + "/trackviewer";
    struct Case {
        long runTrack;
        std::string app;
        bool opened; // LaunchIfEnabled's result
        std::vector<FakeLauncher::Call> calls;
    };
    using K = FakeLauncher::Kind;
    // RunTrack 0 opens nothing yet still succeeds; 1, 2 and 5 hand the KML to the desktop opener;
    // 3 runs trackviewer from the app folder with the report path as one argument, working in the
    // data folder; 4 runs the configured app, and fails without any call when no app path is set.
    const std::vector<Case> cases = {
        {0, "", true, {}},
        {1, "", true, {{K::Document, kml, {}, {}}}},
        {2, "", true, {{K::Document, kml, {}, {}}}},
        {3, "", true, {{K::Program, viewer, {viewer, trk}, dataDir}}},
        {4,
         "/opt/my plotter/plot",
         true,
         {{K::Program, "/opt/my plotter/plot", {"/opt/my plotter/plot", trk}, dataDir}}},
        {4, "", false, {}},
        {5, "", true, {{K::Document, kml, {}, {}}}},
    };
    const wxString mail = wxString::FromUTF8(Mail(kReport));
    for (const Case& c : cases) {
        SCOPED_TRACE("RunTrack " + std::to_string(c.runTrack) + " app '" + c.app + "'");
        // Removing the KML before each case makes the Exists check reflect only that case.
        std::filesystem::remove(kml);
        launcher.Clear();
        SetRunTrack(c.runTrack, wxString::FromUTF8(c.app));
        CTrackReport report;
        ASSERT_TRUE(report.Decode(mail));
        EXPECT_EQ(report.LaunchIfEnabled(), c.opened);
        auto calls = launcher.Calls();
        ASSERT_EQ(calls.size(), c.calls.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].kind, c.calls[i].kind);
            EXPECT_EQ(calls[i].target, c.calls[i].target);
            EXPECT_EQ(calls[i].argv, c.calls[i].argv);
            EXPECT_EQ(calls[i].workDir, c.calls[i].workDir);
        }
        // The KML form is written for the desktop's opener only: the
        // report itself is never handed to it.
        EXPECT_EQ(testenv::Exists(kml), c.runTrack != 0 && c.runTrack != 3 && c.runTrack != 4);
    }
    // The KML holds one folder for each vessel.
    SetRunTrack(2);
    // No Decode here: LaunchIfEnabled works from the Report.trk the loop left in the data folder.
    CTrackReport report;
    ASSERT_TRUE(report.LaunchIfEnabled());
    auto r = testenv::PythonCode("import sys, xml.etree.ElementTree as E\n"
                                 "ns={'k':'http://earth.google.com/kml/2.1'}\n"
                                 "t=E.parse(sys.argv[1])\n"
                                 "print(len(t.getroot().findall('k:Folder/k:Folder', ns)))\n",
                                 {kml});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "2\n");
}

TEST_F(TrackReportTest, ReportWithoutUsableLinesDoesNotShowTheOldKml)
{
    for (const long runTrack : {1, 2}) {
        SCOPED_TRACE("RunTrack " + std::to_string(runTrack));
        SetRunTrack(runTrack);
        // A stale KML is written first; since no launch call may follow, a report without usable
        // lines must not fall back to showing it.
        testenv::WriteText(dataDir + "/Report.kml", "<kml>an earlier report</kml>");
        CTrackReport report;
        ASSERT_TRUE(report.Decode(wxString::FromUTF8(Mail("EXTENDED YOTREPS\nshort\n"))));
        EXPECT_FALSE(report.LaunchIfEnabled());
        EXPECT_TRUE(launcher.Calls().empty());
    }
}

} // namespace
