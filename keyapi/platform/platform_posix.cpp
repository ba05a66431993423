// The connection's seam on POSIX: a non-blocking socket waited for with poll,
// and no address prompt.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform.h"

namespace hk {
namespace {

class PosixSocket final : public ClientSocket {
public:
    explicit PosixSocket(SocketEvents* events) : events_(events) {}
    ~PosixSocket() override { Close(); }

    void Open(const std::string& host, uint16_t port) override {
        Close();
        failed_pending_ = true;  // until the connect has really started
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string service = std::to_string(port);
        if (host.empty() || getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
            return;
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ >= 0) {
            const int one = 1;
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            const int rc = connect(fd_, found->ai_addr, found->ai_addrlen);
            if (rc == 0 || errno == EINPROGRESS) {
                connecting_ = true;
                failed_pending_ = false;
            } else {
                Close();
                failed_pending_ = true;
            }
        }
        freeaddrinfo(found);
    }

    void Close() override {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        connecting_ = false;
        connected_ = false;
        failed_pending_ = false;
    }

    bool Connected() const override { return connected_; }

    bool Send(const void* data, size_t size) override {
        if (!connected_)
            return false;
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
            if (n > 0) {
                p += n;
                size -= static_cast<size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                pollfd w{fd_, POLLOUT, 0};
                if (poll(&w, 1, 1000) <= 0)
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    ptrdiff_t Receive(void* buffer, size_t capacity) override {
        if (fd_ < 0)
            return -1;
        for (;;) {
            const ssize_t n = recv(fd_, buffer, capacity, 0);
            if (n > 0)
                return n;
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return 0;
            Close();  // 0: the peer closed; <0: the connection failed
            return -1;
        }
    }

    void Pump(int timeout_ms) override {
        if (failed_pending_) {
            failed_pending_ = false;
            events_->SocketFailed();
            return;
        }
        if (fd_ < 0) {
            // Nothing can happen on a closed socket: the wait runs out.
            poll(nullptr, 0, timeout_ms);
            return;
        }
        pollfd p{fd_, static_cast<short>(connecting_ ? POLLOUT : POLLIN), 0};
        const int rc = poll(&p, 1, timeout_ms);
        if (rc <= 0)
            return;
        if (connecting_) {
            int err = 0;
            socklen_t len = sizeof err;
            connecting_ = false;
            if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
                Close();
                events_->SocketFailed();
                return;
            }
            connected_ = true;
            events_->SocketConnected();
            return;
        }
        events_->SocketReadable();  // also on hang-up: the read finds the close
    }

    void WaitEnded() override {}

private:
    SocketEvents* events_;
    int fd_ = -1;
    bool connecting_ = false;
    bool connected_ = false;
    bool failed_pending_ = false;
};

}  // namespace

std::unique_ptr<ClientSocket> CreateClientSocket(SocketEvents* events) {
    return std::make_unique<PosixSocket>(events);
}

std::string AskServerAddress() {
    return std::string();
}

}  // namespace hk
