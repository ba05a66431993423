// The server role of hkserver: the acceptor, which re-arms itself after
// each accept, the stop signals, and refusals at the door.  Connections live
// in connection.cpp, what they share in connection_manager.cpp, and the key's
// thread with everything else about the key in key_side.cpp.
#include "key_server.h"

#define ASIO_STANDALONE
#include <asio.hpp>

#include <algorithm>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

#include "connection.h"
#include "connection_manager.h"
#include "hkapi.h"
#include "key_side.h"
#include "server_log.h"
#include "status_board.h"
#include "status_http.h"

namespace hk::server {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// At most this many refused connections wait for their clients to close; a
// flood of refusals closes the oldest first, so refusals cannot use up the
// descriptors that the seats need.
constexpr size_t kMaxLingering = 64;
// Out of descriptors (or kernel memory), the acceptor waits this long before
// it tries again: each try fails at once while the condition lasts.
constexpr std::chrono::milliseconds kAcceptPause{250};
// Refusals of a flood: the first few of each period are logged.
constexpr int kLoggedRefusals = 10;
// Once the connections are done, a stop waits this long for the key to
// finish the request it has; a key that does not answer is left behind.
constexpr std::chrono::seconds kKeyFinishWait{2};
// Keep-alive: a vanished client's seat comes back after about
// kKeepIdle + kKeepCount * kKeepInterval.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 6;

void EnableKeepAlive(tcp::socket& socket) {
    asio::error_code ec;
    socket.set_option(asio::socket_base::keep_alive(true), ec);
#ifdef _WIN32
    tcp_keepalive values{1, kKeepIdleSeconds * 1000u, kKeepIntervalSeconds * 1000u};
    DWORD returned = 0;
    WSAIoctl(socket.native_handle(), SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
             nullptr);
#else
    const int idle = kKeepIdleSeconds, interval = kKeepIntervalSeconds, count = kKeepCount;
    setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

class Server {
public:
    Server(asio::io_context& io, const ServerOptions& options, StatusBoard* board)
        : io_(io),
          options_(options),
          acceptor_(io),
          signals_(io, SIGINT, SIGTERM),
          board_(board),
          accept_pause_(io),
          log_flush_(io),
          tidy_(io),
          seat_refusals_("(refused: seats taken)", kLoggedRefusals, limits::kLogPeriod),
          address_refusals_("(refused: address not allowed)", kLoggedRefusals, limits::kLogPeriod),
          manager_(options.max_clients, options.max_per_address, board),
          context_{options_.login, options_.idle_timeout, key_, manager_, board},
          key_(io, board, options.virtual_key) {
        if (options_.allow.empty())
            options_.allow = DefaultNetworks();
#ifdef SIGBREAK
        signals_.add(SIGBREAK);  // the console window closing
#endif
    }

    bool Listen() {
        asio::error_code ec;
        const asio::ip::address address = asio::ip::make_address(options_.listen, ec);
        if (ec) {
            Log("bad listen address " + options_.listen);
            return false;
        }
        const tcp::endpoint endpoint(address, options_.port);
        acceptor_.open(endpoint.protocol(), ec);
        // An IPv6 address serves IPv4 clients too (as ::ffff:a.b.c.d), on
        // Windows as on Linux, where this is already the default.
        if (!ec && address.is_v6()) {
            asio::error_code ignored;
            acceptor_.set_option(asio::ip::v6_only(false), ignored);
        }
#ifndef _WIN32
        // A restart binds again at once, past connections still in TIME_WAIT.
        // (On Windows the same option would let another program share the port.)
        if (!ec)
            acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
        if (!ec)
            acceptor_.bind(endpoint, ec);
        if (!ec)
            acceptor_.listen(asio::socket_base::max_listen_connections, ec);
        if (ec) {
            Log("cannot listen on " + options_.listen + ":" + std::to_string(options_.port) + ": " + ec.message());
            return false;
        }
        Log("listening on " + options_.listen + ":" + std::to_string(options_.port) +
            (options_.virtual_key ? " (virtual key)" : ""));
        signals_.async_wait([this](const asio::error_code& e, int) {
            if (!e)
                Stop();
        });
        key_.Start();
        Accept();
        Tidy();
        if (options_.on_listening)
            options_.on_listening();
        return true;
    }

    // After the io loop: false when the key did not finish in time and its
    // thread was left behind (this server must then never be destroyed).
    bool FinishKeyWork() {
        return key_.Finish(kKeyFinishWait);
    }

private:
    void Accept() {
        acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open())
                return;
            if (ec && !Transient(ec))
                return PauseAccepting(ec);
            if (!ec) {
                EndPause();
                Admit(std::move(socket));
            }
            Accept();
        });
    }

    // A connection that went away before it was accepted, or a signal: the
    // next accept may well succeed.
    static bool Transient(const asio::error_code& ec) {
        return ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
               ec == asio::error::interrupted || ec == asio::error::try_again || ec == asio::error::would_block;
    }

    // Out of descriptors (EMFILE, ENFILE) or buffers: accepting again at once
    // would fail at once, for as long as the condition lasts, spinning a core.
    // New clients wait in the listen backlog meanwhile.  Logged once per
    // episode, not once per try.
    void PauseAccepting(const asio::error_code& ec) {
        if (paused_tries_++ == 0) {
            paused_since_ = Clock::now();
            Log("cannot accept: " + ec.message() + " (" + std::to_string(manager_.Open()) +
                " clients connected); trying again every " + std::to_string(kAcceptPause.count()) + " ms");
        }
        accept_pause_.expires_after(kAcceptPause);
        accept_pause_.async_wait([this](const asio::error_code& e) {
            if (!e && acceptor_.is_open())
                Accept();
        });
    }

    void EndPause() {
        if (paused_tries_ == 0)
            return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - paused_since_).count();
        Log("accepting again after " + std::to_string(ms) + " ms (" + std::to_string(paused_tries_) + " tries)");
        paused_tries_ = 0;
    }

    void Admit(tcp::socket socket) {
        asio::error_code ec;
        const tcp::endpoint peer = socket.remote_endpoint(ec);
        const std::string name = ec ? "(unknown peer)" : EndpointName(peer.address(), peer.port());
        if (ec || !Admitted(peer.address(), options_.allow)) {
            LogRefusal(address_refusals_, "refused " + name + ": address not allowed");
            if (board_ != nullptr)
                board_->Refused(name, RefusalReason::kAddress, "address not allowed");
            socket.close(ec);
            return;
        }
        // Seats are taken at the login; a connection arriving while every
        // seat is held is refused at once, as the libraries expect.
        if (manager_.SeatsFull()) {
            const std::string why = "all " + std::to_string(options_.max_clients) + " seats taken";
            LogRefusal(seat_refusals_, "refused " + name + ": " + why);
            if (board_ != nullptr)
                board_->Refused(name, RefusalReason::kSeat, why);
            Refuse(std::move(socket));
            return;
        }
        EnableKeepAlive(socket);
        auto connection = std::make_shared<Connection>(std::move(socket), context_, peer.address(), name);
        manager_.Add(connection, peer.address(), name);
        connection->Start();
    }

    // A flood of refusals is logged as its first lines and a count; the count
    // goes out when the period ends even if no refusal follows.
    void LogRefusal(RepeatedLines& lines, const std::string& line) {
        if (lines.Line(line) || flush_armed_)
            return;
        flush_armed_ = true;
        log_flush_.expires_at(std::max(seat_refusals_.PeriodEnd(), address_refusals_.PeriodEnd()));
        log_flush_.async_wait([this](const asio::error_code& e) {
            flush_armed_ = false;
            if (e)
                return;
            seat_refusals_.Flush();
            address_refusals_.Flush();
        });
    }

    // A refused connection: one reply carrying -6, then it ends.
    struct Refusal {
        explicit Refusal(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
        void Close() {
            asio::error_code ignored;
            timer.cancel();
            socket.close(ignored);
        }
        void Drain(std::shared_ptr<Refusal> self) {
            socket.async_read_some(asio::buffer(sink), [self](const asio::error_code& ec, size_t) {
                if (ec)
                    self->Close();
                else
                    self->Drain(self);
            });
        }
        tcp::socket socket;
        asio::steady_timer timer;
        ReplyRecord reply{};
        RequestRecord sink{};
    };

    // The libraries take a refusal as such only while the connection is
    // still open (a close read together with it is a socket error), so the
    // server leaves the client a few seconds to read it and close first,
    // reading and dropping whatever it sends; the refused client holds no
    // seat meanwhile.  Beyond kMaxLingering the oldest is closed: it has had
    // the longest time to read its refusal.
    void Refuse(tcp::socket socket) {
        while (!lingering_.empty() && (lingering_.front().expired() || lingering_.size() >= kMaxLingering)) {
            if (auto oldest = lingering_.front().lock())
                oldest->Close();
            lingering_.pop_front();
        }
        auto r = std::make_shared<Refusal>(std::move(socket));
        lingering_.push_back(r);
        PutI32(r->reply.data() + offsetof(TKeyReply, Result), HK_ERR_REFUSED);
        r->timer.expires_after(limits::kLinger);
        r->timer.async_wait([r](const asio::error_code& e) {
            if (!e)
                r->Close();
        });
        asio::async_write(r->socket, asio::buffer(r->reply), [r](const asio::error_code& ec, size_t) {
            if (ec)
                r->Close();
            else
                r->Drain(r);
        });
    }

    void Stop() {
        Log("stopping");
        asio::error_code ec;
        key_.StopWatching();
        accept_pause_.cancel();
        log_flush_.cancel();
        seat_refusals_.Flush();
        address_refusals_.Flush();
        for (const std::weak_ptr<Refusal>& w : lingering_)
            if (auto r = w.lock())
                r->Close();
        acceptor_.close(ec);
        signals_.cancel(ec);
        tidy_.cancel();
        manager_.StopAll();
    }

    // Held log lines go out, and addresses no longer guessing or connected
    // are forgotten, once a period.
    void Tidy() {
        tidy_.expires_after(limits::kLogPeriod);
        tidy_.async_wait([this](const asio::error_code& e) {
            if (e)
                return;
            manager_.Tidy();
            Tidy();
        });
    }

    asio::io_context& io_;
    ServerOptions options_;
    tcp::acceptor acceptor_;
    asio::signal_set signals_;
    StatusBoard* board_;  // null without a status page
    asio::steady_timer accept_pause_;
    int paused_tries_ = 0;  // 0: accepting
    Clock::time_point paused_since_;
    std::deque<std::weak_ptr<Refusal>> lingering_;  // oldest first
    asio::steady_timer log_flush_;
    asio::steady_timer tidy_;
    bool flush_armed_ = false;
    RepeatedLines seat_refusals_, address_refusals_;
    ConnectionManager manager_;
    const ConnectionContext context_;  // refers to key_, which is ready before any connection
    // Last: the key's thread starts after everything its work uses (the
    // connections' context, the manager) and stops before they go.
    KeySide key_;
};

// What a key that never came back from a request still uses: kept
// reachable to the end of the process, never destroyed.  Volatile, so the
// store that keeps it reachable is not optimised away.
struct LeftBehind {
    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<StatusBoard> board;
    std::unique_ptr<Server> server;
};
LeftBehind* volatile g_left_behind = nullptr;

}  // namespace

int RunServer(const ServerOptions& options) {
    // On the heap: a key that never comes back from a request keeps using
    // them, and then they are left to the end of the process (below).
    auto io = std::make_unique<asio::io_context>();
    std::unique_ptr<StatusBoard> board;
    std::unique_ptr<StatusHttp> status;
    if (options.status_port != 0) {
        // A configured login text works as a shared secret: the page does
        // not show login texts then.
        board = std::make_unique<StatusBoard>(options.virtual_key, options.key_image, options.max_clients,
                                              !options.login.required);
        status = std::make_unique<StatusHttp>(*board);
        const std::string host = options.status_address.find(':') == std::string::npos
                                     ? options.status_address
                                     : "[" + options.status_address + "]";
        const std::string where = host + ":" + std::to_string(options.status_port);
        if (!status->Bind(options.status_address, options.status_port)) {
            Log("cannot listen for the status page on " + where);
            return 1;
        }
        status->Start();
        Log("status page on http://" + where + "/");
    }
    auto server = std::make_unique<Server>(*io, options, board.get());
    if (!server->Listen())
        return 1;
    io->run();
    // Every connection has been answered or closed; the key finishes what it
    // was doing (each write is saved whole) before the process ends.
    const bool key_finished = server->FinishKeyWork();
    if (status)
        status->Stop();
    if (!key_finished) {
        // Its thread is still inside a request and uses the server, the
        // board and the io context: they stay until the process ends.  What
        // a client was told was done is done; the request it is stuck in was
        // never answered.
        Log("the key did not answer within " + std::to_string(kKeyFinishWait.count()) + " s: stopped without it");
        g_left_behind = new LeftBehind{std::move(io), std::move(board), std::move(server)};
    }
    Log("stopped");
    return 0;
}

}  // namespace hk::server
