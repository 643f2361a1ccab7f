// Feeding a protocol session from a fuzz target: the session gets one end
// of a socket pair and serves it on the calling thread, while a helper
// thread writes the input into the other end as the client's side of the
// conversation, then ends it, and reads every reply the session sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace fuzzenv {

// Writes a fresh Pelmo.Ini with the local domain "pelmo.example", the users
// anna and bob (passwords "pw-anna", "secret"), an alias and a mailing
// list, the outbox and a mailbox for bob with two messages. Returns the
// path of Pelmo.Ini.
std::string SeedMailSetup();

// Runs `serve` on one end of a socket pair (it owns and closes that end)
// while `data` is sent from the other. Returns the bytes the session sent.
std::string RunSession(const std::uint8_t* data, std::size_t size, const std::function<void(int sock)>& serve);

} // namespace fuzzenv
