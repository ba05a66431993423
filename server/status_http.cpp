#include "status_http.h"

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <list>
#include <map>
#include <optional>
#include <thread>

#include "status_pages.h"
#include "text_parse.h"

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace hk::server {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

// Every page connection is a socket and a deadline on one thread: a client
// that sends slowly, or not at all, or never reads its answer, costs no
// thread, and the page answers the others meanwhile.
//
// A connection's first request must be whole within kFirstRequest; each
// later one (keep-alive, or pipelined behind it) within kNextRequest of the
// answer before it; and the connection ends kWholeConnection after it was
// taken, whatever it is doing.
constexpr auto kFirstRequest = std::chrono::seconds(2);
constexpr auto kNextRequest = std::chrono::seconds(1);
constexpr auto kWholeConnection = std::chrono::seconds(5);
// Pipelined requests are answered in order, up to this many a connection;
// the last answer says "Connection: close".
constexpr unsigned kRequestsPerConnection = 32;
// A request line and its header fields; no request needs a body.
constexpr uint32_t kMaxHeader = 8192;
// One address holds at most this many page connections; its next one is
// closed at once, so monitoring from another address always gets in.
constexpr int kPerAddress = 16;
// All addresses together hold at most this many (a descriptor each, beside
// the record side's); at the bound the oldest is ended to make room, as
// slow clients are the old ones.
constexpr size_t kMaxOpen = 512;
// After the last answer the connection is shut for sending and what the
// client still sends is read and dropped for at most this long, so that
// closing with unread bytes does not reset the answer away.
constexpr auto kLinger = std::chrono::milliseconds(500);
// Out of descriptors, the acceptor waits this long before trying again.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);

class Page;

// What every page connection shares: the board, and the open connections
// (oldest first) for the bounds and for a stop.  Used on the loop's thread
// only, so it needs no lock.
struct PageServer {
    explicit PageServer(StatusBoard& b) : board(b) {}
    StatusBoard& board;
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    net::steady_timer accept_retry{io};
    std::list<Page*> open;
    std::map<std::string, int> per_address;
    bool stopping = false;
};

// The peer's address as the bounds count it: an IPv4 client of a
// dual-stack port counts as its IPv4 address.
std::string AddressOf(const tcp::endpoint& peer) {
    net::ip::address a = peer.address();
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        a = net::ip::make_address_v4(net::ip::v4_mapped, a.to_v6());
    return a.to_string();
}

class Page : public std::enable_shared_from_this<Page> {
public:
    Page(PageServer& server, tcp::socket socket, std::string address)
        : server_(server), stream_(std::move(socket)), address_(std::move(address)) {
        ++server_.per_address[address_];
        server_.open.push_back(this);
        where_ = std::prev(server_.open.end());
    }
    ~Page() { Leave(); }
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    void Start() {
        deadline_ = Clock::now() + kWholeConnection;
        ReadRequest();
    }

    // Ends the connection now: its pending operations finish as cancelled,
    // and it no longer counts against any bound.  `cut` counts it as a
    // connection ended before it was served.
    void End(bool cut) {
        if (!Leave())
            return;
        if (cut)
            server_.board.Count(Event::kPageCut);
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.socket().close(ignored);
    }

private:
    bool Leave() {
        if (left_)
            return false;
        left_ = true;
        server_.open.erase(where_);
        const auto it = server_.per_address.find(address_);
        if (--it->second == 0)
            server_.per_address.erase(it);
        return true;
    }

    // Sets the one timer of the connection: `limit` from now, but never
    // past the whole connection's deadline.
    void Within(Clock::duration limit) { stream_.expires_at(std::min(deadline_, Clock::now() + limit)); }

    void ReadRequest() {
        parser_.emplace();
        parser_->header_limit(kMaxHeader);
        Within(served_ == 0 ? kFirstRequest : kNextRequest);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
    }

    void OnRequest(beast::error_code ec) {
        if (left_)
            return;
        if (ec == beast::error::timeout) {
            // Idle after an answer is a finished client; anything else was
            // still coming when its time ran out.
            End(served_ == 0 || parser_->got_some() || buffer_.size() > 0);
            return;
        }
        if (ec == http::error::end_of_stream || ec == net::error::eof) {
            End(false);
            return;
        }
        if (ec) {
            if (ec.category() == http::make_error_code(http::error::bad_method).category()) {
                // A request the parser refuses (too long, not HTTP) gets
                // its 400 and the end of the connection.
                Answer(Refusal(http::status::bad_request, false));
            } else {
                End(false);
            }
            return;
        }
        Answer(Respond(parser_->get()));
    }

    // An answer with the headers every answer carries.  A HEAD answer says
    // the length a GET would get, without the body.
    static http::response<http::string_body> Response(http::status status,
                                                      bool keep_alive,
                                                      const char* type,
                                                      std::string body,
                                                      bool head = false) {
        http::response<http::string_body> res{status, 11};
        // Nothing in a page may be framed, sniffed as another type, kept by a
        // cache or pull anything in from elsewhere.
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.set("X-Frame-Options", "DENY");
        res.set("Referrer-Policy", "no-referrer");
        res.set("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
        res.keep_alive(keep_alive);
        res.set(http::field::content_type, type);
        res.content_length(body.size());
        if (!head)
            res.body() = std::move(body);
        return res;
    }
    // An error's answer: its code as the text.
    static http::response<http::string_body> Refusal(http::status status, bool keep_alive) {
        return Response(status, keep_alive, "text/plain", std::to_string(static_cast<unsigned>(status)) + "\n");
    }

    http::response<http::string_body> Respond(const http::request<http::empty_body>& req) {
        const std::string method(req.method_string());
        // A request with a body is answered, but its body is not read: the
        // connection ends after the answer.
        const bool has_body = !parser_->is_done();
        const bool keep = req.keep_alive() && !has_body && served_ + 1 < kRequestsPerConnection;
        const bool head = method == "HEAD";
        if (method != "GET" && !head) {
            // Read-only: every other method (any token the parser takes) is
            // refused on every path, before any body it carries is read.
            http::response<http::string_body> res = Response(http::status::method_not_allowed, false, "text/plain",
                                                             "method not allowed: the status port is read-only\n");
            res.set(http::field::allow, "GET, HEAD");
            return res;
        }
        std::string target(req.target());
        target = target.substr(0, target.find('?'));
        if (target == "/")
            return Response(http::status::ok, keep, "text/html; charset=utf-8", StatusHtml(server_.board.Snapshot()),
                            head);
        if (target == "/status.json")
            return Response(http::status::ok, keep, "application/json", StatusJson(server_.board.Snapshot()), head);
        if (target == "/metrics")
            return Response(http::status::ok, keep, "text/plain; version=0.0.4; charset=utf-8",
                            StatusMetrics(server_.board.Snapshot()), head);
        return Refusal(http::status::not_found, keep);
    }

    void Answer(http::response<http::string_body> res) {
        ++served_;
        res_ = std::move(res);
        Within(kWholeConnection);
        http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (self->left_)
                return;
            if (ec) {
                self->End(ec == beast::error::timeout);
            } else if (self->res_.keep_alive()) {
                self->ReadRequest();
            } else {
                self->Linger();
            }
        });
    }

    void Linger() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        Within(kLinger);
        stream_.async_read_some(net::buffer(drain_), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (self->left_)
                return;
            if (ec)
                self->End(false);
            else
                self->Linger();
        });
    }

    PageServer& server_;
    beast::tcp_stream stream_;
    const std::string address_;
    std::list<Page*>::iterator where_;
    bool left_ = false;
    Clock::time_point deadline_;
    unsigned served_ = 0;
    beast::flat_buffer buffer_{kMaxHeader};
    std::optional<http::request_parser<http::empty_body>> parser_;
    http::response<http::string_body> res_;
    char drain_[512];
};

void Accept(PageServer& server) {
    server.acceptor.async_accept([&server](beast::error_code ec, tcp::socket socket) {
        if (server.stopping)
            return;
        if (ec) {
            // Out of descriptors, or a connection that went before it was
            // taken: try again shortly, without spinning.
            server.accept_retry.expires_after(kAcceptRetry);
            server.accept_retry.async_wait([&server](beast::error_code wait) {
                if (!wait && !server.stopping)
                    Accept(server);
            });
            return;
        }
        beast::error_code peer_error;
        const tcp::endpoint peer = socket.remote_endpoint(peer_error);
        if (peer_error) {
            Accept(server);
            return;
        }
        const std::string address = AddressOf(peer);
        const auto held = server.per_address.find(address);
        if (held != server.per_address.end() && held->second >= kPerAddress) {
            server.board.Count(Event::kPageRefused);
            beast::error_code ignored;
            socket.close(ignored);
        } else {
            if (server.open.size() >= kMaxOpen)
                server.open.front()->End(true);
            std::make_shared<Page>(server, std::move(socket), address)->Start();
        }
        Accept(server);
    });
}

}  // namespace

struct StatusHttp::Impl {
    explicit Impl(StatusBoard& board) : server(board) {}
    PageServer server;
    std::thread thread;
};

bool ParseStatusAddress(const std::string& text, std::string* address, uint16_t* port) {
    std::string host = "127.0.0.1", number = text;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        number = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        else if (host.find(':') != std::string::npos)
            return false;  // an IPv6 address needs its brackets
        if (host.empty())
            return false;
    }
    long long n = 0;
    if (number.size() > 5 || number.find_first_not_of("0123456789") != std::string::npos ||
        !hk::ParseInteger(number, 1, 65535, &n))
        return false;
    *address = host;
    *port = static_cast<uint16_t>(n);
    return true;
}

StatusHttp::StatusHttp(StatusBoard& board) : impl_(std::make_unique<Impl>(board)) {}

StatusHttp::~StatusHttp() {
    Stop();
}

bool StatusHttp::Bind(const std::string& address, uint16_t port) {
    PageServer& server = impl_->server;
    beast::error_code ec;
    tcp::resolver resolver(server.io);
    const auto found =
        resolver.resolve(address, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec)
        return false;
    for (const auto& entry : found) {
        tcp::acceptor& acceptor = server.acceptor;
        acceptor.open(entry.endpoint().protocol(), ec);
        if (ec)
            continue;
            // The status port is ours alone, as the record port is.
#ifdef _WIN32
        BOOL yes = TRUE;
        setsockopt(acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                   sizeof yes);
#else
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
        acceptor.bind(entry.endpoint(), ec);
        if (!ec)
            acceptor.listen(net::socket_base::max_listen_connections, ec);
        if (!ec)
            return true;
        beast::error_code ignored;
        acceptor.close(ignored);
    }
    return false;
}

void StatusHttp::Start() {
    Accept(impl_->server);
    impl_->thread = std::thread([server = &impl_->server] { server->io.run(); });
}

void StatusHttp::Stop() {
    if (!impl_->thread.joinable())
        return;
    // Every operation ends as cancelled at once, so the loop runs out of work
    // and its thread returns: no page client holds up a stop.
    net::post(impl_->server.io, [server = &impl_->server] {
        server->stopping = true;
        beast::error_code ignored;
        server->acceptor.close(ignored);
        server->accept_retry.cancel();
        while (!server->open.empty())
            server->open.front()->End(false);
    });
    impl_->thread.join();
}

}  // namespace hk::server
