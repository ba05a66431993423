#include "key_server.h"

#define ASIO_STANDALONE
#include <asio.hpp>

#include <array>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

#include "hkapi.h"
#include "key_backend_select.h"
#include "local_ops.h"
#include "status_board.h"
#include "status_http.h"

namespace hk::server {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// A client gets its reply within this time or loses its connection, so its
// own ten-second wait never runs out on a live connection.
constexpr std::chrono::seconds kReplyDeadline{8};
// A record whose first byte has arrived must be complete within this time.
constexpr std::chrono::seconds kRecordTimeout{5};
// A refused client's connection ends after this at the latest.
constexpr std::chrono::seconds kRefusalLinger{5};
// How often the status page's view of the key is brought up to date.
constexpr std::chrono::seconds kKeyLookInterval{5};
// Keep-alive: a vanished client's seat comes back after about
// kKeepIdle + kKeepCount * kKeepInterval.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 6;

void Log(const std::string& line) {
    std::cerr << "hkserver: " << line << std::endl;
}

// The thread that owns the key: every key operation runs here, one after the
// other, so read-modify-write operations of different clients never
// interleave, and a slow key never holds up accepting and reading.
class KeyThread {
public:
    KeyThread() : guard_(asio::make_work_guard(context_)), thread_([this] { context_.run(); }) {}
    ~KeyThread() { Stop(); }
    template <typename F>
    void Post(F&& f) {
        asio::post(context_, std::forward<F>(f));
    }
    // Finishes the operations already queued, then ends the thread.
    void Stop() {
        guard_.reset();
        if (thread_.joinable())
            thread_.join();
    }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::thread thread_;
};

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

std::string PeerName(const tcp::socket& socket) {
    asio::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec)
        return "(unknown peer)";
    std::ostringstream s;
    s << peer.address().to_string() << ":" << peer.port();
    return s.str();
}

class Server;

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, Server& server, std::string peer, StatusBoard* board)
        : socket_(std::move(socket)),
          timer_(socket_.get_executor()),
          server_(server),
          peer_(std::move(peer)),
          board_(board),
          board_id_(board ? board->Connected(peer_) : 0) {}

    void Start() { ReadFirstByte(); }
    // Stopping the server: a session waiting for the key is answered first.
    void Stop() {
        stopping_ = true;
        if (!busy_)
            Close("server stopping");
    }
    void Close(const std::string& why);

private:
    void ReadFirstByte();
    void ReadRest();
    void Dispatch();
    void OnReply(const std::array<uint8_t, kReplySize>& reply);

    tcp::socket socket_;
    asio::steady_timer timer_;
    Server& server_;
    std::string peer_;
    StatusBoard* board_;  // null without a status page
    const uint64_t board_id_;
    Clock::time_point dispatched_;
    uint8_t request_[kRequestSize] = {};
    std::array<uint8_t, kReplySize> reply_{};
    bool busy_ = false;  // a request is with the key
    bool stopping_ = false;
    bool closed_ = false;
    unsigned requests_ = 0;
};

class Server {
public:
    Server(asio::io_context& io, const ServerOptions& options, StatusBoard* board)
        : io_(io),
          options_(options),
          acceptor_(io),
          signals_(io, SIGINT, SIGTERM),
          key_signals_(io),
          board_(board),
          key_look_(io) {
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
        return true;
    }

    void RunKeyWork(std::function<void()> work) {
        key_.Post(std::move(work));
    }
    const LoginPolicy& Login() const {
        return options_.login;
    }
    std::chrono::seconds IdleTimeout() const {
        return options_.idle_timeout;
    }
    void Remove(Session* s) {
        sessions_.erase(s);
    }
    void FinishKeyWork() {
        key_.Stop();
    }

private:
    void Accept() {
        acceptor_.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted || !acceptor_.is_open())
                return;
            if (!ec)
                Admit(std::move(socket));
            Accept();
        });
    }

    void Admit(tcp::socket socket) {
        asio::error_code ec;
        const tcp::endpoint peer = socket.remote_endpoint(ec);
        const std::string name = PeerName(socket);
        if (ec || !Admitted(peer.address(), options_.allow)) {
            Log("refused " + name + ": address not allowed");
            if (board_ != nullptr)
                board_->Refused(name, RefusalReason::kAddress, "address not allowed");
            socket.close(ec);
            return;
        }
        if (options_.max_clients > 0 && static_cast<int>(sessions_.size()) >= options_.max_clients) {
            const std::string why = "all " + std::to_string(options_.max_clients) + " seats taken";
            Log("refused " + name + ": " + why);
            if (board_ != nullptr)
                board_->Refused(name, RefusalReason::kSeat, why);
            Refuse(std::move(socket));
            return;
        }
        EnableKeepAlive(socket);
        auto session = std::make_shared<Session>(std::move(socket), *this, name, board_);
        sessions_.insert(session.get());
        Log("connected " + name + " (" + std::to_string(sessions_.size()) + " open)");
        session->Start();
    }

    // One reply carrying -6, then the connection ends.  The libraries take
    // a refusal as such only while the connection is still open (a close
    // read together with it is a socket error), so the server leaves the
    // client a few seconds to read it and close first, reading and dropping
    // whatever it sends; the refused client holds no seat meanwhile.
    void Refuse(tcp::socket socket) {
        struct Refusal {
            explicit Refusal(tcp::socket s) : socket(std::move(s)), timer(socket.get_executor()) {}
            tcp::socket socket;
            asio::steady_timer timer;
            std::array<uint8_t, kReplySize> reply{};
            std::array<uint8_t, kRequestSize> sink{};
            void Drain(std::shared_ptr<Refusal> self) {
                socket.async_read_some(asio::buffer(sink), [self](const asio::error_code& ec, size_t) {
                    if (ec) {
                        asio::error_code ignored;
                        self->timer.cancel();
                        self->socket.close(ignored);
                    } else {
                        self->Drain(self);
                    }
                });
            }
        };
        auto r = std::make_shared<Refusal>(std::move(socket));
        PutI32(r->reply.data() + offsetof(TKeyReply, Result), HK_ERR_REFUSED);
        asio::async_write(r->socket, asio::buffer(r->reply), [r](const asio::error_code& ec, size_t) {
            asio::error_code ignored;
            if (ec) {
                r->socket.close(ignored);
                return;
            }
            r->timer.expires_after(kRefusalLinger);
            r->timer.async_wait([r](const asio::error_code& e) {
                asio::error_code ignored2;
                if (!e)
                    r->socket.close(ignored2);
            });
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
            key_.Post([plugged] { SetVirtualKeyPlugged(plugged); });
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
        key_.Post([board = board_] {
            char model[HK_MAX_OUTPUT + 1] = {};
            const bool present = local::get_model(model) == HK_OK;
            board->SetKey(present, model);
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
        acceptor_.close(ec);
        signals_.cancel(ec);
        key_signals_.cancel(ec);
        // Sessions remove themselves as they close; iterate over a copy.
        const std::set<Session*> open = sessions_;
        for (Session* s : open)
            s->Stop();
    }

    asio::io_context& io_;
    ServerOptions options_;
    tcp::acceptor acceptor_;
    asio::signal_set signals_;
    asio::signal_set key_signals_;
    std::set<Session*> sessions_;
    StatusBoard* board_;  // null without a status page
    asio::steady_timer key_look_;
    KeyThread key_;
};

void Session::Close(const std::string& why) {
    if (closed_)
        return;
    closed_ = true;
    asio::error_code ec;
    timer_.cancel();
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    server_.Remove(this);
    if (board_ != nullptr)
        board_->Closed(board_id_);
    Log("closed " + peer_ + " after " + std::to_string(requests_) + " requests: " + why);
}

void Session::ReadFirstByte() {
    if (stopping_)
        return Close("server stopping");
    auto self = shared_from_this();
    if (server_.IdleTimeout().count() > 0) {
        timer_.expires_after(server_.IdleTimeout());
        timer_.async_wait([self](const asio::error_code& ec) {
            if (!ec)
                self->Close("idle");
        });
    }
    asio::async_read(socket_, asio::buffer(request_, 1), [self](const asio::error_code& ec, size_t) {
        if (self->closed_)
            return;
        if (ec)
            return self->Close(ec == asio::error::eof ? "client closed" : ec.message());
        self->ReadRest();
    });
}

void Session::ReadRest() {
    auto self = shared_from_this();
    timer_.expires_after(kRecordTimeout);
    timer_.async_wait([self](const asio::error_code& ec) {
        if (!ec)
            self->Close("record not completed in time");
    });
    asio::async_read(socket_, asio::buffer(request_ + 1, kRequestSize - 1), [self](const asio::error_code& ec, size_t) {
        if (self->closed_)
            return;
        if (ec)
            return self->Close(ec == asio::error::eof ? "client closed inside a record" : ec.message());
        self->Dispatch();
    });
}

void Session::Dispatch() {
    ++requests_;
    busy_ = true;
    auto self = shared_from_this();
    timer_.expires_after(kReplyDeadline);
    timer_.async_wait([self](const asio::error_code& ec) {
        if (!ec)
            self->Close("no reply from the key in time");
    });
    auto request = std::make_shared<std::array<uint8_t, kRequestSize>>();
    std::memcpy(request->data(), request_, kRequestSize);
    dispatched_ = Clock::now();
    const Clock::time_point deadline = dispatched_ + kReplyDeadline;
    auto executor = socket_.get_executor();
    server_.RunKeyWork([self = std::move(self), executor, request, deadline, login = server_.Login()]() mutable {
        // A request whose client has been dropped meanwhile costs the key
        // nothing.  The session always goes back to its own thread.
        std::array<uint8_t, kReplySize> reply{};
        const bool late = Clock::now() >= deadline;
        if (!late) {
            HandleRequest(*reinterpret_cast<const uint8_t(*)[kRequestSize]>(request->data()),
                          *reinterpret_cast<uint8_t(*)[kReplySize]>(reply.data()), login);
        }
        asio::post(executor, [s = std::move(self), reply, late] {
            if (!late)
                s->OnReply(reply);
        });
    });
}

void Session::OnReply(const std::array<uint8_t, kReplySize>& reply) {
    busy_ = false;
    if (closed_)
        return;
    timer_.cancel();
    reply_ = reply;
    const int32_t command = RequestCommand(request_);
    const int32_t result = ReplyResult(*reinterpret_cast<const uint8_t(*)[kReplySize]>(reply_.data()));
    if (result != HK_OK)
        Log(peer_ + ": command " + std::to_string(command) + " failed with " + std::to_string(result));
    if (board_ != nullptr) {
        char login_text[kDataSize] = {};
        if (command == kCmdLogin)
            GetText(login_text, reinterpret_cast<const TKeyRequest*>(request_)->Data, sizeof login_text);
        board_->Served(board_id_, command, result, std::chrono::duration<double>(Clock::now() - dispatched_).count(),
                       login_text);
    }
    auto self = shared_from_this();
    asio::async_write(socket_, asio::buffer(reply_), [self](const asio::error_code& ec, size_t) {
        if (self->closed_)
            return;
        if (ec)
            return self->Close(ec.message());
        self->ReadFirstByte();
    });
}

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
