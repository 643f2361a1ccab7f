// The attachment decoder runs as a program of its own: received mail that
// upsets the decoding library costs one decoding, never the gateway, and
// nothing the program claims is believed unchecked.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/fileutil.h"
#include "mailrobot/attachmentdecoder.h"
#include "mailrobot/filetransferaccounts.h"
#include "mailrobot/mailbot.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace fs = std::filesystem;

namespace {

std::string Regression(const std::string& name)
{
    return std::string(PELMO_SOURCE_DIR) + "/fuzz/regressions/attachments/" + name;
}

struct Decoded {
    bool ok;
    std::string message;
    std::vector<std::string> names;
};

Decoded Decode(const std::string& mail, const std::string& folder)
{
    fs::create_directories(folder);
    wxString message;
    std::vector<wxString> names;
    Decoded d;
    d.ok = CFileTransferAccounts::DecodeAttachments(wxString::FromUTF8(mail), wxString::FromUTF8(folder + "/"), message,
                                                    names);
    d.message = fileutil::ToUtf8(message);
    for (const wxString& n : names)
        d.names.push_back(fileutil::ToUtf8(n));
    return d;
}

TEST(AttachmentDecoder, SubjectWithASlashIsHarmless)
{
    const std::string folder = testenv::Home() + "/slash";
    fs::remove_all(folder);
    const Decoded d = Decode(Regression("attachment-subject-slash.mail"), folder);
    // The library reads past its buffer here; built with a memory checker
    // the program stops, without one it finds nothing. Either way nothing
    // is written and the caller is told.
    if (d.ok)
        EXPECT_EQ(d.message, "Successfully decoded: ");
    else
        EXPECT_EQ(d.message,
                  "Error decoding " + Regression("attachment-subject-slash.mail") + ": the decoding program failed");
    EXPECT_TRUE(d.names.empty());
    EXPECT_TRUE(fs::is_empty(folder));
}

// A name that is not UTF-8 is read as Latin-1: "\xE9.txt" is written, listed
// and reported as "é.txt".
TEST(AttachmentDecoder, Latin1NameIsKept)
{
    const std::string folder = testenv::Home() + "/latin1";
    fs::remove_all(folder);
    const Decoded d = Decode(Regression("attachment-latin1-name.mail"), folder);
    ASSERT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.names, std::vector<std::string>{"\xC3\xA9.txt"});
    EXPECT_EQ(d.message, "Successfully decoded:  \xC3\xA9.txt,");
    EXPECT_EQ(testenv::ListFiles(folder), std::vector<std::string>{"\xC3\xA9.txt"});
    EXPECT_EQ(testenv::ReadText(folder + "/\xC3\xA9.txt"), "abc");
}

// Stand-ins for a decoding program gone wrong: whatever they do, the call
// returns false, says so, and the folder holds what it held before.
TEST(AttachmentDecoder, FaultsOfTheProgramAreContained)
{
    const std::string app = fileutil::ToUtf8(testenv::Context().appDir);
    const std::string program = app + "/" + CAttachmentDecoder::kProgramName;
    const std::string real = fs::read_symlink(program).string();
    const std::string mail = testenv::WriteText(testenv::Home() + "/plain.Mail", "Subject: x\n\nbody\n");
    struct Case {
        const char* what;
        std::string script; // $2 the folder, $3 the result file
    } cases[] = {
        {"crashes after writing", "echo x > \"$2/part.txt\"; kill -SEGV $$"},
        {"hangs", "echo x > \"$2/part.txt\"; exec sleep 3600"},
        {"exits without a result", "echo x > \"$2/part.txt\"; exit 0"},
        {"claims a name outside the folder",
         "echo x > \"$2/part.txt\"; printf 'ok\\nmsg\\npart.txt\\n../escape.txt\\n' > \"$3\""},
        {"claims a link", "ln -s /etc/passwd \"$2/link\"; printf 'ok\\nmsg\\nlink\\n' > \"$3\""},
        {"claims a folder", "mkdir \"$2/sub\"; printf 'ok\\nmsg\\nsub\\n' > \"$3\""},
        {"claims a file that was there before", "printf 'ok\\nmsg\\nold.txt\\n' > \"$3\""},
        {"says ok but fails", "printf 'ok\\nmsg\\n' > \"$3\"; exit 1"},
    };
    CAttachmentDecoder::SetTimeoutSeconds(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(program);
        testenv::WriteText(program, "#!/bin/sh\n" + c.script + "\n");
        fs::permissions(program, fs::perms::owner_all);
        const std::string folder = testenv::Home() + "/faults";
        fs::remove_all(folder);
        fs::create_directories(folder);
        testenv::WriteText(folder + "/old.txt", "kept");
        // The hanging program is ended at the 2 s timeout, long before its
        // hour is up.
        Decoded d;
        testenv::WaitForEnd(std::chrono::seconds(120), [&] { d = Decode(mail, folder); }, c.what);
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(d.names.empty());
        EXPECT_EQ(d.message, "Error decoding " + mail + ": the decoding program failed");
        EXPECT_EQ(testenv::ListFiles(folder), std::vector<std::string>{"old.txt"});
        EXPECT_FALSE(fs::exists(folder + "/sub"));
        EXPECT_FALSE(fs::is_symlink(folder + "/link"));
    }
    CAttachmentDecoder::SetTimeoutSeconds(0);

    // Without the program nothing is decoded, and the caller is told.
    fs::remove(program);
    const Decoded d = Decode(mail, testenv::Home() + "/faults");
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.message, "Error decoding " + mail + ": cannot start " + program);
    fs::create_symlink(real, program);
}

class SnapshotImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        testenv::SeedPelmoIni();
        CRegistry& reg = GetRegistry();
        reg.Assign(reg.domain, wxString("sat.example"));
        fs::create_directories(testenv::DataDir() + "/tmp");
    }
};

// The snapshot mail that upset the library: delivered as a control mail,
// nothing imported, the gateway goes on.
TEST_F(SnapshotImport, SubjectWithASlashImportsNothing)
{
    const std::string mail =
        testenv::WriteText(testenv::Home() + "/in/s.eml", testenv::ReadText(Regression("snapshot-subject-slash.mail")));
    CMailBot bot;
    EXPECT_EQ(bot.ScanReceivedMail(wxString::FromUTF8(mail)), CMailBot::kConsumed);
    EXPECT_TRUE(fs::is_empty(testenv::DataDir() + "/tmp"));
}

// A snapshot attachment whose name is not UTF-8 is imported, not passed by.
TEST_F(SnapshotImport, Latin1NamedAttachmentIsImported)
{
    fs::create_directories(testenv::Home() + "/in");
    const std::string mail = testenv::Home() + "/in/latin1.eml";
    const auto r =
        testenv::PythonCode("import binascii, sys\n"
                            "data = b'[SocialMedia]\\nImageWidth=512\\n'\n"
                            "text = b'From: mailbot@pelmo.example\\nX-Snapshot: snapshot\\nSubject: settings\\n\\n'\n"
                            "text += b'begin 644 r\\xe9glages.ini\\n' + binascii.b2a_uu(data) + b'`\\nend\\n'\n"
                            "open(sys.argv[1], 'wb').write(text)\n",
                            {mail});
    ASSERT_EQ(r.status, 0) << r.out;
    CMailBot bot;
    EXPECT_EQ(bot.ScanReceivedMail(wxString::FromUTF8(mail)), CMailBot::kConsumed);
    EXPECT_EQ(GetRegistry().GetString("SocialMedia", "ImageWidth", "unset"), "512");
    EXPECT_TRUE(fs::is_empty(testenv::DataDir() + "/tmp"));
}

} // namespace
