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
// for anything else (spaces and signs included), with the reason in `error`.
bool ParseNetwork(const std::string& text, Network* network, std::string* error = nullptr);

// Loopback and the private networks: what is admitted when nothing is
// configured.
std::vector<Network> DefaultNetworks();

// True when `address` lies in one of `networks`.  An IPv4 client, whether it
// arrives as such or IPv4-mapped on an IPv6 socket, matches the IPv4
// networks and, as ::ffff:a.b.c.d, the IPv6 networks that hold that form
// (::/0 admits every client).
bool Admitted(const asio::ip::address& address, const std::vector<Network>& networks);

}  // namespace hk::server
