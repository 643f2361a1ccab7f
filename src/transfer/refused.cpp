#include "transfer/refused.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "base/archive.h"
#include "base/fileutil.h"
#include "base/md5.h"
#include "base/textutil.h"
#include "mailservice/mailfile.h"
#include "platform/appcontext.h"
#include "transfer/transferlimits.h"

namespace fs = std::filesystem;
using fileutil::FromUtf8;
using fileutil::ToUtf8;

namespace {

constexpr wxUint32 kMagic = 0x52465344; // "RFSD"
constexpr wxUint32 kFormatVersion = 1;

// One transfer and a concurrent receive may both settle content.
std::mutex g_recordLock;

} // namespace

CRefusedContent::CRefusedContent(const wxString& transferDir) : m_path(transferDir + "/refused.dat") {}

CRefusedContent::Item CRefusedContent::Of(const wxString& identity, const std::string& name, const std::string& file)
{
    Item item;
    item.identity = textutil::Lower(ToUtf8(identity));
    item.name = fileutil::TextAsUtf8(name);
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    item.size = ec ? -1 : static_cast<int64_t>(size);
    item.digest = Md5OfFile(file);
    return item;
}

std::vector<CRefusedContent::Item> CRefusedContent::Load() const
{
    std::vector<Item> items;
    LoadArchiveFile(m_path, [&](wxArchive& a) {
        wxUint32 version = 0, count = 0;
        if (!ReadStoreHead(a, kMagic, version, count))
            return;
        for (wxUint32 i = 0; i < count && i < kMaxItems; ++i) {
            wxString identity, name, digest;
            wxUint64 size = 0;
            if (!a.ReadString(identity) || !a.ReadString(name) || !a.ReadUint64(size) || !a.ReadString(digest))
                break;
            items.push_back({ToUtf8(identity), ToUtf8(name), static_cast<int64_t>(size), ToUtf8(digest)});
        }
    });
    return items;
}

bool CRefusedContent::Save(const std::vector<Item>& items) const
{
    return SaveArchiveFile(m_path, 0600, [&](wxArchive& a) {
        a.WriteUint32(kMagic);
        a.WriteUint32(kFormatVersion);
        a.WriteUint32(static_cast<wxUint32>(items.size()));
        for (const Item& item : items) {
            a.WriteString(FromUtf8(item.identity));
            a.WriteString(FromUtf8(item.name));
            a.WriteUint64(static_cast<wxUint64>(item.size));
            a.WriteString(FromUtf8(item.digest));
        }
    });
}

bool CRefusedContent::RefusedBefore(const Item& item) const
{
    if (item.digest.empty())
        return false;
    std::lock_guard<std::mutex> lock(g_recordLock);
    const std::vector<Item> items = Load();
    return std::find(items.begin(), items.end(), item) != items.end();
}

bool CRefusedContent::Note(const Item& item)
{
    if (item.digest.empty())
        return false;
    std::lock_guard<std::mutex> lock(g_recordLock);
    std::vector<Item> items = Load();
    if (std::find(items.begin(), items.end(), item) != items.end())
        return true;
    items.push_back(item);
    if (items.size() > kMaxItems)
        items.erase(items.begin(), items.end() - static_cast<long>(kMaxItems));
    return Save(items);
}

void CRefusedContent::Forget(const Item& item)
{
    std::lock_guard<std::mutex> lock(g_recordLock);
    std::vector<Item> items = Load();
    const size_t before = items.size();
    std::erase(items, item);
    if (items.size() != before)
        Save(items);
}

std::string CRefusedContent::KeepAside(const std::string& file, const wxString& identity, const std::string& name)
{
    std::string who = fileutil::SafeBaseName(ToUtf8(MailboxFolderName(identity)));
    if (who.empty())
        who = "identity";
    const std::string folder = fileutil::JoinPath(ToUtf8(GetAppContext().DataDir()), "Refused/" + who);
    if (!fileutil::MakePrivateDir(folder))
        return {};
    std::string base = fileutil::SafeBaseName(name);
    if (base.size() > transferlimits::kMaxLocalNameBytes)
        base.resize(transferlimits::kMaxLocalNameBytes);
    if (base.empty())
        base = "refused";
    auto nameFor = [&](int i) { return fileutil::JoinPath(folder, i == 0 ? base : base + "-" + std::to_string(i)); };
    std::string kept = fileutil::PublishFirstFree(file, nameFor, 10000);
    if (kept.empty()) {
        // Another file system: a synced copy beside, then given its name.
        const std::string tmp = fileutil::JoinPath(folder, ".incoming");
        std::error_code ec;
        if (fs::copy_file(file, tmp, fs::copy_options::overwrite_existing, ec) && fileutil::SyncFile(tmp))
            kept = fileutil::PublishFirstFree(tmp, nameFor, 10000);
        fs::remove(tmp, ec);
        if (kept.empty())
            return {};
        fs::remove(file, ec);
    }
    fileutil::SyncFolderOf(kept);
    return kept;
}
