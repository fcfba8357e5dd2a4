/*
 * Runs relay peers on threads over loopback and speeds up the host clock, so that tests of a
 * client need no outside service. Both servers ask for port 0 and store the port they were given
 * before their thread starts. The scripted service reads one frame with kit_read_frame and then
 * hands the socket to the test's body, which can answer with kit_login_ok and kit_write. The
 * threads are joined before the server or listener they use is released.
 */
#include "tests/net/relm_test_kit.h"

#include <chrono>

standin_thread::standin_thread(relm_standin_options opt)
{
    opt.bind = host_sockaddr4_loopback(0);
    server_ = std::make_unique<relm_standin>();
    if (server_->start(opt))
        port_ = server_->port();
    thread_ = std::thread([this] {
        while (!stop_.load(std::memory_order_acquire))
            server_->step(5);
    });
}

standin_thread::~standin_thread()
{
    kill();
}

// The join must come before the reset, because the loop uses server_ until it sees the flag. A
// second call, such as the destructor's after an explicit kill(), finds nothing to join.
void standin_thread::kill()
{
    stop_.store(true, std::memory_order_release);
    if (thread_.joinable())
        thread_.join();
    server_.reset();
}

scripted_service::scripted_service(std::function<void(int socket)> body)
{
    listener_ = host_socket_tcp();
    host_socket_bind(listener_, host_sockaddr4_loopback(0));
    host_socket_listen(listener_, 2);
    host_sockaddr4 at;
    host_socket_local_addr(listener_, &at);
    port_ = at.port;
    thread_ = std::thread([this, body = std::move(body)] {
        host_pollfd p{listener_, HOST_POLL_IN, 0};
        // Bounds the wait for a client, so that join() returns even when a test never connects.
        if (host_socket_poll(&p, 1, 5000) != 1)
            return;
        const int s = host_socket_accept(listener_, nullptr);
        if (s < 0)
            return;
        relm_frame f;
        relm_bytes storage;
        if (kit_read_frame(s, &f, &storage))
            body(s);
        host_socket_close(s);
    });
}

scripted_service::~scripted_service()
{
    join();
    host_socket_close(listener_);
}

void scripted_service::join()
{
    if (thread_.joinable())
        thread_.join();
}

bool kit_read_frame(int socket, relm_frame* f, relm_bytes* storage)
{
    storage->clear();
    uint8_t b[4096];
    for (;;) {
        if (relm_frame_cut_request(storage->data(), storage->size(), f))
            return true;
        host_pollfd p{socket, HOST_POLL_IN, 0};
        // The limit applies to each wait, so a frame that trickles in may take longer in total.
        if (host_socket_poll(&p, 1, 2000) != 1)
            return false;
        // One byte at a time past the head, so that no byte of the next
        // frame is taken.
        size_t want = 1;
        // Once the 3-byte head is in, the rest is asked for at once: with a length of 10, want is
        // 3 + 10 - 3 = 10.
        if (storage->size() >= 3)
            want = 3 + relm_get16(storage->data() + 1) - storage->size();
        const int64_t got = host_socket_recv(socket, b, want < sizeof b ? want : sizeof b);
        if (got <= 0)
            return false;
        storage->insert(storage->end(), b, b + got);
    }
}

bool kit_write(int socket, const relm_bytes& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        const int64_t put = host_socket_send(socket, bytes.data() + at, bytes.size() - at);
        if (put <= 0)
            return false;
        at += static_cast<size_t>(put);
    }
    return true;
}

relm_bytes kit_login_ok(size_t size)
{
    relm_login_answer a;
    a.user_id = 7;
    a.public_ip[0] = 127;
    a.public_ip[3] = 1;
    a.token = 0x5EC2E7;
    a.relay = true;
    const relm_bytes body = relm_login_answer_build(a, size);
    relm_bytes out;
    relm_frame_write_reply(out, RELM_LOGIN_OK, 1, body.data(), body.size());
    return out;
}

namespace {

uint64_t real_ns()
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

} // namespace

fast_clock::fast_clock(uint64_t factor)
    : factor_(factor), start_(real_ns()), src_{&fast_clock::now, &fast_clock::sleep, this},
      previous_(host_clock_get_source())
{
    host_clock_set_source(&src_);
}

fast_clock::~fast_clock()
{
    host_clock_set_source(previous_);
}

uint64_t fast_clock::now(void* ctx)
{
    const fast_clock* self = static_cast<const fast_clock*>(ctx);
    // With factor 100, 50 ms after the start read as 5000 ms.
    return self->start_ + (real_ns() - self->start_) * self->factor_;
}

void fast_clock::sleep(void* ctx, uint64_t ns)
{
    const fast_clock* self = static_cast<const fast_clock*>(ctx);
    std::this_thread::sleep_for(std::chrono::nanoseconds(ns / self->factor_));
}
