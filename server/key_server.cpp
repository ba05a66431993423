#include "key_server.h"

#define ASIO_STANDALONE
#include <asio.hpp>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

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

// Every phase of a connection has a deadline, so no client holds its seat
// by stopping halfway: between requests the idle timeout (ServerOptions),
// then these.
// A client gets its reply within this time or loses its connection, so its
// own ten-second wait never runs out on a live connection.  The request is
// dropped.
constexpr std::chrono::seconds kReplyDeadline{8};
// A record whose first byte has arrived must be complete within this time.
constexpr std::chrono::seconds kRecordTimeout{5};
// A reply must be taken by the client within this time: one that sends and
// never reads would otherwise hold its seat for ever once the socket's
// buffers are full.
constexpr std::chrono::seconds kReplyTakeTimeout{5};
// A refused client's connection, and one that has given its seat back,
// ends after this at the latest.
constexpr std::chrono::seconds kRefusalLinger{5};
// Wrong login texts and passwords: each answer comes later than the last
// (100 ms, doubling, at most 1.6 s), and the answer to the tenth ends the
// connection.  A mistyped password costs a tenth of a second; guessing costs
// about a second per guess.
constexpr std::chrono::milliseconds kFirstRefusalDelay{100};
constexpr std::chrono::milliseconds kLongestRefusalDelay{1600};
constexpr unsigned kRefusalsPerConnection = 10;
// At most this many refused connections wait for their clients to close; a
// flood of refusals closes the oldest first, so refusals cannot use up the
// descriptors that the seats need.
constexpr size_t kMaxLingering = 64;
// Out of descriptors (or kernel memory), the acceptor waits this long before
// it tries again: each try fails at once while the condition lasts.
constexpr std::chrono::milliseconds kAcceptPause{250};
// A connection's failed requests: the first few are logged, the rest counted.
constexpr int kLoggedFailures = 5;
// Refusals of a flood: the first few of each period are logged.
constexpr int kLoggedRefusals = 10;
constexpr std::chrono::seconds kLogPeriod{60};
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
    Session(tcp::socket socket, Server& server, std::string peer, StatusBoard* board);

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
    void OnReply(const ReplyRecord& reply);
    void WriteReply();
    // The seat is free for the next client from here on; the connection
    // itself ends once the client has read its last answer (Leave).
    void GiveBackSeat(const std::string& why);
    void Leave();
    void Drain();
    // Runs `then` after `delay` unless the session has closed or set another
    // wait meanwhile (a newer wait makes an expired one's handler stale).
    void Wait(Clock::duration delay, std::function<void()> then);
    void Deadline(Clock::duration after, CloseReason reason, const std::string& why);
    void NoWait();

    tcp::socket socket_;
    asio::steady_timer timer_;
    unsigned wait_serial_ = 0;
    Server& server_;
    std::string peer_;
    StatusBoard* board_;  // null without a status page
    const uint64_t board_id_;
    std::shared_ptr<KeyScheduler::Account> account_;
    ConnectionState state_;
    Clock::time_point dispatched_;
    RequestRecord request_{};
    int32_t command_ = 0;  // of the request being served
    ReplyRecord reply_{};
    bool busy_ = false;  // a request is with the key
    bool stopping_ = false;
    bool closed_ = false;
    bool seated_ = true;
    std::string leaving_;  // why the seat was given back
    unsigned requests_ = 0;
    unsigned refusals_ = 0;  // answers -3 on this connection
    RepeatedLines failures_;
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
          key_look_(io),
          accept_pause_(io),
          log_flush_(io),
          seat_refusals_("(refused: seats taken)", kLoggedRefusals, kLogPeriod),
          address_refusals_("(refused: address not allowed)", kLoggedRefusals, kLogPeriod) {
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
        if (options_.on_listening)
            options_.on_listening();
        return true;
    }

    std::shared_ptr<KeyScheduler::Account> NewKeyAccount() {
        return key_.NewAccount();
    }
    void RunKeyWork(const std::shared_ptr<KeyScheduler::Account>& account, std::function<void()> work) {
        key_.Post(account, std::move(work));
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
    const LoginPolicy& Login() const {
        return options_.login;
    }
    std::chrono::seconds IdleTimeout() const {
        return options_.idle_timeout;
    }
    // The session's seat is free.
    void Remove(const Session* s) {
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
            Log("cannot accept: " + ec.message() + " (" + std::to_string(sessions_.size()) +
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
        const std::string name = PeerName(socket);
        if (ec || !Admitted(peer.address(), options_.allow)) {
            LogRefusal(address_refusals_, "refused " + name + ": address not allowed");
            if (board_ != nullptr)
                board_->Refused(name, RefusalReason::kAddress, "address not allowed");
            socket.close(ec);
            return;
        }
        if (options_.max_clients > 0 && SeatsTaken() >= options_.max_clients) {
            const std::string why = "all " + std::to_string(options_.max_clients) + " seats taken";
            LogRefusal(seat_refusals_, "refused " + name + ": " + why);
            if (board_ != nullptr)
                board_->Refused(name, RefusalReason::kSeat, why);
            Refuse(std::move(socket));
            return;
        }
        EnableKeepAlive(socket);
        auto session = std::make_shared<Session>(std::move(socket), *this, name, board_);
        sessions_.emplace(session.get(), session);
        Log("connected " + name + " (" + std::to_string(sessions_.size()) + " open)");
        session->Start();
    }

    // Swept only at the limit: walking 20 000 entries at every accept would
    // slow the logins of a loaded server for nothing.
    int SeatsTaken() {
        if (static_cast<int>(sessions_.size()) >= options_.max_clients) {
            for (auto it = sessions_.begin(); it != sessions_.end();)
                it = it->second.expired() ? sessions_.erase(it) : std::next(it);
        }
        return static_cast<int>(sessions_.size());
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
        r->timer.expires_after(kRefusalLinger);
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
            key_.Post(own_account_, [plugged] { SetVirtualKeyPlugged(plugged); });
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
        key_.Post(own_account_, [this, board = board_] {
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
        // Sessions remove themselves as they close; stop them from a copy.
        std::vector<std::shared_ptr<Session>> open;
        for (const auto& entry : sessions_)
            if (auto s = entry.second.lock())
                open.push_back(std::move(s));
        for (const auto& s : open)
            s->Stop();
    }

    asio::io_context& io_;
    ServerOptions options_;
    tcp::acceptor acceptor_;
    asio::signal_set signals_;
    asio::signal_set key_signals_;
    // The seated sessions.  The registry does not own them, and an entry
    // cannot outlive its session: one whose session has gone without giving
    // its seat back is swept before the seats are counted at the limit.
    std::map<const Session*, std::weak_ptr<Session>> sessions_;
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
    bool flush_armed_ = false;
    RepeatedLines seat_refusals_, address_refusals_;
};

Session::Session(tcp::socket socket, Server& server, std::string peer, StatusBoard* board)
    : socket_(std::move(socket)),
      timer_(socket_.get_executor()),
      server_(server),
      peer_(std::move(peer)),
      board_(board),
      board_id_(board ? board->Connected(peer_) : 0),
      account_(server.NewKeyAccount()),
      failures_("from " + peer_, kLoggedFailures, kLogPeriod) {}

void Session::Close(const std::string& why) {
    if (closed_)
        return;
    closed_ = true;
    NoWait();
    asio::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    GiveBackSeat(why);
    failures_.Flush();
    Log("closed " + peer_ + " after " + std::to_string(requests_) + " requests: " + leaving_);
}

void Session::GiveBackSeat(const std::string& why) {
    if (!seated_)
        return;
    seated_ = false;
    leaving_ = why;
    server_.Remove(this);
    if (board_ != nullptr)
        board_->Closed(board_id_);
}

void Session::Wait(Clock::duration delay, std::function<void()> then) {
    const unsigned serial = ++wait_serial_;
    timer_.expires_after(delay);
    timer_.async_wait([self = shared_from_this(), serial, then = std::move(then)](const asio::error_code& ec) {
        if (!ec && !self->closed_ && serial == self->wait_serial_)
            then();
    });
}

void Session::Deadline(Clock::duration after, CloseReason reason, const std::string& why) {
    Wait(after, [this, reason, why] {
        if (board_ != nullptr)
            board_->Ended(reason, command_);
        Close(why);
    });
}

void Session::NoWait() {
    ++wait_serial_;
    timer_.cancel();
}

void Session::ReadFirstByte() {
    if (stopping_)
        return Close("server stopping");
    auto self = shared_from_this();
    if (server_.IdleTimeout().count() > 0)
        Deadline(server_.IdleTimeout(), CloseReason::kIdle, "idle");
    else
        NoWait();
    asio::async_read(socket_, asio::buffer(request_.data(), 1), [self](const asio::error_code& ec, size_t) {
        if (self->closed_)
            return;
        if (ec)
            return self->Close(ec == asio::error::eof ? "client closed" : ec.message());
        self->ReadRest();
    });
}

void Session::ReadRest() {
    auto self = shared_from_this();
    Deadline(kRecordTimeout, CloseReason::kIncompleteRecord, "record not completed in time");
    asio::async_read(
        socket_, asio::buffer(request_.data() + 1, kRequestSize - 1), [self](const asio::error_code& ec, size_t) {
            if (self->closed_)
                return;
            if (ec)
                return self->Close(ec == asio::error::eof ? "client closed inside a record" : ec.message());
            self->Dispatch();
        });
}

void Session::Dispatch() {
    ++requests_;
    command_ = RequestCommand(request_);
    dispatched_ = Clock::now();
    ReplyRecord reply{};
    if (AnswerWithoutKey(request_, reply, server_.Login(), &state_))
        return OnReply(reply);
    busy_ = true;
    Deadline(kReplyDeadline, CloseReason::kNoReply,
             std::string("no reply from the key in time, ") + CommandName(command_) + " dropped");
    auto request = std::make_shared<RequestRecord>(request_);
    const Clock::time_point deadline = dispatched_ + kReplyDeadline;
    auto executor = socket_.get_executor();
    server_.RunKeyWork(account_, [self = shared_from_this(), executor, request, deadline, board = board_,
                                  &server = server_]() mutable {
        // A request whose client has been dropped meanwhile costs the key
        // nothing.  The session always goes back to its own thread.
        ReplyRecord reply{};
        const Clock::time_point began = Clock::now();
        const bool late = began >= deadline;
        if (!late) {
            HandleKeyRequest(*request, reply);
            if (board != nullptr)
                board->KeyTime(std::chrono::duration<double>(Clock::now() - began).count());
            server.CheckKeyStore();
        }
        asio::post(executor, [s = std::move(self), reply, late] {
            if (!late)
                s->OnReply(reply);
        });
    });
}

void Session::OnReply(const ReplyRecord& reply) {
    busy_ = false;
    if (closed_)
        return;
    NoWait();
    reply_ = reply;
    const int32_t command = command_;
    const int32_t result = ReplyResult(reply_);
    if (result != HK_OK)
        failures_.Line(peer_ + ": command " + std::to_string(command) + " failed with " + std::to_string(result));
    if (board_ != nullptr) {
        char login_text[kDataSize] = {};
        if (command == kCmdLogin)
            GetText(login_text, request_.data() + offsetof(TKeyRequest, Data), sizeof login_text);
        board_->Served(board_id_, command, result, std::chrono::duration<double>(Clock::now() - dispatched_).count(),
                       login_text);
    }
    // An answer that ends the connection gives the seat back before it goes
    // out: the client may connect again as soon as it has read it.
    if (command == kCmdLogout && result == HK_OK)
        GiveBackSeat("logged out");
    if (result != HK_ERR_PASSWORD)
        return WriteReply();
    if (++refusals_ >= kRefusalsPerConnection) {
        if (board_ != nullptr)
            board_->Ended(CloseReason::kRefusals);
        GiveBackSeat(std::to_string(refusals_) + " wrong login texts or passwords");
    }
    // The delay runs on the session's timer: neither the key nor a thread
    // waits for it.
    const auto delay =
        std::min<Clock::duration>(kFirstRefusalDelay * (1u << std::min(refusals_ - 1, 16u)), kLongestRefusalDelay);
    Wait(delay, [this] { WriteReply(); });
}

void Session::WriteReply() {
    auto self = shared_from_this();
    Deadline(kReplyTakeTimeout, CloseReason::kUnreadReply, "reply not taken in time");
    asio::async_write(socket_, asio::buffer(reply_), [self](const asio::error_code& ec, size_t) {
        if (self->closed_)
            return;
        if (ec)
            return self->Close(ec.message());
        if (!self->seated_)
            return self->Leave();
        self->ReadFirstByte();
    });
}

// The client closes first, as the libraries do after a logout: one that
// reads the server's close together with its answer takes it as a socket
// error.  Whatever it still sends is dropped unanswered.
void Session::Leave() {
    Wait(kRefusalLinger, [this] { Close(leaving_); });
    Drain();
}

void Session::Drain() {
    socket_.async_read_some(asio::buffer(request_), [self = shared_from_this()](const asio::error_code& ec, size_t) {
        if (self->closed_)
            return;
        if (ec)
            return self->Close(self->leaving_);
        self->Drain();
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
