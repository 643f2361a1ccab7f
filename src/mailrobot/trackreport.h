// Tracking reports received by mail: the uuencoded position-report file of
// a fleet is decoded into "Report.trk" in the data folder (replacing the
// previous report) and opened as Tracking/RunTrack says.
#pragma once

#include <optional>
#include <vector>
#include <wx/string.h>

// File name of the position viewer shipped in the application folder
// (RunTrack 3).
inline constexpr const char* kTrackViewerName = "trackviewer";

// One open of a decoded report, prepared so that it can be carried out
// later (after the large-message list is unlocked). Nothing goes through a
// shell and the current folder of this process is never changed.
struct TrackLaunch {
    enum class Kind {
        Document, // argv[0] is opened with the program associated with it
        Program,  // argv is started as it stands, in workDir
        Failed,   // nothing can be opened (no KML written, no program set)
    };
    Kind kind = Kind::Failed;
    std::vector<wxString> argv;
    wxString workDir;

    // Hands the open to the launcher; true when it was started. A document
    // that does not exist is not handed over (false).
    bool Run() const;
};

class CTrackReport {
public:
    CTrackReport();
    virtual ~CTrackReport() = default;

    // Decodes the first uuencoded section of the mail file into the report
    // file; true when the section was complete.
    bool Decode(const wxString& mailPath);

    // "" when the KML conversion takes the report file
    // (PositionReportRefusal), else why not. Only such a report is opened.
    wxString Refusal() const;

    // The open that RunTrack asks for, nothing when it is 0. A program of
    // RunTrack 3 or 4 gets the report file; the desktop's opener (any other
    // value) gets the KML form, written beside the report first, never the
    // report itself: it picks its program by a file's content. A report
    // the conversion does not take is not opened (Failed).
    std::optional<TrackLaunch> PrepareLaunchIfEnabled();
    // The open of the report as RunTrack says (0 counts like 1 here).
    TrackLaunch PrepareLaunch();

    // True at once when RunTrack is 0, otherwise LaunchViewer's result.
    bool LaunchIfEnabled();
    // Prepares and carries out the open; true when it was started.
    bool LaunchViewer();

    // "Report.trk" in the data folder.
    const wxString& GetReportFile() const { return m_reportFile; }
    // The report file with the extension "kml".
    wxString GetKmlFile() const;

    // Tracking/RunTrack and Tracking/TrackAppPath, copied under the settings lock.
    static long RunTrack();
    static wxString TrackAppPath();

private:
    wxString m_reportFile;
};
