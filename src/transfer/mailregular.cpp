#include "transfer/mailregular.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "base/bzipstream.h"
#include "base/fileutil.h"
#include "settings/registry.h"

namespace fs = std::filesystem;

namespace {

std::string U8(const wxString& s) { return fileutil::ToUtf8(s); }
wxString W(const std::string& s) { return fileutil::FromUtf8(s); }

void RemoveFile(const wxString& path)
{
    std::error_code ec;
    fs::remove(U8(path), ec);
}

std::string WithoutBz2(std::string name)
{
    for (size_t p; (p = name.find(".bz2")) != std::string::npos;)
        name.erase(p, 4);
    return name;
}

} // namespace

wxString CMailRegular::CompressedCopy(const wxString& outboxFile) const
{
    return m_transferDir + "/out/" + W(fs::path(U8(outboxFile)).filename().string()) + ".bz2";
}

void CMailRegular::CompressOutbox()
{
    std::error_code ec;
    fs::create_directories(U8(m_transferDir + "/out"), ec);
    for (auto it = m_sendList.begin(); it != m_sendList.end() && !IsCancelled();) {
        if (FileSize(*it) > kMaxFileSize) {
            Log(wxString::Format("%s is too large to send; it stays in the outbox", *it));
            it = m_sendList.erase(it);
        } else if (!CBZip().Compress(*it, CompressedCopy(*it))) {
            Log(wxString::Format("Could not compress %s; it stays in the outbox", *it));
            it = m_sendList.erase(it);
        } else {
            ++it;
        }
    }
}

void CMailRegular::Send()
{
    CompressOutbox();
    if (IsCancelled())
        return;
    const int writepipe = m_settings->CopyOf(m_settings->writepipe);
    const size_t window = writepipe > 0 ? static_cast<size_t>(writepipe) : m_sendList.size();
    while (!IsCancelled() && !m_sendList.empty()) {
        const size_t n = std::min(window, m_sendList.size());
        Write("wp " + std::to_string(n) + "\r\n");
        for (size_t i = 0; i < n && !IsCancelled(); ++i) {
            const wxString copy = CompressedCopy(m_sendList[i]);
            const int64_t length = FileSize(copy);
            if (length < 0)
                AbortWithError("Lost the compressed copy " + U8(copy));
            const std::string name = fs::path(U8(m_sendList[i])).filename().string() + ".bz2";
            const std::string line = "send " + name + " " + std::to_string(length);
            Log(W(line));
            Write(line + "\r\n");
            SendMail(copy, 0, length);
        }
        char first[255], second[255];
        ReadLine(first, sizeof first);
        ReadLine(second, sizeof second);
        const std::string reply = std::string(first) + std::string(second);
        if (reply.find("ERROR") != std::string::npos) {
            // The window was not taken: its files stay for the next transfer.
            std::string text = first;
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
                text.pop_back();
            AbortWithError("Server msg: " + text);
        }
        for (size_t i = 0; i < n && !IsCancelled(); ++i) {
            const wxString file = m_sendList.front();
            LogSent(file);
            RemoveFile(CompressedCopy(file));
            RemoveFile(file);
            Log(wxString::Format("ACK - %s.bz2", W(fs::path(U8(file)).filename().string())));
            m_sendList.erase(m_sendList.begin());
        }
    }
}

void CMailRegular::List()
{
    const int readpipe = m_settings->CopyOf(m_settings->readpipe);
    Write("get " + std::to_string(readpipe) + "\r\n");
    m_receiveList.clear();
    while (!IsCancelled()) {
        std::string line;
        ReadLine(line);
        char name[1000] = {};
        long long size = 0;
        if (std::sscanf(line.c_str(), "%999s %lld", name, &size) < 1 || !name[0])
            break;
        m_receiveList.push_back({name, size});
    }
}

void CMailRegular::Receive()
{
    const std::string dir = U8(IdentityDir());
    const int readpipe = m_settings->CopyOf(m_settings->readpipe);
    const size_t window = readpipe > 0 ? static_cast<size_t>(readpipe) : m_receiveList.size();
    std::set<std::string> taken;
    // A listed name becomes a safe base name of its own in the identity's
    // private folder: never a path, never a name already in use.
    auto localName = [&](const std::string& listed) {
        std::string base = fileutil::SafeBaseName(WithoutBz2(listed));
        if (base.empty())
            base = "mail";
        std::string name = base;
        std::error_code ec;
        for (int i = 1; taken.count(name) || fs::exists(fileutil::JoinPath(dir, name), ec) ||
             fs::exists(fileutil::JoinPath(dir, name + ".bz2"), ec);
             ++i)
            name = base + "-" + std::to_string(i);
        taken.insert(name);
        return name;
    };

    while (!m_receiveList.empty()) {
        const size_t n = std::min(window, m_receiveList.size());
        struct Got {
            std::string listed, local;
        };
        std::vector<Got> got;
        for (size_t i = 0; i < n; ++i) {
            if (IsCancelled())
                AbortWithError(std::string("GetMail: Transfer canceled by user."));
            const ReceiveEntry& e = m_receiveList[i];
            const std::string local = localName(e.name);
            const wxString file = W(fileutil::JoinPath(dir, local + ".bz2"));
            Log(wxString::Format("Receiving %s %lld", W(e.name), static_cast<long long>(e.size)));
            RemoveFile(file);
            if (!GetFile(file, e.size))
                AbortWithError("GetFile failed for " + e.name);
            got.push_back({e.name, local});
        }
        // Every file of the window must be whole before it is acknowledged.
        for (const Got& g : got) {
            const wxString file = W(fileutil::JoinPath(dir, g.local + ".bz2"));
            const wxString target = W(fileutil::JoinPath(dir, g.local));
            Log(wxString::Format("Uncompressing %s", W(g.listed)));
            if (!CBZip().Decompress(file, target)) {
                for (const Got& h : got) {
                    RemoveFile(W(fileutil::JoinPath(dir, h.local + ".bz2")));
                    RemoveFile(W(fileutil::JoinPath(dir, h.local)));
                }
                AbortWithError("Bad compressed file " + g.listed);
            }
            RemoveFile(file);
        }
        Step("window-decompressed");
        try {
            Write(std::string("ACK\r\n"));
        } catch (...) {
            // Not acknowledged: the server sends the window again.
            for (const Got& g : got)
                RemoveFile(W(fileutil::JoinPath(dir, g.local)));
            throw;
        }
        Step("window-acknowledged");
        for (const Got& g : got) {
            const wxString target = W(fileutil::JoinPath(dir, g.local));
            const int verdict = MailBotHook(target);
            if (verdict == 2 || Deliver(target, m_user, W(g.local), verdict))
                RemoveFile(target);
        }
        m_receiveList.erase(m_receiveList.begin(), m_receiveList.begin() + static_cast<long>(n));
    }
}
