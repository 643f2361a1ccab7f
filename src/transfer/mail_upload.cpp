// What earlier uploads left in the transfer folder, settled before anything
// is sent, whichever generation left it and whichever runs now: the block
// batch the server holds whole is acknowledged here (its "ACK" was lost, or
// the generation changed since), and a per-message window the server took
// has its outbox files removed, so that no mail goes twice.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>
#include <wx/wfstream.h>

#include "base/archive.h"
#include "base/fileutil.h"
#include "base/md5.h"
#include "transfer/batchfile.h"
#include "transfer/mail.h"

namespace fs = std::filesystem;
using fileutil::FileSize;
using fileutil::FromUtf8;
using fileutil::ToUtf8;

void CMail::Remove(const wxString& path)
{
    std::error_code ec;
    fs::remove(ToUtf8(path), ec);
}

bool CMail::Exists(const wxString& path)
{
    std::error_code ec;
    return fs::exists(ToUtf8(path), ec);
}

void CMail::DeleteUploadFiles()
{
    Remove(m_files.UploadCompressed());
    Remove(m_files.UploadBatch());
    Remove(m_files.UploadMap());
}

long CMail::AcknowledgedUploadSum()
{
    std::optional<std::string> text = fileutil::ReadFile(ToUtf8(m_files.AcknowledgedUpload()));
    return text ? std::strtol(text->c_str(), nullptr, 10) : -1;
}

void CMail::RememberAcknowledgedUpload(long sum)
{
    fileutil::WriteFileAtomic(ToUtf8(m_files.AcknowledgedUpload()), std::to_string(sum), 0600);
}

bool CMail::WriteBatchMap(const BatchMap& map, const wxString& mapPath, const Identities& identities)
{
    return SaveArchiveFile(mapPath, 0600, [&](wxArchive& a) {
        a.WriteUint32(static_cast<wxUint32>(map.size()));
        for (const auto& [name, path] : map) {
            a.WriteString(FromUtf8(name));
            a.WriteString(FromUtf8(path));
        }
        a.WriteUint32(static_cast<wxUint32>(identities.size()));
        for (const auto& [path, identity] : identities) {
            a.WriteString(FromUtf8(path));
            a.WriteString(FromUtf8(identity.Text()));
            a.WriteUint32(identity.lasting ? 1 : 0);
        }
    });
}

void CMail::NoteIdentity(const std::string& path)
{
    if (const std::optional<CSentRecord::Identity> identity = CSentRecord::IdentityAt(path))
        m_identities[path] = *identity;
    else
        m_identities.erase(path);
}

std::optional<CSentRecord::Identity> CMail::IdentityOf(const std::string& path) const
{
    const auto it = m_identities.find(path);
    if (it == m_identities.end())
        return std::nullopt;
    return it->second;
}

bool CMail::ReadBatchMap(BatchMap& map, const wxString& mapPath, Identities* identities)
{
    map.clear();
    bool whole = false;
    const bool loaded = LoadArchiveFile(mapPath, [&](wxArchive& a) {
        wxUint32 count = 0;
        if (!a.ReadUint32(count))
            return;
        for (wxUint32 i = 0; i < count; ++i) {
            wxString name, path;
            if (!a.ReadString(name) || !a.ReadString(path))
                return;
            map.emplace_back(ToUtf8(name), ToUtf8(path));
        }
        whole = a.IsOk();
        // A map of an earlier build ends here; one begun past here reads
        // whole, or not at all.
        wxUint32 known = 0;
        if (!whole || !a.ReadUint32(known))
            return;
        for (wxUint32 i = 0; i < known; ++i) {
            wxString path, text;
            wxUint32 lasting = 0;
            if (!a.ReadString(path) || !a.ReadString(text) || !a.ReadUint32(lasting)) {
                whole = false;
                return;
            }
            if (!identities)
                continue;
            if (std::optional<CSentRecord::Identity> identity = CSentRecord::Identity::FromText(ToUtf8(text))) {
                identity->lasting = lasting != 0;
                (*identities)[ToUtf8(path)] = *identity;
            }
        }
    });
    if (!loaded || !whole) {
        map.clear();
        return false;
    }
    return true;
}

bool CMail::AcknowledgeBatch(const wxString& batch, const BatchMap& map)
{
    auto unread = [&](const std::string& why) {
        FailLocally(wxString::Format("The server took the upload batch, but %s could not be read (%s); what it "
                                     "holds stays, is not sent again, and is settled once it can be read",
                                     batch, FromUtf8(why)));
        return false;
    };
    fileutil::UniqueFd fd = fileutil::OpenFd(ToUtf8(batch), O_RDONLY);
    if (!fd)
        return unread(std::strerror(errno));
    wxFileInputStream file(fd.Release()); // the stream owns it
    if (!file.IsOk())
        return unread("the read failed");
    std::map<std::string, std::deque<std::string>> waiting; // record name -> sources, in batch order
    for (const auto& [name, path] : map)
        waiting[name].push_back(path);
    batchfile::Reader reader(file, batchfile::kUploadBatch);
    batchfile::Record record;
    for (;;) {
        const batchfile::Error error = reader.Next(record);
        if (error == batchfile::Error::kEnd)
            break;
        if (error == batchfile::Error::kUnreadable)
            return unread("the read failed");
        if (error != batchfile::Error::kNone) {
            Log("Restart file is corrupt");
            break;
        }
        CMD5 went;
        const auto take = [&](std::string_view piece) {
            went.Update(piece.data(), static_cast<std::uint32_t>(piece.size()));
        };
        if (!reader.Read(record.size, take)) {
            if (reader.Failed())
                return unread("the read failed");
            Log("Restart file is corrupt");
            break;
        }
        went.Final();
        Log(wxString::Format("ACK - %s", FromUtf8(record.name)));
        FreeAcknowledged(record, ToUtf8(went.GetHexDigest()), waiting[record.name]);
    }
    return true;
}

void CMail::FreeAcknowledged(const batchfile::Record& record, const std::string& went, std::deque<std::string>& sources)
{
    const bool mail = record.rest.empty(); // counted when a mail record
    // Of two or more of its name, the one that still holds what went.
    if (sources.size() > 1)
        for (auto it = sources.begin(); it != sources.end(); ++it) {
            if (Md5OfFile(*it) != went)
                continue;
            const std::string source = *it;
            sources.erase(it);
            Outbox().Taken(source, went, mail, {}, IdentityOf(source));
            return;
        }
    // Else the record's own file, the first of its name in batch order,
    // changed or went since (none at all for the fetch order). The others
    // of its name are the later records' to settle: one already removed (by
    // the user, or by a run cut short while freeing this batch) never makes
    // another stay.
    if (sources.empty())
        return;
    const std::string source = sources.front();
    sources.pop_front();
    if (Outbox().Taken(source, went, mail, {}, IdentityOf(source)) == COutbox::Freed::kChanged)
        Log(wxString::Format("%s changed after it was sent; it stays", FromUtf8(source)));
}

resume::UploadFacts CMail::ReadUploadFacts(BatchMap& map)
{
    const wxString batch = m_files.UploadBatch(), compressed = m_files.UploadCompressed(),
                   mapPath = m_files.UploadMap();
    resume::UploadFacts facts;
    facts.serverOffset = uploadRestartOffset;
    facts.serverSum = lastUploadChecksum;
    facts.batchFilesPresent = Exists(compressed) && Exists(batch) && Exists(mapPath);
    // The sum tells whether the server holds this batch, also where the
    // rest of it is missing.
    uint32_t sum = 0;
    if (Exists(compressed) && fileutil::FoldedSum16(compressed, sum))
        facts.compressedSum = sum;
    if (facts.batchFilesPresent)
        facts.mapReadable = ReadBatchMap(map, mapPath, &m_identities);
    facts.acknowledgedSum = AcknowledgedUploadSum();
    facts.compressedSize = FileSize(compressed);
    return facts;
}

bool CMail::SettleEarlierBatch(resume::EarlierBatch earlier, const BatchMap& map)
{
    switch (earlier) {
    case resume::EarlierBatch::kNone:
        break;
    case resume::EarlierBatch::kSendAgain:
        Log("The server holds an earlier batch; this one is sent again");
        break;
    case resume::EarlierBatch::kAcknowledge:
        if (!AcknowledgeBatch(m_files.UploadBatch(), map))
            return false;
        DeleteUploadFiles();
        RememberAcknowledgedUpload(lastUploadChecksum);
        ListOutbox();
        break;
    case resume::EarlierBatch::kUnreadable:
        return LetUnsettledBatchGo();
    }
    return true;
}

bool CMail::LetUnsettledBatchGo()
{
    const wxString what = wxString::Format("The server holds the upload batch %s whole, but %s or %s is missing or "
                                           "does not read whole",
                                           m_files.UploadCompressed(), m_files.UploadBatch(), m_files.UploadMap());
    if (!m_files.FreshAsked()) {
        FailLocally(what +
                    "; nothing is sent until it can be settled. \"Purge Restart Files\" lets it go: the "
                    "purge empties the outbox it was made from, and what it took from file-transfer folders "
                    "goes again");
        return false;
    }
    // The purge emptied the outbox the batch was made from: none of its
    // mail can go again. Its sum counts as acknowledged, so that a later
    // batch of the same sum is never taken for it.
    Log(what + "; the purge lets it go");
    RememberAcknowledgedUpload(lastUploadChecksum);
    return true;
}

std::optional<resume::UploadPlan> CMail::SettleEarlierUploads(const resume::Confirm& goOn, BatchMap& map)
{
    if (const std::string unusable = m_files.UnusableFolder(); !unusable.empty()) {
        FailLocally(wxString::Format("Could not use the transfer folder %s, which holds the transfer's own files; "
                                     "nothing is sent until it can be used",
                                     FromUtf8(unusable)));
        return std::nullopt;
    }
    if (const std::string unreadable = m_files.UnreadableUpload(); !unreadable.empty()) {
        FailLocally(wxString::Format("Could not read %s, which holds an upload the server took or may hold; "
                                     "nothing is sent until it can be read",
                                     FromUtf8(unreadable)));
        return std::nullopt;
    }
    SettleSentWindow();
    const resume::UploadPlan plan = resume::PlanUpload(ReadUploadFacts(map), goOn);
    if (!SettleEarlierBatch(plan.earlier, map))
        return std::nullopt;
    if (!plan.goOn) {
        DeleteUploadFiles();
        m_files.FreshBegun();
    }
    return plan;
}

void CMail::SettleSentWindow()
{
    const std::string note = m_files.SentWindow();
    std::optional<std::string> text = fileutil::ReadFile(note);
    if (!text)
        return;
    // "<digest> <path>" a line: a file that took the name of one sent since
    // then is another message and stays. What the file was follows as a
    // line of its own, without a blank (a reader of the paths alone passes
    // over it): "=<identity>", or "~<identity>" where its disk does not
    // keep it across mounts.
    std::vector<std::pair<std::string, std::string>> window; // digest, path
    std::map<std::string, CSentRecord::Identity> noted;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
        const size_t blank = line.find(' ');
        if (blank != std::string::npos) {
            window.emplace_back(line.substr(0, blank), line.substr(blank + 1));
            continue;
        }
        if (window.empty() || line.empty() || (line[0] != '=' && line[0] != '~'))
            continue;
        if (std::optional<CSentRecord::Identity> identity = CSentRecord::Identity::FromText(line.substr(1))) {
            identity->lasting = line[0] == '=';
            noted[window.back().second] = *identity;
        }
    }
    for (const auto& [digest, path] : window) {
        const wxString file = FromUtf8(path);
        const wxString ack = wxString::Format("ACK - %s.bz2", FromUtf8(fs::path(path).filename().string()));
        const auto it = noted.find(path);
        const std::optional<CSentRecord::Identity> identity =
            it != noted.end() ? std::optional<CSentRecord::Identity>(it->second) : IdentityOf(path);
        if (Outbox().Taken(path, digest, true, ack, identity) != COutbox::Freed::kFreed)
            continue;
        Remove(m_files.CompressedCopy(file));
        m_sendList.erase(std::remove(m_sendList.begin(), m_sendList.end(), file), m_sendList.end());
        Step("upload-removed-one");
    }
    // What could not be removed is in the record of sent mail by now.
    std::error_code ec;
    fs::remove(note, ec);
    if (ec)
        FailLocally(wxString::Format("Could not remove %s (%s)", FromUtf8(note), FromUtf8(ec.message())));
}
