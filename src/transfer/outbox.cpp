#include "transfer/outbox.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "base/fileutil.h"
#include "base/md5.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailservice/mailfile.h"
#include "mailservice/outfilter.h"
#include "platform/openwriters.h"
#include "transfer/usagelog.h"

namespace fs = std::filesystem;
using fileutil::FromUtf8;
using fileutil::ToUtf8;

namespace {

// Why `path` could not be read: taken from the first call that fails.
std::string UnreadableWhy(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return std::strerror(errno);
    const fileutil::UniqueFd fd = fileutil::OpenFd(path, O_RDONLY);
    if (!fd)
        return std::strerror(errno);
    return S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "the read failed";
}

// The MD5 of `path` while it is a regular file itself, never read through
// a link; "" when it cannot be read so (errno says why: ELOOP for a link).
std::string Md5OfRegular(const std::string& path)
{
    const fileutil::UniqueFd fd = fileutil::OpenRegular(path);
    if (!fd)
        return {};
    CMD5 md5;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        md5.Update(buf, static_cast<std::uint32_t>(n));
    }
    md5.Final();
    return std::string(md5.GetHexDigest().utf8_str());
}

// Whether the file at `path`, which lstat showed as `seen` before its
// bytes were read, was written meanwhile (its size, time or number changed)
// or, for a file of a sending folder (`held`), is held open for writing by
// a process now: such a file is still being written and never removed.
bool WrittenSince(const std::string& path, const struct stat& seen, bool held)
{
    struct stat now {};
    if (::lstat(path.c_str(), &now) != 0)
        return false;
    if (now.st_size != seen.st_size || now.st_mtim.tv_sec != seen.st_mtim.tv_sec ||
        now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec || now.st_ino != seen.st_ino || now.st_dev != seen.st_dev)
        return true;
    return held && !openwriters::HeldForWriting({{now.st_dev, now.st_ino}}).empty();
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// How many names the file at `path` has (0 when it cannot be asked).
nlink_t LinksOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

bool IsLink(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Whether `path` lies inside `folder`, by their names alone (the file may
// be gone).
bool Inside(const std::string& path, const std::string& folder)
{
    const fs::path relative = fs::path(path).lexically_normal().lexically_relative(fs::path(folder).lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && *relative.begin() != ".";
}

// Reads a mail folder's entries. What a kill left of a placing on a disk
// without links, or of a mail being written, is settled before the folder
// is listed: where the one read of the folder meets any of it, the folder
// is settled and read again. False where the folder could not be opened;
// `ec` holds why a read stopped short.
bool ReadMailFolder(const std::string& folder, std::vector<fs::directory_entry>& entries, std::error_code& ec)
{
    bool opened = false;
    for (bool settled = false;;) {
        entries.clear();
        ec.clear();
        bool unsettled = false;
        fs::directory_iterator it(folder, ec);
        opened = !ec;
        for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
            unsettled = unsettled || SettlesInMailFolder(it->path().filename().native());
            entries.push_back(*it);
        }
        if (!unsettled || settled)
            return opened;
        SettleMailFolder(folder);
        settled = true;
    }
}

} // namespace

COutbox::COutbox(const wxString& outBoxDir, const wxString& transferDir, Voice voice)
    : m_outBoxDir(outBoxDir), m_transferDir(transferDir), m_voice(std::move(voice))
{}

bool COutbox::Collect(const std::string& folder, std::vector<std::string>& found,
                      std::vector<std::optional<Seen>>& seen, bool report)
{
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    if (!ReadMailFolder(folder, entries, ec)) {
        // An outbox that is not there is not an empty one: its mail may
        // come back with it.
        if (report)
            m_voice.fail(wxString::Format("Could not read the folder %s (%s); the mail in it waits", FromUtf8(folder),
                                          FromUtf8(ec.message())));
        return false;
    }
    bool whole = true;
    for (const fs::directory_entry& entry : entries) {
        std::error_code typeEc;
        // Only what the outbox holds itself goes: a link, to a mail or to a
        // folder, is neither sent nor followed.
        if (entry.is_symlink(typeEc)) {
            if (report)
                m_voice.log(wxString::Format("%s is a symbolic link; it is left alone and not sent",
                                             FromUtf8(entry.path().string())));
            continue;
        }
        // Folders are entered where they are met.
        if (entry.is_directory(typeEc)) {
            whole = Collect(entry.path().string(), found, seen, report) && whole;
            continue;
        }
        if (!entry.is_regular_file(typeEc))
            continue;
        const std::string name = entry.path().filename().string();
        // "*.?ail"
        if (name.size() < 5 || name.compare(name.size() - 3, 3, "ail") != 0 || name[name.size() - 5] != '.')
            continue;
        std::string path = entry.path().string();
        struct stat st {};
        const bool looked = ::lstat(path.c_str(), &st) == 0;
        // The empty file that holds the name of a mail being placed on a
        // disk without links is no mail yet.
        if (looked && st.st_size == 0 && fileutil::PlacingUnderWay(path))
            continue;
        found.push_back(std::move(path));
        const std::uint64_t device = (static_cast<std::uint64_t>(major(st.st_dev)) << 32) | minor(st.st_dev);
        seen.push_back(looked ? std::optional<Seen>(Seen{device, st.st_ino}) : std::nullopt);
    }
    if (ec && report)
        m_voice.fail(wxString::Format("Could not read all of the folder %s (%s); the mail in it waits",
                                      FromUtf8(folder), FromUtf8(ec.message())));
    return whole && !ec;
}

std::vector<wxString> COutbox::List()
{
    std::vector<std::string> found;
    std::vector<std::optional<Seen>> seen;
    Collect(ToUtf8(m_outBoxDir), found, seen, true);
    std::optional<CSentRecord> sent = ReadRecord("which names mail sent already; the outbox waits");
    if (!sent)
        return {};
    const std::uint64_t before = sent->Changes();
    COutFilter filter;
    std::vector<wxString> toSend;
    std::map<std::string, std::string> stayed; // refused, noticed, not removed: path -> why
    for (size_t i = 0; i < found.size(); ++i) {
        const std::string& path = found[i];
        if (SentBefore(path, *sent, seen[i]))
            continue;
        if (wxString file = FromUtf8(path); filter.Check(file))
            toSend.push_back(std::move(file));
        else if (!filter.NotRemoved().empty())
            stayed[path] = filter.NotRemoved();
    }
    // A remembered file the listing did not see is not forgotten: an empty
    // folder where a pulled stick was, or where a folder renamed aside will
    // come back, looks like an emptied one. It is forgotten once it is seen
    // again (and removed), or after CSentRecord::kKeepSeconds.
    KeepRefused(*sent, before, stayed);
    return toSend;
}

void COutbox::KeepRefused(CSentRecord& sent, std::uint64_t before, const std::map<std::string, std::string>& stayed)
{
    std::map<std::string, std::string> unnoted; // path -> why it is not remembered
    for (const auto& entry : stayed) {
        const std::string digest = Md5OfFile(entry.first);
        if (digest.empty())
            unnoted[entry.first] = "it cannot be read";
        else
            sent.Add(entry.first, digest, CSentRecord::Fate::kRefused);
    }
    std::string why;
    if ((sent.Changes() != before || sent.OwesSave()) && !Store(sent, why)) {
        m_voice.log(wxString::Format("Could not update %s (%s)", FromUtf8(sent.Path()), FromUtf8(why)));
        for (const auto& entry : stayed)
            unnoted.try_emplace(entry.first, sent.Path() + ": " + why);
    }
    for (const auto& [path, cause] : stayed) {
        const auto it = unnoted.find(path);
        if (it == unnoted.end())
            m_voice.fail(wxString::Format("Could not remove the refused mail %s after its rejection notice was "
                                          "delivered (%s); no notice is sent again, and it is removed once that is "
                                          "allowed",
                                          FromUtf8(path), FromUtf8(cause)));
        else
            m_voice.fail(wxString::Format("Could not remove the refused mail %s after its rejection notice was "
                                          "delivered (%s), nor note it (%s): remove it by hand, or its notice is "
                                          "sent again",
                                          FromUtf8(path), FromUtf8(cause), FromUtf8(it->second)));
    }
}

wxString COutbox::Waiting()
{
    std::vector<std::string> found;
    std::vector<std::optional<Seen>> seen;
    const bool whole = Collect(ToUtf8(m_outBoxDir), found, seen, false);
    CSentRecord sent(m_transferDir);
    std::string why;
    const bool known = sent.Load(why);
    long toSend = 0, sentAlready = 0, refused = 0;
    for (const std::string& path : found) {
        std::optional<CSentRecord::Fate> fate =
            known && sent.HoldsPath(path) ? sent.Holds(path, Md5OfFile(path)) : std::nullopt;
        // Another file with those bytes under the name of one that went.
        if (const std::optional<CSentRecord::Identity> was = fate ? sent.IdentityOf(path) : std::nullopt;
            was && CSentRecord::AnotherFile(*was, CSentRecord::IdentityAt(path)))
            fate.reset();
        // One that went from another name, renamed since.
        if (known && !sent.HoldsPath(path) && sent.HoldsIdentities())
            if (const std::optional<CSentRecord::Identity> identity = CSentRecord::IdentityToFind(path))
                if (const std::string was = sent.PathOf(*identity); !was.empty())
                    fate = sent.Holds(was, Md5OfFile(path));
        if (!fate)
            ++toSend;
        else if (*fate == CSentRecord::Fate::kRefused)
            ++refused;
        else
            ++sentAlready;
    }
    std::vector<wxString> parts;
    if (toSend > 0)
        parts.push_back(wxString::Format("%ld mail(s) in the outbox", toSend));
    if (!whole)
        parts.push_back("the mail in what could not be read of the outbox");
    if (sentAlready > 0)
        parts.push_back(wxString::Format("%ld mail(s) sent already, to be removed from the outbox", sentAlready));
    if (refused > 0)
        parts.push_back(wxString::Format("%ld refused mail(s), to be removed from the outbox", refused));
    wxString text;
    for (const wxString& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text;
}

std::optional<CSentRecord> COutbox::ReadRecord(const wxString& held)
{
    CSentRecord sent(m_transferDir);
    std::string why;
    if (sent.Load(why))
        return sent;
    m_voice.fail(wxString::Format("Could not read %s (%s), %s", FromUtf8(sent.Path()), FromUtf8(why), held));
    return std::nullopt;
}

void COutbox::SaveChanged(CSentRecord& record, const std::map<std::string, CSentRecord::Entry>& before)
{
    std::string why;
    if ((record.Entries() != before || record.OwesSave()) && !Store(record, why))
        m_voice.log(wxString::Format("Could not update %s (%s)", FromUtf8(record.Path()), FromUtf8(why)));
}

bool COutbox::Store(CSentRecord& record, std::string& why)
{
    const std::size_t aged = record.ForgottenForAge(), pushed = record.PushedOut();
    if (!record.Save(why))
        return false;
    const wxString file = FromUtf8(record.Path());
    if (aged > 0)
        m_voice.log(wxString::Format("%s forgot %ld file(s) not seen for %d weeks, as the clock reads now; should "
                                     "one come back, it goes again",
                                     file, static_cast<long>(aged),
                                     static_cast<int>(CSentRecord::kKeepSeconds / (7 * 24 * 3600))));
    if (pushed > 0)
        m_voice.log(wxString::Format("%s forgot the %ld file(s) noted longest ago, to keep at most %ld lines (a "
                                     "file also known by what it is takes %ld); should one come back, it goes again",
                                     file, static_cast<long>(pushed), static_cast<long>(CSentRecord::kMaxEntries),
                                     static_cast<long>(CSentRecord::kLinesOfIdentified)));
    return true;
}

std::string COutbox::HomeOf(const std::string& path) const
{
    const std::string outbox = ToUtf8(m_outBoxDir);
    if (Inside(path, outbox))
        return outbox;
    CFileTransferAccounts accounts;
    for (const auto& [index, info] : accounts.GetOutboundAccounts())
        if (const std::string folder = ToUtf8(info.Folder); !folder.empty() && Inside(path, folder))
            return folder;
    return {};
}

std::vector<std::string> COutbox::NamesOf(const std::string& folder, const CSentRecord::Identity& identity)
{
    std::vector<std::string> names;
    std::error_code ec;
    // Links are neither followed nor taken: what went is a regular file.
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        if (!it->is_regular_file(typeEc) || it->is_symlink(typeEc))
            continue;
        if (const std::optional<CSentRecord::Identity> found = CSentRecord::IdentityAt(it->path().string());
            found && found->Same(identity))
            names.push_back(it->path().string());
    }
    return names;
}

std::string COutbox::Find(const std::string& folder, const CSentRecord::Identity& identity)
{
    const std::vector<std::string> names = NamesOf(folder, identity);
    // A file of more than one name (hard links) is not told by its number
    // from the name it was renamed to: another of its names may have been
    // made meanwhile. It is left to the record, which removes each of its
    // names met later.
    if (names.empty() || LinksOf(names.front()) > 1)
        return {};
    return names.front();
}

bool COutbox::SentBeforeUnderAnotherName(const std::string& path, CSentRecord& record, const std::optional<Seen>& seen)
{
    // A file that went from another name, renamed or moved since. One the
    // listing saw with a disk and number of no entry is none.
    if (!record.HoldsIdentities() || (seen && !record.MayBe(seen->device, seen->inode)))
        return false;
    std::optional<CSentRecord::Identity> identity = CSentRecord::IdentityToFind(path);
    const std::string was = identity ? record.PathOf(*identity) : std::string();
    if (was.empty())
        return false;
    const wxString file = FromUtf8(path);
    const std::string digest = Md5OfRegular(path);
    if (digest.empty() || record.Holds(was, digest) != CSentRecord::Fate::kSent)
        return false; // other bytes now: new mail
    // Its other names, if any, are the same file: the entry stays for
    // them until the last is removed.
    const nlink_t names = LinksOf(path);
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) {
        // Kept by what it is only where its disk keeps that.
        identity->lasting = CSentRecord::KeepsIdentity(path);
        record.Forget(was);
        record.Add(path, digest, CSentRecord::Fate::kSent, identity);
        m_voice.fail(wxString::Format("%s is %s, which went with an earlier transfer, renamed since; it still "
                                      "cannot be removed (%s) and is not sent again",
                                      file, FromUtf8(was), FromUtf8(ec.message())));
        return true;
    }
    if (names <= 1)
        record.Forget(was);
    m_voice.log(wxString::Format("%s is %s, which went with an earlier transfer, renamed since; removed now",
                                 file, FromUtf8(was)));
    return true;
}

bool COutbox::SentBefore(const std::string& path, CSentRecord& record, const std::optional<Seen>& seen)
{
    if (!record.HoldsPath(path))
        return SentBeforeUnderAnotherName(path, record, seen);
    const wxString file = FromUtf8(path);
    if (IsLink(path)) {
        // Put in the place of what went: neither read through nor removed.
        m_voice.log(wxString::Format("%s is a symbolic link; it is left alone and not sent", file));
        return true;
    }
    const std::string digest = Md5OfRegular(path);
    if (digest.empty()) {
        // It cannot be told from what went: it stays, and is not sent; it
        // is remembered as long as it is seen.
        record.Renew(path);
        m_voice.fail(wxString::Format("Could not read %s, which may have gone with an earlier transfer; it is not "
                                      "sent",
                                      file));
        return true;
    }
    const std::optional<CSentRecord::Fate> fate = record.Holds(path, digest);
    const std::optional<CSentRecord::Identity> was = record.IdentityOf(path);
    const bool another = was && CSentRecord::AnotherFile(*was, CSentRecord::IdentityAt(path));
    if (!fate) {
        // New mail under the same name. Another file than the one that went
        // from there (that one moved away): the entry stays for that one,
        // should it come back under another name.
        if (!another)
            record.Forget(path);
        return false;
    }
    if (another) {
        // Another file with the bytes of the one that went from this name
        // (that one moved away): new mail. The entry stays for the file
        // that went, should it come back under another name.
        m_voice.log(wxString::Format("%s holds what went from there with an earlier transfer but is another file; "
                                     "it goes",
                                     file));
        return false;
    }
    const wxString how = *fate == CSentRecord::Fate::kRefused ? "was refused with a notice in an earlier transfer"
                                                              : "went with an earlier transfer";
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) {
        // Seen, it stays remembered: the weeks an entry is kept are for a
        // file away, not for one that stays.
        record.Renew(path);
        m_voice.fail(wxString::Format("%s %s and still cannot be removed (%s); it is not sent again", file, how,
                                      FromUtf8(ec.message())));
        return true;
    }
    record.Forget(path);
    m_voice.log(wxString::Format("%s %s; removed now", file, how));
    return true;
}

COutbox::Freed COutbox::Taken(const std::string& path, const std::string& went, bool mail, const wxString& said,
                              const std::optional<CSentRecord::Identity>& identity)
{
    // The file that still holds what went: its time says nothing of that
    // (a clock put back since, a copy that kept the time of another
    // computer). A link put in its place is not what went: it is neither
    // read through nor removed (the file that went, renamed, is looked for
    // first).
    const std::optional<CSentRecord::Identity> there = identity ? CSentRecord::IdentityAt(path) : std::nullopt;
    // What its name holds now counts over its number: a file there with
    // the bytes that went is what went, whatever its number (saved
    // unchanged by an editor or a sync tool through a new file renamed
    // over it, written again, or its disk mounted anew).
    struct stat seen {};
    const bool regular = ::lstat(path.c_str(), &seen) == 0 && S_ISREG(seen.st_mode);
    const bool holdsWhatWent = regular && Md5OfRegular(path) == went;
    // One taken up again by a writer is never removed under it. Written to
    // since its bytes were read here, it holds other bytes: new, it stays.
    // Held open for writing, it stays too, noted as sent: should it end
    // with the bytes that went, a later listing removes it; with other
    // bytes, it goes again.
    if (holdsWhatWent && WrittenSince(path, seen, false)) {
        m_voice.log(
            wxString::Format("%s changed while it was looked at; it stays and goes once it is whole", FromUtf8(path)));
        return Freed::kChanged;
    }
    if (holdsWhatWent && !mail && WrittenSince(path, seen, true)) {
        if (!said.empty())
            m_voice.log(said);
        CSentRecord sent(m_transferDir);
        std::string why;
        if (sent.Load(why)) {
            sent.Add(path, went, CSentRecord::Fate::kSent, there && there->lasting ? there : std::nullopt);
            if (Store(sent, why)) {
                m_voice.log(wxString::Format("%s is open for writing again; it stays, noted as sent: it is removed "
                                             "once it is whole with what went, or goes again with its new bytes",
                                             FromUtf8(path)));
                return Freed::kFreed;
            }
        }
        m_voice.fail(wxString::Format("%s is open for writing again and stays, and could not be noted as sent in %s "
                                      "(%s): should it end with what went, remove it by hand, or it is sent again",
                                      FromUtf8(path), FromUtf8(sent.Path()), FromUtf8(why)));
        return Freed::kFreed;
    }
    if (identity && (!there || !there->Same(*identity))) {
        if (const std::optional<Freed> freed = TakenMoved(path, went, mail, said, *identity, there, holdsWhatWent))
            return *freed;
    }
    return TakenHere(path, went, mail, said, identity, there, holdsWhatWent);
}

std::optional<COutbox::Freed> COutbox::TakenMoved(const std::string& path, const std::string& went, bool mail,
                                                  const wxString& said, const CSentRecord::Identity& identity,
                                                  const std::optional<CSentRecord::Identity>& there, bool holdsWhatWent)
{
    // Not at its path: renamed or moved within its folder while it
    // went, it is still the file that went, wherever it is now. What
    // its path holds now, if anything, is another file.
    // On a disk that numbers its files anew at each mount, the number
    // read on another mount (or on one not known) may be another
    // file's now (a copy written after the disk came back): while its
    // name holds what went, that is the file that went.
    const bool renumbered = !identity.lasting && (identity.mount == 0 || !there || there->mount != identity.mount);
    const std::string home = HomeOf(path);
    const std::string moved = home.empty() || (renumbered && holdsWhatWent) ? std::string() : Find(home, identity);
    struct stat seen {};
    if (!moved.empty() && ::lstat(moved.c_str(), &seen) == 0 && Md5OfRegular(moved) == went) {
        if (WrittenSince(moved, seen, !mail)) {
            m_voice.log(wxString::Format("%s was renamed to %s while it went and is written again; it stays and "
                                         "goes once it is whole",
                                         FromUtf8(path), FromUtf8(moved)));
            return Freed::kChanged;
        }
        if (!said.empty())
            m_voice.log(said);
        m_voice.log(wxString::Format("%s was renamed to %s while it went; removed", FromUtf8(path), FromUtf8(moved)));
        Remove(FromUtf8(moved), went, mail);
        if (holdsWhatWent) {
            // And what took its name holds the same bytes: that went too.
            m_voice.log(wxString::Format("%s holds what went too; removed", FromUtf8(path)));
            Remove(FromUtf8(path), went, false);
        }
        return Freed::kFreed;
    }
    if (!moved.empty() && !holdsWhatWent) {
        m_voice.log(wxString::Format("%s was renamed to %s while it went, and changed; it stays and goes "
                                     "as new",
                                     FromUtf8(path), FromUtf8(moved)));
        return Freed::kChanged;
    }
    return std::nullopt;
}

COutbox::Freed COutbox::TakenHere(const std::string& path, const std::string& went, bool mail, const wxString& said,
                                  const std::optional<CSentRecord::Identity>& identity,
                                  const std::optional<CSentRecord::Identity>& there, bool holdsWhatWent)
{
    if (IsLink(path)) {
        m_voice.log(
            wxString::Format("%s is a symbolic link now, not the file that went; it is left alone", FromUtf8(path)));
        return Freed::kChanged;
    }
    if (holdsWhatWent) {
        if (!said.empty())
            m_voice.log(said);
        // The file that went, moved out of its folder meanwhile, stays
        // known by what it is where its disk keeps that: back under
        // another name, it is not sent again either.
        if (identity && identity->lasting && CSentRecord::AnotherFile(*identity, there))
            Elsewhere(path, went, false, *identity, false);
        NoteOtherNames(path, went);
        Remove(FromUtf8(path), went, mail);
        return Freed::kFreed;
    }
    if (identity && there && !there->Same(*identity) && S_ISREG(ModeOf(path))) {
        // Moved out of its folder, and another file under its name: that
        // one is new mail.
        Elsewhere(path, went, mail, *identity, true);
        return Freed::kChanged;
    }
    if (Md5OfRegular(path).empty()) {
        Unseen(path, went, mail, identity);
        return Freed::kFreed;
    }
    return Freed::kChanged;
}

void COutbox::NoteOtherNames(const std::string& path, const std::string& went)
{
    if (LinksOf(path) <= 1)
        return;
    const std::optional<CSentRecord::Identity> identity = CSentRecord::IdentityAt(path);
    const std::string home = HomeOf(path);
    if (!identity || home.empty())
        return;
    std::vector<std::string> others = NamesOf(home, *identity);
    // A name that goes with this upload on its own is settled by its own
    // "ACK".
    std::erase_if(others, [&](const std::string& name) {
        return name == path || (m_voice.goes && m_voice.goes(name));
    });
    if (others.empty())
        return;
    CSentRecord sent(m_transferDir);
    std::string why;
    bool noted = sent.Load(why);
    if (noted) {
        for (const std::string& other : others)
            sent.Add(other, went, CSentRecord::Fate::kSent, identity);
        noted = Store(sent, why);
    }
    for (const std::string& other : others) {
        if (noted)
            m_voice.log(wxString::Format("%s is another name of %s, given to it while it went; it is noted as sent, "
                                         "and is removed, not sent, once a listing meets it",
                                         FromUtf8(other), FromUtf8(path)));
        else
            m_voice.fail(wxString::Format("%s is another name of %s, given to it while it went, and could not be "
                                          "noted as sent in %s (%s): remove it by hand, or it is sent again",
                                          FromUtf8(other), FromUtf8(path), FromUtf8(sent.Path()), FromUtf8(why)));
    }
}

void COutbox::Unseen(const std::string& path, const std::string& went, bool mail,
                     const std::optional<CSentRecord::Identity>& identity)
{
    // Not at its path (its disk pulled, its folder renamed aside), or
    // there but not to be read: whether it holds what went is not known,
    // so it stays, and is remembered by what went. Should it come back
    // with those bytes (within CSentRecord::kKeepSeconds), it is removed
    // then and never sent again; with other bytes it is new mail.
    struct stat st {};
    const bool gone = ::lstat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
    const wxString cause = FromUtf8(UnreadableWhy(path));
    const wxString file = FromUtf8(path);
    CSentRecord sent(m_transferDir);
    std::string why;
    const bool readable = sent.Load(why);
    // One that is there went now, and is counted, unless it was noted
    // then; one that is gone may be one a run cut short removed (and
    // counted) already.
    if (mail && !gone && (!readable || sent.Holds(path, went) != CSentRecord::Fate::kSent))
        usagelog::LogSent(file);
    if (readable) {
        // Known by what it is where its disk keeps that for good: met later
        // under another name, it is not sent again. Elsewhere it is known
        // by its name alone, and the words promise no more.
        sent.Add(path, went, CSentRecord::Fate::kSent,
                 identity && identity->lasting ? identity : std::nullopt);
        const int weeks = static_cast<int>(CSentRecord::kKeepSeconds / (7 * 24 * 3600));
        if (Store(sent, why)) {
            if (gone && sent.IdentityOf(path))
                m_voice.log(wxString::Format("%s was not in its folder to be removed after the server took it (%s); "
                                             "it is noted as sent, and is removed, not sent again, should it come "
                                             "back within %d weeks",
                                             file, cause, weeks));
            else if (gone)
                m_voice.log(wxString::Format(
                    "%s was not in its folder to be removed after the server took it (%s); it is noted as sent, and "
                    "is removed, not sent again, should it come back under this name with the same content within "
                    "%d weeks. %s, so under another name it goes again",
                    file, cause, weeks,
                    identity && !identity->lasting ? "Its disk keeps no lasting file numbers"
                                                   : "What the file was is not known"));
            else
                m_voice.fail(wxString::Format("Could not read %s to remove it after the server took it (%s); it "
                                              "is not sent again and is removed once that is allowed",
                                              file, cause));
            return;
        }
    }
    m_voice.fail(wxString::Format("Could not remove %s after the server took it (%s), nor note it as sent in %s "
                                  "(%s): should it come back, remove it by hand, or it is sent again",
                                  file, cause, FromUtf8(sent.Path()), FromUtf8(why)));
}

void COutbox::Remove(const wxString& path, const std::string& digest, bool mail)
{
    const std::string file = ToUtf8(path);
    CSentRecord sent(m_transferDir);
    std::string why;
    const bool readable = sent.Load(why);
    std::optional<CSentRecord::Fate> held = readable ? sent.Holds(file, digest) : std::nullopt;
    // The entry of its name may be of another file that went from there
    // and was moved away: it stays for that one.
    if (const std::optional<CSentRecord::Identity> was = held ? sent.IdentityOf(file) : std::nullopt;
        was && CSentRecord::AnotherFile(*was, CSentRecord::IdentityAt(file)))
        held.reset();
    // Counted when it was taken first, if it was noted then.
    if (mail && held != CSentRecord::Fate::kSent)
        usagelog::LogSent(path);
    std::error_code ec;
    fs::remove(file, ec);
    if (!ec) {
        if (held) {
            sent.Forget(file);
            if (!Store(sent, why))
                m_voice.log(wxString::Format("Could not update %s (%s)", FromUtf8(sent.Path()), FromUtf8(why)));
        }
        return;
    }
    const wxString cause = FromUtf8(ec.message());
    if (readable) {
        sent.Add(file, digest);
        if (Store(sent, why)) {
            m_voice.fail(wxString::Format("Could not remove %s after the server took it (%s); it is not sent "
                                          "again and is removed once that is allowed",
                                          path, cause));
            return;
        }
    }
    m_voice.fail(wxString::Format("Could not remove %s after the server took it (%s), nor note it as sent in %s "
                                  "(%s): remove it by hand, or it is sent again",
                                  path, cause, FromUtf8(sent.Path()), FromUtf8(why)));
}

void COutbox::Elsewhere(const std::string& path, const std::string& went, bool mail,
                        const CSentRecord::Identity& identity, bool taken)
{
    const wxString file = FromUtf8(path);
    CSentRecord sent(m_transferDir);
    std::string why;
    const bool readable = sent.Load(why);
    if (mail && (!readable || sent.Holds(path, went) != CSentRecord::Fate::kSent))
        usagelog::LogSent(file);
    const wxString what = taken ? wxString::Format("%s was moved out of its folder while it went, and another file "
                                                   "took its name; that one stays and goes as new.",
                                                   file)
                                : wxString::Format("%s is a new file with the bytes that went, written under its name "
                                                   "while it went; it is taken for what went and removed.",
                                                   file);
    if (!identity.lasting) {
        // Its disk does not keep what it is: remembered by its name, the
        // file there now would be taken for it.
        m_voice.log(what + " Should the file that went come back, it goes again");
        return;
    }
    if (readable) {
        sent.Add(path, went, CSentRecord::Fate::kSent, identity);
        if (Store(sent, why)) {
            m_voice.log(what + wxString::Format(" The file that went is noted as sent, and is removed, not sent "
                                                "again, should it come back within %d weeks",
                                                static_cast<int>(CSentRecord::kKeepSeconds / (7 * 24 * 3600))));
            return;
        }
    }
    m_voice.fail(what + wxString::Format(" The file that went could not be noted as sent in %s (%s): should it come "
                                         "back, remove it by hand, or it is sent again",
                                         FromUtf8(sent.Path()), FromUtf8(why)));
}
