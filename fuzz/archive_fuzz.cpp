// Private data files: the archive reader under every store loader. The same
// bytes go to each store; a damaged file must load in bounded time and
// memory and report itself.
#include <string>

#include <wx/mstream.h>

#include "base/archive.h"
#include "base/fileutil.h"
#include "dialogs/settings/connectionpage_core.h"
#include "fuzzenv.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailrobot/mailbot.h"
#include "mailrobot/remotemailaccounts.h"
#include "mailservice/filterpage_core.h"
#include "mailservice/subaccounts.h"

namespace {

void Put(const wxString& path, const std::uint8_t* data, std::size_t size)
{
    // Writes the raw bytes to the store's path, converted to UTF-8 for the file helper.
    fuzzenv::WriteFile(fileutil::ToUtf8(path), data, size);
}

// Typed reads in the order the input's own tags suggest, with object levels.
void ReadAll(const std::uint8_t* data, std::size_t size)
{
    wxMemoryInputStream in(data, size);
    wxArchive a(in, 0, wxEmptyString);
    // The 10000-step cap bounds the loop even when a read consumes nothing; it stops early once
    // the archive reports an error or reaches the end of input.
    for (int i = 0; i < 10000 && a.IsOk() && !a.Eof(); ++i) {
        wxUint8 c;
        wxUint16 w;
        wxUint32 l;
        wxUint64 q;
        int n;
        double d;
        bool b;
        wxString s;
        wxArrayString arr;
        wxMemoryBuffer r;
        // Cycling the twelve operations by step index reads the same bytes as every type in turn,
        // including unmatched object enters and leaves; for example, step 13 is a ReadUint16.
        switch (i % 12) {
        case 0: a.ReadChar(c); break;
        case 1: a.ReadUint16(w); break;
        case 2: a.ReadUint32(l); break;
        case 3: a.ReadUint64(q); break;
        case 4: a.ReadInt(n); break;
        case 5: a.ReadDouble(d); break;
        case 6: a.ReadBool(b); break;
        case 7: a.ReadString(s); break;
        case 8: a.ReadArrayString(arr); break;
        case 9: a.ReadRecord(r); break;
        case 10: a.EnterObject(); break;
        case 11: a.LeaveObject(); break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    ReadAll(data, size);

    // Each store's file is overwritten with the same input, and each loader lives in its own block
    // so it is destroyed before the next file is written.
    Put(CMailBot::GetListFileName(), data, size);
    {
        CMailBot bot;
        bot.LoadList();
    }
    Put(CSubAccounts::DataFilePath(), data, size);
    {
        CSubAccounts sub;
        sub.Load();
    }
    Put(CFilterPageCore::DataFilePath(), data, size);
    {
        CFilterPageCore filter;
        filter.LoadWhitelist();
        // A lookup after loading exercises whatever the damaged load left in memory, not only the
        // parser.
        filter.MatchesWhitelist("skipper@example.com");
    }
    Put(CFileTransferAccounts::StoreFile(), data, size);
    {
        CFileTransferAccounts accounts;
        accounts.Load();
        accounts.FindInboundFolder("skipper+photos@example.com");
    }
    Put(CRemoteMailAccounts::StoreFile(), data, size);
    {
        CRemoteMailAccounts remote;
        remote.Load();
        // FetchLine is reached only for records that pass IsUsableRecord, so the input must
        // survive that check to get there.
        for (size_t i = 0; i < remote.GetCount(); ++i) {
            if (CRemoteMailAccounts::IsUsableRecord(remote.GetItem(i)))
                CRemoteMailAccounts::FetchLine(remote.GetItem(i), "example.com");
        }
    }
    Put(ProfileFilePath(), data, size);
    {
        t_DUNInfoArray profiles;
        LoadProfiles(profiles);
    }
    return 0;
}
