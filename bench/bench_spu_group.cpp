// SPU thread groups against their baselines:
//   - start and join of a group whose one lifted thread stops at once, against
//     host_thread_create (the same 16 MiB reservation) and a join;
//   - an SPU port event (outbound mailbox, interrupt mailbox, the user-event
//     hook, the queue push) received on a second thread, against an lv2 event
//     port send received the same way; both answer on the same pong queue;
//   - system calls 181 and 182 through the system-call front end, against an
//     empty handler through the same front end.
#include "runtime/host/host_env.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_thread.h"
#include "runtime/lv2/kernel/lv2_event_port.h"
#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "runtime/lv2/kernel/lv2_event_receive.h"
#include "runtime/lv2/kernel/lv2_syscall_table.h"
#include "runtime/ppu/ps3_log_verbose.h"
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_group_run.h"
#include "runtime/spu/spu_ports.h"
#include "runtime/spu/spu_thread_group.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kStopAtOnce = 0x1000;
constexpr int32_t kImageId = 0x7B;
constexpr uint32_t kOut = 0x10000000;
constexpr uint32_t kImage = 0x10000100;
constexpr uint32_t kArgs = 0x10000200;
constexpr uint64_t kStop = ~0ull;
constexpr uint32_t kEmptyNum = 500;

void stop_at_once(spu_context* ctx)
{
    spu_ring_push(&ctx->out_mbox, 0);
    spu_set_stop(ctx, 0x102);
    spu_stop(ctx);
}

int64_t empty_handler(ppu_context*)
{
    return 0;
}

// Guest memory, quiet logs (standard error to /dev/null: the group calls log
// every call as the title sees them, and a terminal would time the terminal)
// and the SPU floor fresh.
struct bench_env {
    int saved_err = -1;
    bench_env()
    {
        setenv("PS3_VERBOSE", "0", 1);
        setenv("PS3_EVT_RECV", "none", 1);
        ps3_env_reset_for_tests();
        ps3_log_verbose_reset_for_tests();
        if (!vm_base && !alloc_guest_vm())
            std::abort();
        static const bool registered = [] {
            spu_begin_image(kImageId);
            spu_register_function(kStopAtOnce, stop_at_once);
            spu_begin_image(0);
            return true;
        }();
        (void)registered;
        host_state_reset_floor(host_floor::firmware);
        host_state_reset_floor(host_floor::lv2);
        spu_ports_install_hooks();
        lv2_register_all_syscalls(g_lv2_syscalls);
        std::fflush(stderr);
        saved_err = dup(2);
        const int null = ::open("/dev/null", O_WRONLY);
        dup2(null, 2);
        ::close(null);
    }
    ~bench_env()
    {
        std::fflush(stderr);
        dup2(saved_err, 2);
        ::close(saved_err);
        host_state_reset_floor(host_floor::firmware);
        host_state_reset_floor(host_floor::lv2);
    }
};

int64_t sc(lv2_syscall_fn fn, std::initializer_list<uint64_t> args)
{
    ppu_context ctx{};
    int n = 3;
    for (uint64_t a : args)
        ctx.gpr[n++] = a;
    return fn(&ctx);
}

// A group of one thread at kStopAtOnce; its id and the thread's.
void make_group(uint32_t* group, uint32_t* tid)
{
    vm_plain_result32(kImage + 4, kStopAtOnce);
    vm_plain_result32(kImage + 8, 0);
    vm_plain_result32(kImage + 12, 0);
    sc(sys_spu_thread_group_create_handler, {kOut, 1, 100, 0});
    *group = vm_checked_load32(kOut);
    sc(sys_spu_thread_initialize_handler, {kOut, *group, 0, kImage, 0, kArgs});
    *tid = vm_checked_load32(kOut);
}

void BM_SpuGroupStartJoin(benchmark::State& state)
{
    bench_env env;
    uint32_t g = 0, tid = 0;
    make_group(&g, &tid);
    for (auto _ : state) {
        sc(sys_spu_thread_group_start_handler, {g});
        sc(sys_spu_thread_group_join_handler, {g, kOut, kOut + 4});
    }
    sc(sys_spu_thread_group_destroy_handler, {g});
}
BENCHMARK(BM_SpuGroupStartJoin)->UseRealTime();

void nothing(void*) {}

void BM_HostThreadCreateJoin(benchmark::State& state)
{
    bench_env env;
    host_thread_options opt;
    opt.stack_size = 16ull << 20;
    opt.name = "spu group:0";
    for (auto _ : state) {
        host_thread* t = host_thread_create(nothing, nullptr, opt);
        host_thread_join(t, -1);
        host_thread_close(t);
    }
}
BENCHMARK(BM_HostThreadCreateJoin)->UseRealTime();

uint64_t receive_data(uint32_t id, uint64_t* data3)
{
    ppu_context ctx{};
    ctx.gpr[3] = id;
    ctx.gpr[5] = 0;
    ctx.tid = 2;
    if (sys_event_queue_receive(&ctx) != LV2_OK)
        std::abort();
    if (data3)
        *data3 = ctx.gpr[7];
    return ctx.gpr[5];
}

// The receiving guest thread: each event is answered on `pong` with its last
// data word; kStop in it ends the thread.
std::thread answerer(uint32_t ping, uint32_t pong)
{
    return std::thread([ping, pong] {
        for (;;) {
            uint64_t d3 = 0;
            receive_data(ping, &d3);
            if (d3 == kStop)
                return;
            sys_event_queue_push_by_id(pong, 0, d3, 0, 0);
        }
    });
}

void BM_SpuPortEventAndReceive(benchmark::State& state)
{
    bench_env env;
    uint32_t g = 0, tid = 0;
    make_group(&g, &tid);
    const uint32_t ping = sys_event_queue_create_direct(0x5350424531ull, 8);
    const uint32_t pong = sys_event_queue_create_direct(0x5350424532ull, 8);
    sc(sys_spu_thread_connect_event_handler, {tid, ping, 1, 1});
    auto ctx = std::make_unique<spu_context>();
    ctx->ls_ptr = ctx->ls;
    ctx->group_id = g;
    ctx->thread_id = tid;
    std::thread guest = answerer(ping, pong);
    uint32_t n = 0;
    for (auto _ : state) {
        spu_reg v{};
        v.w[0] = n;
        spu_wrch(ctx.get(), 28, &v);
        v.w[0] = 0x01000001;
        spu_wrch(ctx.get(), 30, &v);
        spu_channel_read(&ctx->in_mbox);   // the send's reply
        n = static_cast<uint32_t>(receive_data(pong, nullptr)) + 1;
        benchmark::DoNotOptimize(n);
    }
    sys_event_queue_push_by_id(ping, 0, 0, 0, kStop);
    guest.join();
    sc(sys_spu_thread_group_destroy_handler, {g});
}
BENCHMARK(BM_SpuPortEventAndReceive)->UseRealTime();

void BM_Lv2PortSendAndReceive(benchmark::State& state)
{
    bench_env env;
    const uint32_t ping = sys_event_queue_create_direct(0x5350424533ull, 8);
    const uint32_t pong = sys_event_queue_create_direct(0x5350424534ull, 8);
    sc(sys_event_port_create, {kOut, 1, 0});
    const uint32_t port = vm_checked_load32(kOut);
    sc(sys_event_port_connect_local, {port, ping});
    std::thread guest = answerer(ping, pong);
    uint64_t n = 0;
    for (auto _ : state) {
        sc(sys_event_port_send, {port, 0, 0, n});
        n = receive_data(pong, nullptr) + 1;
        benchmark::DoNotOptimize(n);
    }
    sys_event_queue_push_by_id(ping, 0, 0, 0, kStop);
    guest.join();
}
BENCHMARK(BM_Lv2PortSendAndReceive)->UseRealTime();

ppu_context syscall_ctx(uint32_t num, uint32_t tid, uint32_t out)
{
    ppu_context ctx{};
    ctx.gpr[11] = num;
    ctx.gpr[3] = tid;
    ctx.gpr[4] = 0x100;
    ctx.gpr[5] = num == 181 ? 0x1122334455667788ull : out;
    ctx.gpr[6] = 8;
    ctx.lr = 0x00012344;
    ctx.tid = 1;
    return ctx;
}

void BM_SpuLocalStoreWriteAndRead(benchmark::State& state)
{
    bench_env env;
    uint32_t g = 0, tid = 0;
    make_group(&g, &tid);
    ppu_context write = syscall_ctx(181, tid, 0), read = syscall_ctx(182, tid, kOut);
    for (auto _ : state) {
        ppu_context w = write, r = read;
        lv2_syscall(&w);
        lv2_syscall(&r);
        benchmark::DoNotOptimize(r.gpr[3]);
    }
    sc(sys_spu_thread_group_destroy_handler, {g});
}
BENCHMARK(BM_SpuLocalStoreWriteAndRead);

void BM_TwoEmptySyscalls(benchmark::State& state)
{
    bench_env env;
    g_lv2_syscalls[kEmptyNum] = empty_handler;
    ppu_context write = syscall_ctx(kEmptyNum, 0x2000, 0), read = syscall_ctx(kEmptyNum, 0x2000, kOut);
    for (auto _ : state) {
        ppu_context w = write, r = read;
        lv2_syscall(&w);
        lv2_syscall(&r);
        benchmark::DoNotOptimize(r.gpr[3]);
    }
    lv2_register_all_syscalls(g_lv2_syscalls);
}
BENCHMARK(BM_TwoEmptySyscalls);

} // namespace
