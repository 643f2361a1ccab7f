// Shared set-up of the local SMTP and POP3 server tests: a mail-server
// configuration in the test's data folder, free ports, and a small raw
// client that speaks bytes and reads reply lines.
#pragma once

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mailservice/pop3server.h"
#include "mailservice/smtpserver.h"
#include "settings/registry.h"
#include "support/testenv.h"

namespace mailtest {

inline const std::string kDomain = "ship.example";

using testenv::FreePort;

inline std::string Data() { return testenv::DataDir(); }
inline std::string MailDir(const std::string& name) { return Data() + "/" + name; }
inline std::string OutBox() { return Data() + "/OutBox"; }

// Mail files ("*.Mail") of a folder.
inline std::vector<std::string> MailFiles(const std::string& folder)
{
    std::vector<std::string> out;
    for (const std::string& f : testenv::ListFiles(folder))
        if (f.size() > 5 && f.ends_with(".Mail"))
            out.push_back(f);
    return out;
}

// Writes Pelmo.Ini, the users, passwords, alias and mailing-list files
// (users anna and bob; bob's password "secret", anna's "pw-anna"), makes
// the outbox and sets free ports for both services.
inline void WriteIni(const std::string& extraIni = "")
{
    const std::string d = Data();
    testenv::WriteText(d + "/Pelmo.Ini",
                       "[All]\nMailPath=" + d + "/\nDomain0=" + kDomain +
                           "\nUsers=users.ini\nInboxName=OutBox\nTmpDir=tmp\nAlias=alias.ini\n"
                           "MailingList=lists.ini\n[POP3]\nPasswords=passwords.ini\nPopLog=pop3.log\n"
                           "[SMTP]\nSMTPLog=smtp.log\n" +
                           extraIni);
}

inline void SeedConfig(const std::string& extraIni = "")
{
    const std::string d = Data();
    WriteIni(extraIni);
    testenv::WriteText(d + "/users.ini", "[User]\nCount=2\nUser0=anna\nUser1=Bob\n");
    testenv::WriteText(d + "/passwords.ini", "[Passwords]\nanna=pw-anna\nbob=secret\n");
    testenv::WriteText(d + "/alias.ini", "[Alias]\ninfo=anna\n");
    testenv::WriteText(d + "/lists.ini", "[MailingList]\ncrew=1\n");
    std::filesystem::create_directories(OutBox());
    std::filesystem::create_directories(d + "/tmp");
    GetRegistry().Assign(GetRegistry().smtpport, FreePort());
    GetRegistry().Assign(GetRegistry().pop3port, FreePort());
    GetRegistry().Assign(GetRegistry().smtplog, true);
    GetRegistry().Assign(GetRegistry().poplog, true);
}

inline int SmtpPort() { return GetRegistry().CopyOf(GetRegistry().smtpport); }
inline int Pop3Port() { return GetRegistry().CopyOf(GetRegistry().pop3port); }

inline wxString IniPath() { return wxString::FromUTF8(Data() + "/Pelmo.Ini"); }

// A raw TCP client for reply tables.
class Client {
public:
    // Connects to 127.0.0.1:port from `source` (a loopback address); a
    // receive buffer size other than 0 is fixed before connecting (so a
    // client that reads nothing soon holds the sender up).
    explicit Client(int port, const std::string& source = "127.0.0.1", int receiveBuffer = 0)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in s{};
        s.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &s.sin_addr);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { Close(); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_connected; }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool Send(const std::string& bytes)
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    // One line with its CRLF; "" on time-out or close.
    std::string Line(int timeoutMs = 10000)
    {
        for (;;) {
            const size_t lf = m_buffer.find('\n');
            if (lf != std::string::npos) {
                std::string line = m_buffer.substr(0, lf + 1);
                m_buffer.erase(0, lf + 1);
                return line;
            }
            if (!Fill(timeoutMs))
                return {};
        }
    }

    // Lines up to and including the line ".\r\n".
    std::string Multiline(int timeoutMs = 10000)
    {
        std::string all;
        for (;;) {
            const std::string l = Line(timeoutMs);
            all += l;
            if (l.empty() || l == ".\r\n")
                return all;
        }
    }

    // Sends a command and returns the reply line.
    std::string Ask(const std::string& command)
    {
        Send(command);
        return Line();
    }

    // True when the server closed the connection within the time.
    bool ClosedByPeer(int timeoutMs = 5000)
    {
        while (Fill(timeoutMs)) {}
        return m_eof;
    }

private:
    bool Fill(int timeoutMs)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        char buf[65536];
        const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) {
            m_eof = true;
            return false;
        }
        m_buffer.append(buf, static_cast<size_t>(n));
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    bool m_eof = false;
    std::string m_buffer;
};

using ServerTest = ::testing::Test;

// A mail file in a user's mailbox folder.
inline std::string PutMail(const std::string& user, const std::string& name, const std::string& text)
{
    return testenv::WriteText(MailDir(user) + "/" + name, text);
}

} // namespace mailtest
