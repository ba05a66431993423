// Request and reply records spoken directly over a blocking TCP socket, for
// the server benchmarks' many clients (the library serves one per process).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace hkbench {

constexpr size_t kRequest = 565, kReply = 533;

inline int Connect(const std::string& host, uint16_t port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, host.c_str(), &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// One request out, one whole reply back; false when the connection ends
// first.
inline bool Exchange(int s, const char* request, char* reply) {
    for (size_t at = 0; at < kRequest;) {
        const ssize_t n = send(s, request + at, kRequest - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    for (size_t at = 0; at < kReply;) {
        const ssize_t n = recv(s, reply + at, kReply - at, 0);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

inline void Put32(char* p, int32_t v) {
    const uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>(u >> (8 * i));
}

inline int32_t ResultOf(const char* reply) {
    uint32_t u = 0;
    for (int i = 0; i < 4; ++i)
        u |= static_cast<uint32_t>(static_cast<uint8_t>(reply[4 + i])) << (8 * i);
    return static_cast<int32_t>(u);
}

// A request record with its command, Data, Start and Length set (the
// password empty).
inline std::vector<char> Record(int32_t command, const std::string& data = "", int32_t start = 0, int32_t length = 0) {
    std::vector<char> r(kRequest, 0);
    Put32(&r[4], command);
    std::memcpy(&r[17], data.data(), data.size() < 513 ? data.size() : 513);
    Put32(&r[553], start);
    Put32(&r[557], length);
    return r;
}

}  // namespace hkbench
