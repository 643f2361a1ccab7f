#include "mailrobot/trackreport.h"

#include <wx/filename.h>

#include "base/fileutil.h"
#include "base/launch.h"
#include "base/uu.h"
#include "mailrobot/positionreport.h"
#include "platform/appcontext.h"
#include "platform/launcher.h"
#include "settings/registry.h"

CTrackReport::CTrackReport()
{
    wxFileName fn(GetAppContext().DataDir(), "Report.trk");
    m_reportFile = fn.GetFullPath();
}

long CTrackReport::RunTrack()
{
    CRegistry& reg = GetRegistry();
    return reg.CopyOf(reg.m_Tracking.RunTrack);
}

wxString CTrackReport::TrackAppPath()
{
    CRegistry& reg = GetRegistry();
    return reg.CopyOf(reg.m_Tracking.TrackAppPath);
}

wxString CTrackReport::GetKmlFile() const
{
    wxFileName fn(m_reportFile);
    fn.SetExt("kml");
    return fn.GetFullPath();
}

bool CTrackReport::Decode(const wxString& mailPath)
{
    CUU uu;
    return uu.Decode(mailPath, m_reportFile);
}

wxString CTrackReport::Refusal() const
{
    return fileutil::FromUtf8(PositionReportRefusal(fileutil::ToUtf8(m_reportFile)));
}

TrackLaunch CTrackReport::PrepareLaunch()
{
    TrackLaunch launch;
    launch.workDir = fileutil::FolderOf(m_reportFile);
    if (!Refusal().empty())
        return launch;
    switch (RunTrack()) {
    case 3:
        launch.kind = TrackLaunch::Kind::Program;
        launch.argv = {wxFileName(GetAppContext().AppDir(), kTrackViewerName).GetFullPath(), m_reportFile};
        break;
    case 4: {
        const wxString program = TrackAppPath();
        if (!program.empty()) {
            launch.kind = TrackLaunch::Kind::Program;
            launch.argv = {program, m_reportFile};
        }
        break;
    }
    default: {
        // The desktop's opener picks its program by the content of a file
        // whose name says nothing of its type, and the report holds the
        // sender's bytes. It is handed the KML form instead, which is
        // written here from the reports read, markup escaped, and opens as
        // what it is whatever the report held. A report without usable
        // lines writes no KML; the KML of an earlier report must not be
        // shown in its place.
        const wxString kml = GetKmlFile();
        if (ConvertYotrepsToKml(fileutil::ToUtf8(m_reportFile), fileutil::ToUtf8(kml), std::nullopt) > 0) {
            launch.kind = TrackLaunch::Kind::Document;
            launch.argv = {kml};
        }
        break;
    }
    }
    return launch;
}

std::optional<TrackLaunch> CTrackReport::PrepareLaunchIfEnabled()
{
    if (RunTrack() == 0)
        return std::nullopt;
    return PrepareLaunch();
}

bool CTrackReport::LaunchViewer() { return PrepareLaunch().Run(); }

bool CTrackReport::LaunchIfEnabled()
{
    auto launch = PrepareLaunchIfEnabled();
    return !launch || launch->Run();
}

bool TrackLaunch::Run() const
{
    switch (kind) {
    case Kind::Document: return !argv.empty() && FinderOpenDocuments(1, &argv.front()) == kOpenDocumentsOk;
    case Kind::Program: return !argv.empty() && !argv.front().empty() && GetLauncher().StartProgram(argv, workDir);
    case Kind::Failed: break;
    }
    return false;
}
