// The connection's seam on POSIX: a socket that connects without blocking
// (the connect waited for with poll), then waits for bytes in recv itself with
// the wait's limit as the socket's timeout; and no address prompt.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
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
        hung_up_ = false;
        held_ = 0;
    }

    bool Connected() const override { return connected_; }

    bool Send(const void* data, size_t size) override {
        if (!connected_)
            return false;
        // The socket blocks once connected, with a send timeout of one
        // second: a peer that stops reading fails the send.
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = send(fd_, p, size, MSG_NOSIGNAL);
            if (n > 0) {
                p += n;
                size -= static_cast<size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return false;
            }
        }
        return true;
    }

    ptrdiff_t Receive(void* buffer, size_t capacity) override {
        if (held_ > 0) {
            // What the wait's own recv took comes first.
            const size_t n = std::min(held_, capacity);
            std::memcpy(buffer, hold_, n);
            std::memmove(hold_, hold_ + n, held_ - n);
            held_ -= n;
            return static_cast<ptrdiff_t>(n);
        }
        if (fd_ < 0)
            return -1;
        if (hung_up_) {
            Close();
            return -1;
        }
        for (;;) {
            const ssize_t n = recv(fd_, buffer, capacity, MSG_DONTWAIT);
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
        if (!connecting_) {
            WaitInRecv(timeout_ms);
            return;
        }
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, timeout_ms) <= 0)
            return;
        int err = 0;
        socklen_t len = sizeof err;
        connecting_ = false;
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0 || !MakeBlocking()) {
            Close();
            events_->SocketFailed();
            return;
        }
        connected_ = true;
        events_->SocketConnected();
    }

    void WaitEnded() override {}

private:
    // From here on the socket blocks: a wait is one recv whose timeout is
    // the wait's limit, rather than a poll and then a recv.  Reads that must
    // not wait say so with MSG_DONTWAIT.
    bool MakeBlocking() {
        const int flags = fcntl(fd_, F_GETFL);
        const timeval send_limit{1, 0};
        recv_limit_ms_ = -1;
        return flags >= 0 && fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
               setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit) == 0;
    }

    // Waits up to timeout_ms for bytes, keeping what arrives for Receive.
    // The socket's timeout is set again only when a wait asks for another
    // limit, which a wait's first recv rarely does.
    void WaitInRecv(int timeout_ms) {
        if (held_ > 0 || timeout_ms <= 0) {
            events_->SocketReadable();  // what is here first, without waiting
            return;
        }
        if (timeout_ms != recv_limit_ms_) {
            const timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
            if (setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
                Close();
                events_->SocketFailed();
                return;
            }
            recv_limit_ms_ = timeout_ms;
        }
        const ssize_t n = recv(fd_, hold_, sizeof hold_, 0);
        if (n > 0) {
            held_ = static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;  // the time ran out, or a signal came: the caller looks at its clock
        } else {
            hung_up_ = true;  // 0: the peer closed; <0: the connection failed
        }
        events_->SocketReadable();  // the read hands over the bytes, or finds the close
    }

    SocketEvents* events_;
    int fd_ = -1;
    bool connecting_ = false;
    bool connected_ = false;
    bool failed_pending_ = false;
    bool hung_up_ = false;    // the wait's recv found the connection closed or failed
    int recv_limit_ms_ = -1;  // the socket's receive timeout now
    // Bytes the wait's recv took and Receive has not handed over yet.
    uint8_t hold_[4096] = {};
    size_t held_ = 0;
};

}  // namespace

std::unique_ptr<ClientSocket> CreateClientSocket(SocketEvents* events) {
    return std::make_unique<PosixSocket>(events);
}

std::string AskServerAddress() {
    return std::string();
}

}  // namespace hk
