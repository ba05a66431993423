// The server role of hkserver: the acceptor, which re-arms itself after
// each accept, the signals, the key's thread with the server's own looks at
// the key, and refusals at the door.  Connections live in connection.cpp,
// what they share in connection_manager.cpp.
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
#include "hid_transport.h"
#include "hkapi.h"
#include "key_backend_select.h"
#include "key_scheduler.h"
#include "local_ops.h"
#include "results.h"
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
// How often the status page's view of the key is brought up to date.
constexpr std::chrono::seconds kKeyLookInterval{5};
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
          key_signals_(io),
          board_(board),
          key_look_(io),
          accept_pause_(io),
          log_flush_(io),
          tidy_(io),
          manager_(options.max_clients, options.max_per_address, board),
          context_{options_.login, options_.idle_timeout, key_, manager_, board, [this] { CheckKeyStore(); }},
          seat_refusals_("(refused: seats taken)", kLoggedRefusals, limits::kLogPeriod),
          address_refusals_("(refused: address not allowed)", kLoggedRefusals, limits::kLogPeriod) {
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
#ifndef _WIN32
        if (options_.virtual_key) {
            // Unplugging and plugging back the virtual key from outside.
            key_signals_.add(SIGUSR1);
            key_signals_.add(SIGUSR2);
            WaitKeySignal();
        }
#endif
        if (board_ != nullptr)
            LookAtKey();
        Accept();
        Tidy();
        if (options_.on_listening)
            options_.on_listening();
        return true;
    }

    // On the key's thread after every request: a key image that cannot be
    // saved is logged when it starts and when it ends, not at every write.
    void CheckKeyStore() {
        std::string problem = KeyStoreProblem();
        if (problem == store_problem_)
            return;
        store_problem_ = problem;
        asio::post(io_, [problem = std::move(problem)] {
            Log(problem.empty() ? "the key image is saved again"
                                : "writes fail (-5): the key image cannot be saved: " + problem);
        });
    }
    void FinishKeyWork() {
        key_.Stop();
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

    void WaitKeySignal() {
        key_signals_.async_wait([this](const asio::error_code& e, int signal) {
            if (e)
                return;
#ifndef _WIN32
            const bool plugged = signal == SIGUSR2;
            Log(plugged ? "virtual key plugged in" : "virtual key unplugged");
            key_.Post(own_account_, kCmdGetModel, [plugged] { SetVirtualKeyPlugged(plugged); });
            if (board_ != nullptr)
                LookAtKey();
#else
            (void)signal;
#endif
            WaitKeySignal();
        });
    }

    // The status page's view of the key: one model-name read on the key's
    // thread now and then, queued behind the clients' requests like theirs.
    void LookAtKey() {
        key_.Post(own_account_, kCmdGetModel, [this, board = board_] {
            char model[HK_MAX_OUTPUT + 1] = {};
            const bool present = local::get_model(model) == HK_OK;
            const std::string denied = present ? std::string() : LocalKey.DeniedKeyPath;
            if (denied != denied_logged_ && !denied.empty())
                Log(DescribeDeniedKey(denied));
            denied_logged_ = denied;
            board->SetKey(present, model, denied);
        });
        key_look_.expires_after(kKeyLookInterval);
        key_look_.async_wait([this](const asio::error_code& e) {
            if (!e)
                LookAtKey();
        });
    }

    void Stop() {
        Log("stopping");
        asio::error_code ec;
        key_look_.cancel();
        accept_pause_.cancel();
        log_flush_.cancel();
        seat_refusals_.Flush();
        address_refusals_.Flush();
        for (const std::weak_ptr<Refusal>& w : lingering_)
            if (auto r = w.lock())
                r->Close();
        acceptor_.close(ec);
        signals_.cancel(ec);
        key_signals_.cancel(ec);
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
    asio::signal_set key_signals_;
    StatusBoard* board_;  // null without a status page
    asio::steady_timer key_look_;
    std::string denied_logged_;  // the key's thread only: the last key logged as not to be opened
    KeyScheduler key_;
    const std::shared_ptr<KeyScheduler::Account> own_account_ = key_.NewAccount();  // the server's own looks
    std::string store_problem_;                                                     // the key's thread only
    asio::steady_timer accept_pause_;
    int paused_tries_ = 0;  // 0: accepting
    Clock::time_point paused_since_;
    std::deque<std::weak_ptr<Refusal>> lingering_;  // oldest first
    asio::steady_timer log_flush_;
    asio::steady_timer tidy_;
    ConnectionManager manager_;
    const ConnectionContext context_;
    bool flush_armed_ = false;
    RepeatedLines seat_refusals_, address_refusals_;
};

}  // namespace

int RunServer(const ServerOptions& options) {
    asio::io_context io;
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
    Server server(io, options, board.get());
    if (!server.Listen())
        return 1;
    io.run();
    // Every session has been answered or closed; the key finishes what it
    // was doing (each write is saved whole) before the process ends.
    server.FinishKeyWork();
    if (status)
        status->Stop();
    Log("stopped");
    return 0;
}

}  // namespace hk::server
