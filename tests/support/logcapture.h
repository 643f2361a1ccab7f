// Takes the log lines while it lives: the active log target is this, and
// the previous one comes back when it goes.
#pragma once

#include <string>
#include <vector>

#include <wx/log.h>

namespace testenv {

class CaptureLog : public wxLog {
public:
    CaptureLog() : m_old(wxLog::SetActiveTarget(this)) {}
    ~CaptureLog() override { wxLog::SetActiveTarget(m_old); }
    CaptureLog(const CaptureLog&) = delete;
    CaptureLog& operator=(const CaptureLog&) = delete;

    // Every line so far, each followed by a line feed.
    std::string Text()
    {
        // Lines logged on other threads reach the target on this one.
        wxLog::FlushActive();
        std::string all;
        for (const auto& l : lines)
            all += l + "\n";
        return all;
    }
    bool Has(const std::string& text) const
    {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    std::vector<std::string> lines;

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        lines.push_back(std::string(msg.utf8_str()));
    }

private:
    wxLog* m_old;
};

} // namespace testenv
