// Which client addresses the server admits: a list of networks written as
// ADDRESS/BITS, IPv4 or IPv6.
#pragma once

#include <string>
#include <vector>

#define ASIO_STANDALONE
#include <asio/ip/address.hpp>

namespace hk::server {

struct Network {
    asio::ip::address base;
    int bits = 0;
};

// Parses "10.1.0.0/16", "::1/128"; a bare address is the one host.  False
// for anything else.
bool ParseNetwork(const std::string& text, Network* network);

// Loopback and the private networks: what is admitted when nothing is
// configured.
std::vector<Network> DefaultNetworks();

// True when `address` lies in one of `networks`.  An IPv4 address that
// arrives IPv4-mapped on an IPv6 socket is matched as IPv4.
bool Admitted(const asio::ip::address& address, const std::vector<Network>& networks);

}  // namespace hk::server
