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
    // `wrapper` (POSIX only) is a command that execs the server, which it
    // gets as its last arguments (e.g. unshare ... sh -c '...; exec "$@"' sh).
    bool Start(const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {},
               const std::vector<std::string>& wrapper = {});
    // SIGTERM and waits for the exit; returns the exit code (Windows: ends
    // the process, returns 0).
    int Stop();
    void Kill();
    // Sends a POSIX signal (no-op elsewhere).
    void Signal(int signal);
    // The server's log so far.
    std::string Log() const;
    bool Running() const { return pid_ != 0; }
    // The exit code of a server that ended before it listened (POSIX), or -1.
    int ExitCode() const { return exit_code_; }
    // The process ID (POSIX; a wrapper that execs the server keeps it), or the
    // process handle (Windows).
    intptr_t Pid() const { return pid_; }
    // The program the next Start runs instead of HK_TEST_SERVER.
    void UseProgram(const std::string& path) { program_ = path; }
    // The open-files limits the next Start gives the server (POSIX; 0 keeps
    // this process's own).
    void SetOpenFilesLimit(uint64_t soft, uint64_t hard) {
        open_files_soft_ = soft;
        open_files_hard_ = hard;
    }

private:
    // Windows: one attempt of Start.
    bool StartOnce(const std::vector<std::string>& args, const std::vector<std::string>& environment);

    intptr_t pid_ = 0;  // process ID, or the process handle on Windows
    int exit_code_ = -1;
    std::string log_;
    std::string program_;
    uint64_t open_files_soft_ = 0, open_files_hard_ = 0;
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
    // The receive buffer of the next Connect, in bytes (0: the system's).
    void SetReceiveBuffer(int bytes) { receive_buffer_ = bytes; }
    // From the next Connect on, a send that cannot go on for this long fails
    // (0: it waits for ever).
    void SetSendTimeout(int ms) { send_timeout_ms_ = ms; }
    bool Send(const void* bytes, size_t count);
    // Reads exactly `count` bytes; false on close, error or after `timeout_ms`.
    bool Receive(void* bytes, size_t count, int timeout_ms = 15000);
    // True when the server closed the connection within `timeout_ms` without
    // sending anything more.
    bool ClosedByServer(int timeout_ms);
    // True when the server closed the connection within `timeout_ms`,
    // whatever it sent before.
    bool EndsWithin(int timeout_ms);
    // Everything the server sends until it closes the connection; false
    // when it has not closed within `timeout_ms`.
    bool ReceiveUntilClosed(std::string* out, int timeout_ms);
    void Close();

private:
    intptr_t socket_ = -1;
    int receive_buffer_ = 0;
    int send_timeout_ms_ = 0;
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
