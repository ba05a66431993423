/*
 * Parses ADDRESS/BITS text into a base address and prefix length, and tests client addresses
 * against lists of such networks. ParseNetwork folds an IPv4-mapped IPv6 base to plain IPv4, and
 * DefaultNetworks builds its fixed list through it. Admitted then compares the leading bits of the
 * client's bytes with each network's base.
 */
#include "address_filter.h"

#include "text_parse.h"

namespace hk::server {
namespace {

// Turns ::ffff:a.b.c.d into a.b.c.d and returns every other address unchanged.
asio::ip::address Unmapped(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

template <typename Bytes>
bool PrefixEqual(const Bytes& a, const Bytes& b, int bits) {
    for (size_t i = 0; i < a.size() && bits > 0; ++i, bits -= 8) {
        // A partial last byte keeps only its top bits: with 3 bits left the mask is 0xE0. A prefix
        // of 0 skips the loop and matches anything.
        const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
        if ((a[i] & mask) != (b[i] & mask))
            return false;
    }
    return true;
}

}  // namespace

bool ParseNetwork(const std::string& text, Network* network, std::string* error) {
    auto refuse = [error](const std::string& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    const size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    asio::error_code ec;
    const asio::ip::address base = asio::ip::make_address(address, ec);
    if (ec)
        return refuse("not an IP address: '" + address + "'");
    const int max_bits = base.is_v4() ? 32 : 128;
    int bits = max_bits;
    if (slash != std::string::npos) {
        // Digits only: "/ 8" or "/+8" is a slip of the keyboard, not a prefix.
        const std::string digits = text.substr(slash + 1);
        long long value = 0;
        if (digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos ||
            !hk::ParseInteger(digits, 0, max_bits, &value))
            return refuse("the prefix after '/' must be a number from 0 to " + std::to_string(max_bits) +
                          ", without spaces: '" + digits + "'");
        bits = static_cast<int>(value);
    }
    const asio::ip::address unmapped = Unmapped(base);
    const int unmapped_bits = base.is_v6() && unmapped.is_v4() ? bits - 96 : bits;
    if (unmapped_bits < 0)
        return refuse("an IPv4-mapped network needs a prefix of at least 96 bits");
    network->base = unmapped;
    network->bits = unmapped_bits;
    return true;
}

std::vector<Network> DefaultNetworks() {
    std::vector<Network> list;
    for (const char* text :
         {"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "::1/128", "fc00::/7", "fe80::/10"}) {
        Network n;
        // The result goes unchecked, so each literal here must parse.
        ParseNetwork(text, &n);
        list.push_back(n);
    }
    return list;
}

bool Admitted(const asio::ip::address& address, const std::vector<Network>& networks) {
    const asio::ip::address a = Unmapped(address);
    // The ::ffff: form of an IPv4 client lets IPv6 networks such as ::/0 match it too.
    const asio::ip::address_v6 v6 = a.is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, a.to_v4()) : a.to_v6();
    for (const Network& n : networks) {
        if (a.is_v4() && n.base.is_v4() && PrefixEqual(a.to_v4().to_bytes(), n.base.to_v4().to_bytes(), n.bits))
            return true;
        if (n.base.is_v6() && PrefixEqual(v6.to_bytes(), n.base.to_v6().to_bytes(), n.bits))
            return true;
    }
    return false;
}

}  // namespace hk::server
