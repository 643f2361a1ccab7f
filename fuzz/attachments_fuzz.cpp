// Files carried by received mail: our own uudecoder (position reports) in
// this process, and the attachment decoder, whose library runs in the
// separate decoding program: whatever that program does with the mail, the
// caller must come back with a checked answer.
#include <filesystem>
#include <string>

#include "base/fileutil.h"
#include "base/uu.h"
#include "fuzzenv.h"
#include "mailrobot/attachmentdecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    const std::string work = fuzzenv::FreshFolder("attachments");
    const std::string mail = fuzzenv::WriteFile(work + "/1.Mail", data, size);

    CUU uu;
    uu.Decode(wxString::FromUTF8(mail), wxString::FromUTF8(work + "/report.trk"));

    const std::string out = work + "/out";
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    wxString message;
    std::vector<wxString> names;
    CAttachmentDecoder::Decode(wxString::FromUTF8(mail), wxString::FromUTF8(out), message, names);
    for (const wxString& name : names) {
        if (!fileutil::IsSafeBaseName(fileutil::ToUtf8(name)))
            __builtin_trap();
    }
    return 0;
}
