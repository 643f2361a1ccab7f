// The record of outbox files that left but could not be removed
// ("sent.dat"), as the listing of the outbox reads, keeps and forgets it:
// what is gone is forgotten, what cannot be looked at stays, and a record
// that does not read whole holds the outbox back, named with why, so that
// no mail goes twice.
#include <algorithm>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "base/md5.h"
#include "linkfixture.h"
#include "mailservice/localservers.h"
#include "support/testenv.h"
#include "transfer/mailpro.h"

namespace fs = std::filesystem;
using namespace mailtest;

namespace {

class SentRecordListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        for (const char* d : {"OutBox", "tmp", "xfer-out"})
            fs::remove_all(Data() + "/" + d, ec);
        fs::remove(Data() + "/pelmo.log", ec);
        SeedConfig();
        GetRegistry().SaveMail();
        fs::create_directories(Data() + "/tmp/transfer");
    }

    static std::string Record() { return Data() + "/tmp/transfer/sent.dat"; }
    static std::string Mail(const std::string& name)
    {
        return testenv::WriteText(OutBox() + "/" + name,
                                  "From: anna@ship.example\nTo: far@far.example\nSubject: " + name + "\n\nBody of " +
                                      name + "\n");
    }

    // The names the outbox listing would send.
    static std::vector<std::string> Listed()
    {
        CMailPro mail(nullptr, false);
        mail.ListOutbox();
        std::vector<std::string> names;
        for (const wxString& path : mail.SendList())
            names.push_back(fs::path(path.utf8_string()).filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SentRecordListing, ForgetsWhatIsGoneKeepsWhatCannotBeLookedAt)
{
    const std::string fresh = Mail("fresh.Mail");
    const std::string kept = testenv::WriteText(Data() + "/xfer-out/kept.txt", "a file to transfer\n");
    const std::string loop = Data() + "/xfer-out/loop";
    fs::create_symlink(loop, loop);
    const std::string digest(32, 'a');
    // There, behind a link loop that cannot be looked past, or in a folder
    // that is away (renamed aside, on a disk not mounted): it may come back.
    const std::string away = digest + " " + Data() + "/xfer-out/folder-gone/f.txt";
    std::vector<std::string> stays{digest + " " + kept, "refused:" + digest + " " + loop + "/behind.Mail", away};
    // Removed by hand (sent, and refused), its folder a plain file.
    const std::vector<std::string> gone{
        digest + " " + OutBox() + "/gone.Mail",
        "refused:" + digest + " " + OutBox() + "/refused.Mail",
        digest + " " + fresh + "/not-a-folder",
    };
    std::string record;
    for (const std::string& line : gone)
        record += line + "\n";
    for (const std::string& line : stays)
        record += line + "\n";
    testenv::WriteText(Record(), record);

    EXPECT_EQ(Listed(), std::vector<std::string>{"fresh.Mail"});
    std::istringstream lines(testenv::ReadText(Record()));
    std::vector<std::string> left;
    for (std::string line; std::getline(lines, line);)
        left.push_back(line);
    std::sort(left.begin(), left.end());
    std::sort(stays.begin(), stays.end());
    EXPECT_EQ(left, stays);

    // Once the last is gone from a folder that is there, so is the record.
    fs::remove(loop);
    fs::create_directory(loop);
    fs::remove(kept);
    fs::create_directories(Data() + "/xfer-out/folder-gone");
    Listed();
    EXPECT_FALSE(fs::exists(Record()));
}

// A record of a.Mail and b.Mail (the server took both, neither could be
// removed then), damaged: its text from their paths, and the reason the
// log gives.
struct Damaged {
    const char* name;
    std::string (*record)(const std::string& a, const std::string& b);
    const char* why;
};

std::string Line(const std::string& path) { return Md5OfFile(path) + " " + path + "\n"; }

const Damaged kDamaged[] = {
    {"Empty", [](const std::string&, const std::string&) { return std::string(); }, "it is empty"},
    {"CutInsideAPath",
     [](const std::string& a, const std::string& b) {
         const std::string text = Line(a) + Line(b);
         return text.substr(0, text.size() - 4);
     },
     "it is cut short"},
    {"CutInsideADigest", [](const std::string& a, const std::string& b) { return Line(a) + Line(b).substr(0, 10); },
     "it is cut short"},
    {"LineOfGarbage",
     [](const std::string& a, const std::string& b) { return Line(a) + "not an entry at all\n" + Line(b); },
     "it is damaged: line 2 is no entry"},
    {"BinaryGarbage",
     [](const std::string&, const std::string&) { return std::string("\x00\x01\xff\xfe garbage\x00\n", 14); },
     "it is damaged: line 1 is no entry"},
    {"DigestWithoutPath", [](const std::string& a, const std::string& b) { return Line(a) + Md5OfFile(b) + " \n"; },
     "it is damaged: line 2 is no entry"},
    {"MarkWithoutDigest", [](const std::string& a, const std::string& b) { return "refused: " + a + "\n" + Line(b); },
     "it is damaged: line 1 is no entry"},
};

void PrintTo(const Damaged& d, std::ostream* os) { *os << d.name; }

class DamagedRecord : public SentRecordListing, public ::testing::WithParamInterface<Damaged> {};

TEST_P(DamagedRecord, HoldsTheOutboxBackNamedWithWhy)
{
    // The server took both; neither could be removed then.
    const std::string a = Mail("a.Mail"), b = Mail("b.Mail");
    const std::string record = GetParam().record(a, b);
    testenv::WriteText(Record(), record);

    EXPECT_EQ(Listed(), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_EQ(testenv::ReadText(Record()), record);
    const std::string log = linktest::AppLog();
    std::istringstream lines(log);
    bool named = false;
    for (std::string line; std::getline(lines, line);)
        named = named || (line.find(Record()) != std::string::npos && line.find(GetParam().why) != std::string::npos);
    EXPECT_TRUE(named) << log;
}

INSTANTIATE_TEST_SUITE_P(Records, DamagedRecord, ::testing::ValuesIn(kDamaged),
                         [](const ::testing::TestParamInfo<Damaged>& info) { return std::string(info.param.name); });

} // namespace
