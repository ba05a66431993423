#include "address_filter.h"

#include <cstdlib>

namespace hk::server {
namespace {

asio::ip::address Unmapped(const asio::ip::address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
    return a;
}

template <typename Bytes>
bool PrefixEqual(const Bytes& a, const Bytes& b, int bits) {
    for (size_t i = 0; i < a.size() && bits > 0; ++i, bits -= 8) {
        const unsigned mask = bits >= 8 ? 0xFFu : (0xFFu << (8 - bits)) & 0xFFu;
        if ((a[i] & mask) != (b[i] & mask))
            return false;
    }
    return true;
}

}  // namespace

bool ParseNetwork(const std::string& text, Network* network) {
    const size_t slash = text.find('/');
    asio::error_code ec;
    const asio::ip::address base = asio::ip::make_address(text.substr(0, slash), ec);
    if (ec)
        return false;
    const int max_bits = base.is_v4() ? 32 : 128;
    int bits = max_bits;
    if (slash != std::string::npos) {
        const std::string digits = text.substr(slash + 1);
        char* end = nullptr;
        const long n = std::strtol(digits.c_str(), &end, 10);
        if (digits.empty() || *end != '\0' || n < 0 || n > max_bits)
            return false;
        bits = static_cast<int>(n);
    }
    network->base = Unmapped(base);
    network->bits = base.is_v6() && network->base.is_v4() ? bits - 96 : bits;
    return network->bits >= 0;
}

std::vector<Network> DefaultNetworks() {
    std::vector<Network> list;
    for (const char* text :
         {"127.0.0.0/8", "10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "::1/128", "fc00::/7", "fe80::/10"}) {
        Network n;
        ParseNetwork(text, &n);
        list.push_back(n);
    }
    return list;
}

bool Admitted(const asio::ip::address& address, const std::vector<Network>& networks) {
    const asio::ip::address a = Unmapped(address);
    for (const Network& n : networks) {
        if (a.is_v4() && n.base.is_v4() && PrefixEqual(a.to_v4().to_bytes(), n.base.to_v4().to_bytes(), n.bits))
            return true;
        if (a.is_v6() && n.base.is_v6() && PrefixEqual(a.to_v6().to_bytes(), n.base.to_v6().to_bytes(), n.bits))
            return true;
    }
    return false;
}

}  // namespace hk::server
