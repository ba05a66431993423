// The connection's OS seam: one implementation per OS (platform_win32.cpp,
// platform_posix.cpp), chosen by the build.  Nothing here knows records or
// operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace hk {

// Receives the socket's events.  Events are delivered only from inside
// ClientSocket::Pump on the thread that opened the socket (on Windows also
// when that thread's own message loop dispatches them between waits).
class SocketEvents {
public:
    virtual ~SocketEvents() = default;
    virtual void SocketConnected() = 0;  // the connection attempt succeeded
    virtual void SocketReadable() = 0;   // bytes are waiting: call Receive until it returns 0
    virtual void SocketFailed() = 0;     // connect failed, address not resolved, reset, or closed by the peer
};

// A non-blocking IPv4 TCP client socket.  Every member is mandatory; none
// throws.
class ClientSocket {
public:
    virtual ~ClientSocket() = default;  // closes the connection; no event follows

    // Starts connecting to host:port (dotted address or host name) and returns
    // at once.  The outcome arrives as SocketConnected or SocketFailed during a
    // later Pump, including failures found at once (name not resolved, no
    // socket), so a caller sees every failure the same way.  An earlier
    // connection of this object is closed first.
    virtual void Open(const std::string& host, uint16_t port) = 0;

    // Closes the connection; no further event is delivered for it.
    virtual void Close() = 0;

    // True between SocketConnected and Close or SocketFailed.
    virtual bool Connected() const = 0;

    // Sends the whole buffer.  False if the connection failed meanwhile.
    virtual bool Send(const void* data, size_t size) = 0;

    // Reads what is waiting, at most `capacity` bytes: the count read, 0 when
    // nothing is waiting now, -1 when the read failed or the peer closed the
    // connection (the socket is then closed).
    virtual ptrdiff_t Receive(void* buffer, size_t capacity) = 0;

    // Blocks until something happens or `timeout_ms` passes, then delivers
    // the socket's pending events.  On Windows it also dispatches every window
    // message waiting for the calling thread, as a message loop would, except
    // WM_QUIT, which is held for the thread's own loop.
    virtual void Pump(int timeout_ms) = 0;

    // A wait made of Pump calls is over: whatever was held for the thread's
    // own message loop (WM_QUIT) is handed back to it.
    virtual void WaitEnded() = 0;
};

std::unique_ptr<ClientSocket> CreateClientSocket(SocketEvents* events);

// Asks the user for the key server's address in a modal input box: OK gives
// the field's text, Cancel the pre-filled "127.0.0.1".  Where no input box
// exists (POSIX) it answers as a user who emptied the field: "".
std::string AskServerAddress();

}  // namespace hk
