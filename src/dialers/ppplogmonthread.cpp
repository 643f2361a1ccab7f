#include "dialers/ppplogmonthread.h"

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/fileutil.h"

// What the monitor's thread touches; the thread holds it.
struct CPPPLogMonThread::State {
    // One pass: reads what was appended since `position`.
    void Pass();

    fileutil::UniqueFd fd;
    long long position = 0;
    std::mutex ownerMutex;
    CIPDialOwner* owner = nullptr; // guarded by ownerMutex; null once the owner gave up on the thread
};

CPPPLogMonThread::CPPPLogMonThread(CIPDialOwner* owner, const wxString& path) : m_state(std::make_shared<State>())
{
    m_state->owner = owner;
    const std::string file = path.ToStdString(wxConvUTF8);
    m_state->fd = fileutil::OpenFd(file, O_RDONLY);
    if (!m_state->fd) {
        owner->Log(wxString::Format("Can find or open pppd log file \"%s\"", path));
        m_enabled = false;
        return;
    }
    // Lines written before the monitor started are not copied.
    struct stat st {};
    if (::fstat(m_state->fd.Get(), &st) == 0)
        m_state->position = st.st_size;
    m_thread.Start("PPP log monitor", [state = m_state](std::stop_token token) {
        while (!token.stop_requested()) {
            state->Pass();
            if (!OwnedThread::SleepFor(token, std::chrono::milliseconds(kPassMs)))
                break;
        }
    });
}

CPPPLogMonThread::~CPPPLogMonThread() { Stop(); }

void CPPPLogMonThread::Stop()
{
    if (m_thread.StopAndJoin())
        return;
    std::lock_guard<std::mutex> lock(m_state->ownerMutex);
    m_state->owner = nullptr;
}

void CPPPLogMonThread::State::Pass()
{
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0)
        return;
    // A file emptied or cut: resume from its new end.
    if (st.st_size < position)
        position = st.st_size;
    if (st.st_size == position)
        return;
    std::string data;
    char buffer[8192];
    long long offset = position;
    for (;;) {
        ssize_t n = ::pread(fd.Get(), buffer, sizeof buffer, static_cast<off_t>(offset));
        if (n <= 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    // Each line ends at LF, CR LF or CR; a last line without its end is
    // copied as it stands and the rest follows in a later pass. The read
    // position moves by exactly the bytes taken.
    size_t i = 0;
    while (i < data.size()) {
        size_t end = data.find_first_of("\r\n", i);
        size_t next;
        if (end == std::string::npos) {
            end = data.size();
            next = end;
        } else if (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') {
            next = end + 2;
        } else if (data[end] == '\r' && end + 1 == data.size()) {
            // A CR at the very end may be the first half of CR LF: take the
            // line, and skip a LF that follows in the next pass.
            next = end + 1;
        } else {
            next = end + 1;
        }
        std::string line = data.substr(i, end - i);
        position += static_cast<long long>(next - i);
        i = next;
        if (line.empty())
            continue;
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            line.erase(0, colon + 2);
        wxString text = wxString::FromUTF8(line.data(), line.size());
        if (text.empty())
            text = wxString(line.data(), wxConvISO8859_1, line.size());
        std::lock_guard<std::mutex> lock(ownerMutex);
        if (owner)
            owner->Log("     PPP " + text);
    }
}
