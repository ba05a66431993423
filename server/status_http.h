// The status port: the status page, its JSON form and the metrics, served
// on an event loop of its own (Boost.Beast on Boost.Asio, one thread).  It
// only reads snapshots of the status board (and counts its own cut
// connections there), so nothing it does (or suffers) reaches the record
// side, which keeps its own loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "status_board.h"

namespace hk::server {

// "--status PORT" listens on 127.0.0.1 only: the page names the clients
// and what they do, so showing it to the network is the admin's explicit
// choice ("--status 0.0.0.0:PORT", "--status [::]:PORT").  False for
// anything but PORT, ADDRESS:PORT or [IPV6]:PORT with a port of 1-65535.
bool ParseStatusAddress(const std::string& text, std::string* address, uint16_t* port);

class StatusHttp {
public:
    explicit StatusHttp(StatusBoard& board);
    ~StatusHttp();
    StatusHttp(const StatusHttp&) = delete;
    StatusHttp& operator=(const StatusHttp&) = delete;

    // Binds and listens; false when the port cannot be had.
    bool Bind(const std::string& address, uint16_t port);
    // Serves on a thread of its own until Stop.
    void Start();
    // Ends every page connection at once and returns when the thread has.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace hk::server
