// What the key-server tests need around them: hkserver started as a child
// process on a loopback address with a virtual key image, and a plain client
// that speaks raw records, for what the libraries never send.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hktest {

class ServerProcess {
public:
    ~ServerProcess() { Kill(); }
    // Starts HK_TEST_SERVER with these arguments (plus --port 5656) and
    // waits until it listens.  `environment` entries are NAME=VALUE.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& environment = {});
    // SIGTERM and waits for the exit; returns the exit code (Windows: ends
    // the process, returns 0).
    int Stop();
    void Kill();
    // Sends a POSIX signal (no-op elsewhere).
    void Signal(int signal);
    // The server's log so far.
    std::string Log() const;
    bool Running() const { return pid_ != 0; }

private:
    intptr_t pid_ = 0;  // process ID, or the process handle on Windows
    std::string log_;
};

// A blocking TCP client on loopback.
class RawClient {
public:
    RawClient() = default;
    ~RawClient() { Close(); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    // `source`, when given, is the loopback address the client connects from.
    bool Connect(const std::string& host, uint16_t port = 5656, const std::string& source = "");
    bool Send(const void* bytes, size_t count);
    // Reads exactly `count` bytes; false on close, error or after `timeout_ms`.
    bool Receive(void* bytes, size_t count, int timeout_ms = 15000);
    // True when the server closed the connection within `timeout_ms` without
    // sending anything more.
    bool ClosedByServer(int timeout_ms);
    // True when the server closed the connection within `timeout_ms`,
    // whatever it sent before.
    bool EndsWithin(int timeout_ms);
    void Close();

private:
    intptr_t socket_ = -1;
};

// A request record with these fields (the others zero).
std::vector<uint8_t> Request(int32_t command,
                             const std::string& password = "",
                             const std::string& data = "",
                             int32_t selector = 0,
                             int32_t start = 0,
                             int32_t length = 0,
                             int32_t value = 0,
                             int32_t count = 0);
int32_t ResultOf(const uint8_t* reply);
int32_t CountOf(const uint8_t* reply);

// One request, one reply on a connected client; the reply's Result, or a
// value below -100 when no reply came.
int32_t Exchange(RawClient& client, const std::vector<uint8_t>& request, std::vector<uint8_t>* reply = nullptr);

}  // namespace hktest
