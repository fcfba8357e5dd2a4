#pragma once
// Services for the relay tests on loopback: our stand-in server on a thread
// of its own, a scripted service that plays fixed bytes, and a clock that runs
// faster than real time for waits that must run out.

#include "runtime/host/host_clock.h"
#include "runtime/host/host_socket.h"
#include "runtime/net/relm_wire.h"
#include "tools/relm_standin/relm_standin.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

// The stand-in, bound to a free loopback port, served until destroyed.
class standin_thread {
public:
    explicit standin_thread(relm_standin_options opt = {});
    ~standin_thread();
    uint16_t port() const { return port_; }
    // Stops serving and closes every connection, as a killed server does.
    void kill();

private:
    std::unique_ptr<relm_standin> server_;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A service of one connection: accepts it, reads the login frame, then runs
// `body` with the blocking socket on its own thread.
class scripted_service {
public:
    explicit scripted_service(std::function<void(int socket)> body);
    ~scripted_service();
    uint16_t port() const { return port_; }
    // Waits until the body returned (it closes the socket afterwards).
    void join();

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// Reads one frame of the system: false when none arrives within 2 s of real time.
bool kit_read_frame(int socket, relm_frame* f, relm_bytes* storage);
// Writes every byte; false when the peer is gone.
bool kit_write(int socket, const relm_bytes& bytes);
// A login answer frame (user 7, 127.0.0.1, token, relay offered) answering id 1.
relm_bytes kit_login_ok(size_t size = 13);

// Monotonic time `factor` times real time while installed, so that a wait of
// 5000 ms runs out in 5000 / factor ms.
class fast_clock {
public:
    explicit fast_clock(uint64_t factor);
    ~fast_clock();

private:
    static uint64_t now(void* ctx);
    static void sleep(void* ctx, uint64_t ns);
    uint64_t factor_;
    uint64_t start_;
    host_clock_source src_;
    const host_clock_source* previous_;
};
