#include "connect_delay.h"

#include <atomic>
#include <thread>

#ifndef _WIN32
#include <dlfcn.h>
#include <sys/socket.h>

#include <cerrno>
#endif

namespace hktest {
namespace {

std::atomic<int> g_delay_ms{0};

}  // namespace

ConnectDelay::ConnectDelay(std::chrono::milliseconds delay) {
    g_delay_ms = static_cast<int>(delay.count());
}

ConnectDelay::~ConnectDelay() {
    g_delay_ms = 0;
}

#ifdef _WIN32
bool ConnectDelay::Available() {
    return false;
}
#else
bool ConnectDelay::Available() {
    return true;
}
#endif

}  // namespace hktest

#ifndef _WIN32
// The program exports this (ENABLE_EXPORTS), so it comes before the C
// library's connect for the library under test.  The delay follows the real
// connect: the server accepts and answers meanwhile.
extern "C" int connect(int fd, const struct sockaddr* address, socklen_t length) {
    using Connect = int (*)(int, const struct sockaddr*, socklen_t);
    static const Connect next = reinterpret_cast<Connect>(dlsym(RTLD_NEXT, "connect"));
    const int rc = next(fd, address, length);
    const int saved = errno;
    const int delay = hktest::g_delay_ms.load();
    if (delay > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    errno = saved;
    return rc;
}
#endif
