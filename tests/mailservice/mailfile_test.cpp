#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "base/fileutil.h"
#include "mailservice/mailfile.h"
#include "mailservice/mailtools.h"
#include "mailservice/rfc822parser.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

std::string U8(const wxString& s) { return fileutil::ToUtf8(s); }
wxString W(const std::string& s) { return fileutil::FromUtf8(s); }

int ModeOf(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Pelmo.Ini with the mail path, a users file listing bob and Anna (the
// count promises a third entry that is missing) and an alias file.
void SeedMailConfig()
{
    const std::string d = testenv::DataDir();
    testenv::WriteText(d + "/Pelmo.Ini",
                       "[All]\nMailPath=" + d +
                           "/\nUsers=users.ini\nAlias=alias.ini\n"
                           "[POP3]\nPasswords=passwords.ini\n");
    testenv::WriteText(d + "/users.ini", "[User]\nCount=3\nUser0=bob\nUser1=Anna\n");
    testenv::WriteText(d + "/alias.ini", "[Alias]\npostmaster=bob\nsales=anna+crew\n");
}

} // namespace

// The names' counter starts at 1 in each run of the program, so the first
// names are taken in a run of their own (the test program started again for
// this test alone), whatever other tests of this program ran before.
TEST(MailFile, FirstNameOfTheRunAndTheNameFields)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto firstNames = [] {
        const std::string folder = testenv::DataDir() + "/OutBox";
        const time_t before = ::time(nullptr);
        const std::string first = U8(MakeMailFileName(W(folder), 5));
        const time_t after = ::time(nullptr);
        std::smatch m;
        if (!std::regex_match(first, m, std::regex(folder + "/([0-9A-F]{8})005000001\\.Mail"))) {
            std::fprintf(stderr, "first name: %s\n", first.c_str());
            return false;
        }
        const long t = std::stol(m[1].str(), nullptr, 16);
        if (t < before || t > after) {
            std::fprintf(stderr, "time field of %s is not the time of the call\n", first.c_str());
            return false;
        }
        // A large seed takes as many digits as it needs; a trailing
        // separator is not doubled; seed 0 asks for a random seed.
        const std::string second = U8(MakeMailFileName(W(folder + "/"), 0x1234ABCD));
        const std::string third = U8(MakeMailFileName(W(folder), 0));
        if (!std::regex_match(second, std::regex(folder + "/[0-9A-F]{8}1234ABCD000002\\.Mail")) ||
            !std::regex_match(third, std::regex(folder + "/[0-9A-F]{8}[0-9A-F]{3,8}000003\\.Mail"))) {
            std::fprintf(stderr, "second and third names: %s %s\n", second.c_str(), third.c_str());
            return false;
        }
        return true;
    };
    EXPECT_EXIT(std::_Exit(firstNames() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(MailFile, ConcurrentNamingGivesNoDuplicate)
{
    constexpr int kThreads = 8, kEach = 1000;
    std::vector<std::vector<std::string>> names(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                names[t].push_back(U8(MakeMailFileName("/spool", i % 2 ? 0 : 7)));
        });
    for (auto& th : threads)
        th.join();
    std::set<std::string> all;
    for (auto& v : names)
        all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST(MailFile, NewFilesAreCompleteAndNeverOverwrite)
{
    const std::string folder = testenv::DataDir() + "/OutBox";
    fs::create_directories(folder);

    // Concurrent writers into one folder: every file whole, none lost.
    constexpr int kThreads = 8, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                std::string text =
                    "Subject: " + std::to_string(t) + "-" + std::to_string(i) + "\n\n" + std::string(4000, 'x') + "\n";
                ASSERT_TRUE(WriteNewMailFile(W(folder), 0, text).has_value());
            }
        });
    for (auto& th : threads)
        th.join();
    auto files = testenv::ListFiles(folder);
    ASSERT_EQ(files.size(), static_cast<size_t>(kThreads * kEach));
    for (const auto& f : files) {
        ASSERT_TRUE(f.ends_with(".Mail")) << f;
        const std::string text = testenv::ReadText(folder + "/" + f);
        EXPECT_TRUE(text.starts_with("Subject: ") && text.ends_with(std::string(4000, 'x') + "\n")) << f;
        EXPECT_EQ(ModeOf(folder + "/" + f), 0600);
    }

    // A name that is taken is passed over; the file there stays as it was.
    const std::string taken = folder + "/taken.Mail";
    testenv::WriteText(taken, "old");
    int calls = 0;
    auto got = WriteMailFileExclusive([&] { return W(++calls == 1 ? taken : folder + "/free.Mail"); }, "new\n");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(U8(*got), folder + "/free.Mail");
    EXPECT_EQ(testenv::ReadText(taken), "old");
    EXPECT_EQ(testenv::ReadText(folder + "/free.Mail"), "new\n");
    EXPECT_FALSE(testenv::Exists(taken + ".In"));
    EXPECT_FALSE(WriteNewMailFile(W(folder + "/missing"), 0, "x").has_value());
}

TEST(MailFile, UsersAndAliases)
{
    SeedMailConfig();
    struct {
        const char* name;
        bool user;
        const char* alias;
    } cases[] = {
        {"bob", true, ""},    {"BOB", true, ""}, {"anna", true, ""},           {"=+=", false, ""},
        {"carol", false, ""}, {"", false, ""},   {"postmaster", false, "bob"}, {"Sales", false, "anna+crew"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsMailUser(c.name), c.user) << c.name;
        EXPECT_EQ(U8(GetMailAlias(c.name)), c.alias) << c.name;
    }

    // The path recorded by the SMTP service wins over the application's.
    const std::string other = testenv::DataDir() + "/other.ini";
    testenv::WriteText(other, "[All]\nMailPath=" + testenv::DataDir() + "/\nUsers=users2.ini\n");
    testenv::WriteText(testenv::DataDir() + "/users2.ini", "[User]\nCount=1\nUser0=zed\n");
    RecordMailIniPath(W(other));
    EXPECT_TRUE(IsMailUser("zed"));
    EXPECT_FALSE(IsMailUser("bob"));
    EXPECT_EQ(U8(GetMailAlias("postmaster")), "");
}

TEST(MailFile, CopyIntoMailboxFolders)
{
    SeedMailConfig();
    const std::string d = testenv::DataDir();
    const std::string mail =
        testenv::WriteText(d + "/OutBox/4F00000A00B000001.Mail", "From: a@b\nTo: anna@x\n\nhello\n");

    struct {
        const char* name;
        const char* folder;
    } ok[] = {
        {"bob", "bob"},
        {"Anna+Crew", "anna/crew"},
        {"anna+crew+deck", "anna/crew+deck"},
    };
    for (const auto& c : ok) {
        ASSERT_TRUE(CopyToMailbox(c.name, W(mail))) << c.name;
        const std::string copy = d + "/" + c.folder + "/4F00000A00B000001.Mail";
        EXPECT_EQ(testenv::ReadText(copy), "From: a@b\nTo: anna@x\n\nhello\n") << c.name;
        EXPECT_EQ(ModeOf(d + "/" + c.folder), 0700) << c.name;
    }
    // A copy of a file already there replaces it, whole.
    testenv::WriteText(d + "/bob/4F00000A00B000001.Mail", "stale and longer than the mail itself");
    ASSERT_TRUE(CopyToMailbox("BOB", W(mail)));
    EXPECT_EQ(testenv::ReadText(d + "/bob/4F00000A00B000001.Mail"), testenv::ReadText(mail));

    // Names that could leave the mail path, and a link in a folder's place.
    fs::create_directories(testenv::Home() + "/outside");
    fs::create_directory_symlink(testenv::Home() + "/outside", d + "/linked");
    for (const char* bad :
         {"../escape", "anna+../../escape", "+x", "anna+", "", ".hidden", "linked", "a/b", "anna+.."}) {
        EXPECT_FALSE(CopyToMailbox(bad, W(mail))) << bad;
    }
    EXPECT_TRUE(testenv::ListFiles(testenv::Home() + "/outside").empty());
    EXPECT_FALSE(testenv::Exists(testenv::Home() + "/escape"));
    EXPECT_FALSE(CopyToMailbox("bob", W(d + "/OutBox/missing.Mail")));
}

TEST(MailFile, ForwardPathLineReadsBackAsAddressList)
{
    const std::string line = MakeForwardPathLine({{"Ann.Lee", "Example.COM"}, {"b", "x.org"}});
    EXPECT_EQ(line, "Forward-Path: <ann.lee@example.com>,<b@x.org>\n");
    const std::string path =
        testenv::WriteText(testenv::DataDir() + "/OutBox/fp.Mail", line + "From: me@here\nTo: x\n\nbody\n");
    const std::string value = CMailTools::GetHeader("Forward-Path: ", W(path));
    CRFC822Parser parser;
    const auto& got = parser.Parse(value);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].address, "ann.lee@example.com");
    EXPECT_EQ(got[1].address, "b@x.org");
}

TEST(MailFile, LogTimestampForm)
{
    EXPECT_TRUE(std::regex_match(U8(LogTimestamp()), std::regex("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d")));
}

// A message may be far larger than the memory the process can spare: the
// copy into a mailbox goes through a small buffer. The process is held to
// a little more memory than it uses now, and a sparse mail file of twice
// that margin is copied.
TEST(MailFile, CopyOfALargeMailNeedsLittleMemory)
{
    SeedMailConfig();
    const std::string d = testenv::DataDir();
    const std::string mail = testenv::WriteText(d + "/OutBox/4F00000A00B000002.Mail", "Subject: big\n\n");
    constexpr off_t kSize = 32 << 20;
    ASSERT_EQ(::truncate(mail.c_str(), kSize), 0);
    ASSERT_TRUE(CopyToMailbox("bob", W(mail))); // folders and configuration made beforehand

    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    ASSERT_GT(pages, 0);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &old), 0);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (kSize / 2);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &tight), 0);
    bool copied = false;
    try {
        copied = CopyToMailbox("bob", W(mail));
    } catch (...) {}
    ::setrlimit(RLIMIT_AS, &old);
    EXPECT_TRUE(copied);
    const std::string copy = d + "/bob/4F00000A00B000002.Mail";
    EXPECT_EQ(fs::file_size(copy), static_cast<uintmax_t>(kSize));
    std::ifstream in(copy, std::ios::binary);
    std::string head(14, '\0');
    in.read(head.data(), 14);
    EXPECT_EQ(head, "Subject: big\n\n");
    EXPECT_EQ(ModeOf(copy), 0600);
}
