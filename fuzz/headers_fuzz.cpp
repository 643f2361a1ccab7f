// Header fields of received mail: the header tools and the scan for the
// mail robot's control headers (which acts on what it finds).
#include <string>

#include "base/fileutil.h"
#include "fuzzenv.h"
#include "mailrobot/mailbot.h"
#include "mailservice/mailtools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzenv::Init();
    const std::string folder = fuzzenv::FreshFolder("headers");
    const wxString mail = wxString::FromUTF8(fuzzenv::WriteFile(folder + "/1.Mail", data, size));

    CMailTools::GetSubject(mail);
    CMailTools::GetFrom(mail);
    CMailTools::GetTo(mail);
    CMailTools::GetCc(mail);
    CMailTools::GetDate(mail);
    CMailTools::GetHeader("X-BigMail: ", mail);
    std::string boundary;
    CMailTools::GetBoundary(mail, boundary);

    const std::string text(reinterpret_cast<const char*>(data), size);
    CMailBot::IsControlSender(text.substr(0, text.find('\n')));
    {
        CMailBot bot;
        bot.ScanReceivedMail(mail);
    }
    fuzzenv::CleanDataDir();
    return 0;
}
