#include "status_http.h"

// GCC 12 sees uninitialised members inside std::regex (httplib routes by
// regex) when built with the sanitizers: a false alarm in the standard
// library's code, not in ours.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <httplib.h>
#if !defined(_WIN32) && !defined(CPPHTTPLIB_USE_POLL)
#error "the status page needs cpp-httplib built with CPPHTTPLIB_USE_POLL (see server/CMakeLists.txt)"
#endif

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "status_pages.h"
#include "text_parse.h"

namespace hk::server {
namespace {

// Each connection holds a thread until its request is read and answered, so
// there are threads enough that a handful of slow or stalled clients leave
// room for the monitoring.  The queue of accepted connections is bounded:
// when it is full the accepting thread waits, so a flood of connections
// waits in the kernel's backlog (or is refused there) instead of taking file
// descriptors that the record side needs.
constexpr size_t kThreads = 32;
constexpr size_t kQueued = 32;
// A request comes whole from a browser or a scraper; a client that stalls
// this long within it, or trickles it a byte at a time more slowly, is cut
// off.
constexpr time_t kReadTimeoutSeconds = 2;
constexpr time_t kWriteTimeoutSeconds = 5;
// An open connection waits this long for its next request, for at most
// kKeepAliveRequests requests.
constexpr time_t kKeepAliveSeconds = 1;
constexpr size_t kKeepAliveRequests = 10;
// Only GET and HEAD are served: no request needs a body.
constexpr size_t kMaxBody = 4096;
// A connection is ended this long after its thread took it up, whatever it
// is doing: a client that trickles its request a byte at a time under the
// read timeout holds a thread no longer than this.
constexpr std::chrono::seconds kWholeConnection{5};
// One address holds at most half the threads; its next connection is
// closed at once.  Monitoring from another address always finds a thread.
constexpr int kPerAddress = 16;

// The connections being served, for their deadline, the per-address bound
// and a stop.  A socket is shut down only while it is registered, so a
// number the system hands out again is never touched.
class PageConnections {
public:
    explicit PageConnections(StatusBoard& board) : board_(board), watch_([this] { Watch(); }) {}
    ~PageConnections() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        watch_.join();
    }
    // False when the connection is not to be served.
    bool Enter(socket_t sock) {
        std::string ip;
        int port = 0;
        httplib::detail::get_remote_ip_and_port(sock, ip, port);
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_)
            return false;
        if (per_address_[ip] >= kPerAddress) {
            board_.Count(Event::kPageRefused);
            return false;
        }
        ++per_address_[ip];
        open_[sock] = {std::chrono::steady_clock::now() + kWholeConnection, ip};
        return true;
    }
    void Leave(socket_t sock) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = open_.find(sock);
        if (it == open_.end())
            return;
        if (--per_address_[it->second.address] == 0)
            per_address_.erase(it->second.address);
        open_.erase(it);
    }
    // A stop ends every connection at once: none holds up the process.
    void StopAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (const auto& entry : open_)
            httplib::detail::shutdown_socket(entry.first);
    }

private:
    struct Open {
        std::chrono::steady_clock::time_point deadline;
        std::string address;
    };
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!ending_) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
            const auto now = std::chrono::steady_clock::now();
            for (auto& entry : open_) {
                if (entry.second.deadline <= now) {
                    httplib::detail::shutdown_socket(entry.first);
                    entry.second.deadline = std::chrono::steady_clock::time_point::max();
                    board_.Count(Event::kPageCut);
                }
            }
        }
    }

    StatusBoard& board_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<socket_t, Open> open_;
    std::map<std::string, int> per_address_;
    bool stopping_ = false, ending_ = false;
    std::thread watch_;  // last: it starts once the rest is there
};

// httplib's own handling of a connection, with the connection registered
// while it is served.
class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(StatusBoard& board) : connections_(board) {}
    void EndConnections() { connections_.StopAll(); }

protected:
    bool process_and_close_socket(socket_t sock) override {
        bool served = false;
        if (connections_.Enter(sock)) {
            served = httplib::detail::process_server_socket(
                svr_sock_, sock, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_, read_timeout_usec_,
                write_timeout_sec_, write_timeout_usec_,
                [this](httplib::Stream& strm, bool close_connection, bool& connection_closed) {
                    return process_request(strm, close_connection, connection_closed, nullptr);
                });
            connections_.Leave(sock);
        }
        httplib::detail::shutdown_socket(sock);
        httplib::detail::close_socket(sock);
        return served;
    }

private:
    PageConnections connections_;
};

class BoundedQueue : public httplib::TaskQueue {
public:
    BoundedQueue() {
        for (size_t i = 0; i < kThreads; ++i)
            threads_.emplace_back([this] { Work(); });
    }
    void enqueue(std::function<void()> fn) override {
        std::unique_lock<std::mutex> lock(mutex_);
        not_full_.wait(lock, [this] { return jobs_.size() < kQueued; });
        jobs_.push_back(std::move(fn));
        not_empty_.notify_one();
    }
    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        not_empty_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

private:
    void Work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                not_empty_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;  // stopping, and every accepted connection served
                job = std::move(jobs_.front());
                jobs_.pop_front();
                not_full_.notify_one();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable not_empty_, not_full_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool stopping_ = false;
};

// httplib's default lets another socket share the port (SO_REUSEPORT); the
// status port is ours alone, as the record port is.
void ExclusivePort(socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

void NotAllowed(httplib::Response& res) {
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    res.set_header("Connection", "close");
    res.set_content("method not allowed: the status port is read-only\n", "text/plain");
}

// httplib answers a request line whose method it does not know with 400,
// before any handler sees it; the line is otherwise sound (a token, a
// target, HTTP/1.x), so the answer is the one every other method gets.
bool UnknownMethod(const httplib::Request& req) {
    static const char kTokenChars[] = "!#$%&'*+-.^_`|~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    return !req.method.empty() && req.method.find_first_not_of(kTokenChars) == std::string::npos &&
           req.method != "GET" && req.method != "HEAD" && !req.target.empty() &&
           (req.version == "HTTP/1.1" || req.version == "HTTP/1.0");
}

}  // namespace

struct StatusHttp::Impl {
    explicit Impl(StatusBoard& b) : board(b), http(b) {}
    const StatusBoard& board;
    GuardedServer http;
    std::thread thread;
    std::atomic<bool> finished{false};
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

StatusHttp::StatusHttp(StatusBoard& board) : impl_(std::make_unique<Impl>(board)) {
    httplib::Server& http = impl_->http;
    const StatusBoard& b = board;
    http.new_task_queue = [] { return new BoundedQueue; };
    http.set_socket_options(ExclusivePort);
    http.set_read_timeout(kReadTimeoutSeconds, 0);
    http.set_write_timeout(kWriteTimeoutSeconds, 0);
    http.set_keep_alive_timeout(kKeepAliveSeconds);
    http.set_keep_alive_max_count(kKeepAliveRequests);
    http.set_payload_max_length(kMaxBody);
    // Nothing in a page may be framed, sniffed as another type, kept by a
    // cache or pull anything in from elsewhere.
    http.set_default_headers({{"Cache-Control", "no-store"},
                              {"X-Content-Type-Options", "nosniff"},
                              {"X-Frame-Options", "DENY"},
                              {"Referrer-Policy", "no-referrer"},
                              {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"}});
    // GET handlers answer HEAD too (httplib sends the headers alone).
    http.Get("/", [&b](const httplib::Request&, httplib::Response& res) {
        res.set_content(StatusHtml(b.Snapshot()), "text/html; charset=utf-8");
    });
    http.Get("/status.json", [&b](const httplib::Request&, httplib::Response& res) {
        res.set_content(StatusJson(b.Snapshot()), "application/json");
    });
    http.Get("/metrics", [&b](const httplib::Request&, httplib::Response& res) {
        res.set_content(StatusMetrics(b.Snapshot()), "text/plain; version=0.0.4; charset=utf-8");
    });
    // Read-only: every other method is refused on every path, before any
    // body it carries is read.
    http.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method == "GET" || req.method == "HEAD")
            return httplib::Server::HandlerResponse::Unhandled;
        NotAllowed(res);
        return httplib::Server::HandlerResponse::Handled;
    });
    http.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (res.status == 400 && UnknownMethod(req))
            NotAllowed(res);
        if (res.body.empty())
            res.set_content(std::to_string(res.status) + "\n", "text/plain");
    });
}

StatusHttp::~StatusHttp() {
    Stop();
}

bool StatusHttp::Bind(const std::string& address, uint16_t port) {
    return impl_->http.bind_to_port(address, port);
}

void StatusHttp::Start() {
    impl_->thread = std::thread([impl = impl_.get()] {
        impl->http.listen_after_bind();
        impl->finished = true;
    });
}

void StatusHttp::Stop() {
    if (!impl_->thread.joinable())
        return;
    // stop() does nothing before the thread is serving.
    while (!impl_->http.is_running() && !impl_->finished)
        std::this_thread::yield();
    impl_->http.EndConnections();
    impl_->http.stop();
    impl_->thread.join();
}

}  // namespace hk::server
