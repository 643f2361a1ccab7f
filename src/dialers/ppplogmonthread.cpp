#include "dialers/ppplogmonthread.h"

#include <chrono>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

CPPPLogMonThread::CPPPLogMonThread(CIPDialOwner* owner, const wxString& path) : m_owner(owner)
{
    const std::string file = path.ToStdString(wxConvUTF8);
    m_fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0) {
        m_owner->Log(wxString::Format("Can find or open pppd log file \"%s\"", path));
        m_enabled = false;
        return;
    }
    // Lines written before the monitor started are not copied.
    struct stat st {};
    if (::fstat(m_fd, &st) == 0)
        m_position = st.st_size;
    m_thread = std::thread([this] { Entry(); });
}

CPPPLogMonThread::~CPPPLogMonThread()
{
    Stop();
    if (m_fd >= 0)
        ::close(m_fd);
}

void CPPPLogMonThread::Stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void CPPPLogMonThread::Entry()
{
    try {
        while (!m_stop && m_enabled) {
            Pass();
            for (int waited = 0; waited < kPassMs && !m_stop; waited += 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    } catch (...) {
        // The thread's exception barrier: nothing may leave it.
    }
}

void CPPPLogMonThread::Pass()
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return;
    // A file emptied or cut: resume from its new end.
    if (st.st_size < m_position)
        m_position = st.st_size;
    if (st.st_size == m_position)
        return;
    std::string data;
    char buffer[8192];
    long long offset = m_position;
    for (;;) {
        ssize_t n = ::pread(m_fd, buffer, sizeof buffer, static_cast<off_t>(offset));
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
        m_position += static_cast<long long>(next - i);
        i = next;
        if (line.empty())
            continue;
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            line.erase(0, colon + 2);
        wxString text = wxString::FromUTF8(line.data(), line.size());
        if (text.empty())
            text = wxString(line.data(), wxConvISO8859_1, line.size());
        m_owner->Log("     PPP " + text);
    }
}
