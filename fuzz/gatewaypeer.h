// A stand-in for the provider's gateway server in a fuzz target: a listener
// on 127.0.0.1 (one per process) and a thread that serves one connection
// with a script of replies, then closes its end.
#pragma once

#include <functional>
#include <string>

namespace fuzzenv {

// The port of the process's listener.
int GatewayPort();

// Accepts one connection on the listener and calls `reply` with every
// command line the client sends (without its CR LF); what it returns is
// sent back. `reply` sets `last` to shut the sending side after that reply.
// Returns when the client has closed. Runs `client` on the calling thread
// meanwhile.
void ServeGateway(const std::function<std::string(const std::string& command, bool& last)>& reply,
                  const std::function<void()>& client);

// Points the settings at the listener, with a transfer timeout of one
// second; the block-restart generation.
void ApplyGatewaySettings();

} // namespace fuzzenv
