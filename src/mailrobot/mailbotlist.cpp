// The list of large messages held back on the server, "xmailbot.dat" in the
// data folder. Every change is load, change, save under one process-wide
// lock, so a copy taken earlier never overwrites newer entries.
#include "mailrobot/mailbot.h"

#include <atomic>
#include <climits>
#include <mutex>
#include <thread>

#include "base/archive.h"
#include "base/fileutil.h"
#include "base/textutil.h"
#include "platform/appcontext.h"

namespace {

// The list lock. Not re-entrant: a thread that holds it is told so when it
// asks again, instead of waiting for itself.
struct ListLock {
    std::mutex mutex;
    std::atomic<std::thread::id> owner{};
};
ListLock g_listLock;

std::mutex g_clockMutex;
std::function<std::time_t()> g_clock;

constexpr std::int64_t kExpiryMs = 2592000000LL; // 30 days

} // namespace

bool BigMailEntry::Serialize(wxArchive& ar)
{
    if (ar.IsStoring()) {
        wxUint32 seconds = 0xFFFFFFFFu;
        if (m_time != kNoDate && m_time >= 0 && m_time / 1000 < 0x7FFFFFFF)
            seconds = static_cast<wxUint32>(m_time / 1000);
        ar.WriteUint32(seconds);
        ar.WriteString(m_id);
        ar.WriteString(m_idPart);
        ar.WriteString(m_to);
        ar.WriteString(m_from);
        ar.WriteString(m_size);
        ar.WriteString(m_date);
        ar.WriteString(m_subject);
        return ar.IsOk();
    }
    // Every field must be read: an entry that stops short is not an entry.
    wxUint32 seconds = 0;
    if (!ar.ReadUint32(seconds))
        return false;
    if (seconds == 0xFFFFFFFFu)
        m_time = kNoDate;
    else
        m_time = static_cast<std::int64_t>(static_cast<std::int32_t>(seconds)) * 1000;
    for (wxString* text : {&m_id, &m_idPart, &m_to, &m_from, &m_size, &m_date, &m_subject})
        if (!ar.ReadString(*text))
            return false;
    return ar.IsOk();
}

CMailBot::~CMailBot()
{
    // Only a lock this object took: another CMailBot further up the same
    // thread's stack may hold the lock for its own sequence.
    if (m_holdsListLock)
        UnlockList();
}

bool CMailBot::LockList()
{
    if (g_listLock.owner.load() == std::this_thread::get_id())
        return false;
    g_listLock.mutex.lock();
    g_listLock.owner.store(std::this_thread::get_id());
    m_holdsListLock = true;
    return true;
}

void CMailBot::UnlockList()
{
    m_holdsListLock = false;
    if (g_listLock.owner.load() != std::this_thread::get_id())
        return; // not ours to release
    g_listLock.owner.store(std::thread::id());
    g_listLock.mutex.unlock();
}

wxString CMailBot::GetListFileName()
{
    return fileutil::FromUtf8(fileutil::JoinPath(fileutil::ToUtf8(GetAppContext().DataDir()), "xmailbot.dat"));
}

bool CMailBot::LoadList()
{
    m_bigMailArray.clear();
    bool ok = false;
    const bool read = LoadArchiveFile(GetListFileName(), [&](wxArchive& ar) {
        int count = 0;
        if (!ar.ReadInt(count))
            count = 0;
        // The count comes from the file and is trusted no further than the
        // entries really there: the loop ends at the first entry that cannot
        // be read whole, and the load then reports the failure.
        bool complete = true;
        for (int i = 0; i < count; ++i) {
            BigMailEntry entry;
            if (!entry.Serialize(ar)) {
                complete = false;
                break;
            }
            m_bigMailArray.push_back(std::move(entry));
        }
        ok = complete && ar.IsOk();
    });
    return read && ok;
}

bool CMailBot::SaveList()
{
    return SaveArchiveFile(GetListFileName(), 0600, [&](wxArchive& ar) {
        ar.WriteInt(static_cast<int>(m_bigMailArray.size()));
        for (BigMailEntry& entry : m_bigMailArray)
            entry.Serialize(ar);
    });
}

void CMailBot::SetClock(std::function<std::time_t()> clock)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_clock = std::move(clock);
}

std::time_t CMailBot::Now()
{
    {
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (g_clock)
            return g_clock();
    }
    return std::time(nullptr);
}

void CMailBot::ExpireList()
{
    const std::int64_t now = static_cast<std::int64_t>(Now()) * 1000;
    if (!LoadList())
        return;
    const std::int64_t oldest = now - kExpiryMs;
    std::erase_if(m_bigMailArray, [&](const BigMailEntry& e) { return !e.HasDate() || e.m_time < oldest; });
}

bool CMailBot::RemoveEntry(const wxString& to, const wxString& id)
{
    const size_t before = m_bigMailArray.size();
    std::erase_if(m_bigMailArray, [&](const BigMailEntry& e) { return e.m_to == to && e.m_id == id; });
    return m_bigMailArray.size() != before;
}

void CMailBot::ChangeStoredList(const std::function<void()>& change)
{
    const bool took = LockList();
    struct Release {
        CMailBot* bot;
        bool took;
        ~Release()
        {
            if (took)
                bot->UnlockList();
        }
    } release{this, took};
    LoadList();
    change();
    SaveList();
}

void CMailBot::RemoveSelected(const CMapStringToString& selection)
{
    ChangeStoredList([&] {
        for (const auto& [id, to] : selection)
            RemoveEntry(to, id);
    });
}

void CMailBot::DropUserEntries(const wxString& user)
{
    std::erase_if(m_bigMailArray, [&](const BigMailEntry& e) { return e.m_to == user; });
}

void CMailBot::DropUserEntriesLarger(const wxString& user, const wxString& sizeKb)
{
    const long long kb = textutil::LeadingInteger(sizeKb);
    long long limit = 0;
    if (__builtin_mul_overflow(kb, 1024LL, &limit))
        limit = kb < 0 ? LLONG_MIN : LLONG_MAX;
    std::erase_if(m_bigMailArray,
                  [&](const BigMailEntry& e) { return e.m_to == user && textutil::LeadingInteger(e.m_size) > limit; });
}
