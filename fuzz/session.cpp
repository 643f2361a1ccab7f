/*
 * Builds a small mail setup in the data directory and drives one protocol session over a Unix
 * socket pair. RunSession hands one end to the serve callback on the calling thread. A helper
 * thread on the other end writes the input and reads replies in the same poll loop, so neither
 * side stalls on a full buffer. Once the input is sent, the helper shuts its write side to signal
 * the end of the client's input, and it stops when the session closes. SeedMailSetup clears the
 * directory first, so every call starts from the same files.
 */
#include "session.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "fuzzenv.h"

namespace fuzzenv {

namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

} // namespace

std::string SeedMailSetup()
{
    const std::string d = DataDir();
    // Clearing first keeps files from a previous input out of this session's mailbox.
    CleanDataDir();
    Write(d + "/Pelmo.Ini",
          "[All]\nMailPath=" + d +
              "/\nDomain0=pelmo.example\nUsers=users.ini\nInboxName=OutBox\nTmpDir=tmp\n"
              "Alias=alias.ini\nMailingList=lists.ini\n[POP3]\nPasswords=passwords.ini\n");
    Write(d + "/users.ini", "[User]\nCount=2\nUser0=anna\nUser1=Bob\n");
    Write(d + "/passwords.ini", "[Passwords]\nanna=pw-anna\nbob=secret\n");
    Write(d + "/alias.ini", "[Alias]\ninfo=anna\n");
    Write(d + "/lists.ini", "[MailingList]\ncrew=1\n");
    std::error_code ec;
    std::filesystem::create_directories(d + "/OutBox", ec);
    std::filesystem::create_directories(d + "/bob", ec);
    // The first message holds a line that starts with a dot.
    Write(d + "/bob/65000000000000001.Mail", "From: anna@pelmo.example\r\nSubject: one\r\n\r\nfirst\r\n.dot\r\n");
    Write(d + "/bob/65000001000000002.Mail", "From: x@example.org\r\nSubject: two\r\n\r\nsecond\r\n");
    return d + "/Pelmo.Ini";
}

std::string RunSession(const std::uint8_t* data, std::size_t size, const std::function<void(int sock)>& serve)
{
    int fds[2];
    // If the pair cannot be made, serve is never called and the result is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return {};
    std::string replies;
    std::thread client([&] {
        const int fd = fds[1];
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        std::size_t sent = 0;
        // With no input, end of stream goes out at once and the loop only reads.
        if (size == 0)
            ::shutdown(fd, SHUT_WR);
        bool open = true;
        while (open) {
            // Asks for POLLOUT only while unsent bytes remain; the one-second timeout just loops
            // again.
            pollfd p{fd, static_cast<short>(POLLIN | (sent < size ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 1000) < 0 && errno != EINTR)
                break;
            if (p.revents & POLLOUT) {
                const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
                if (n > 0)
                    sent += static_cast<std::size_t>(n);
                else if (n < 0 && errno != EAGAIN && errno != EINTR)
                    sent = size; // the session is gone: nothing more to say
                // Reached also when a send error gives up, so the session always sees end of
                // input.
                if (sent == size)
                    ::shutdown(fd, SHUT_WR);
            }
            // Hang-up and error flags lead to a recv of zero or an error, which ends the loop.
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n > 0)
                    replies.append(buf, static_cast<std::size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                    open = false;
            }
        }
        ::close(fd);
    });
    // The helper finishes only after serve has closed its end and the helper's recv sees end of
    // stream.
    serve(fds[0]);
    client.join();
    return replies;
}

} // namespace fuzzenv
