// The clock library against the host's own calendar and clock: a date turned
// into a tick and back (cellRtcGetTick + cellRtcSetTick on guest records) beside
// timegm + gmtime_r, and cellRtcGetCurrentTick through the import dispatcher
// beside clock_gettime plus the byte-swapped 8-byte store of its result.
#include "runtime/ppu/ppu_hle.h"
#include "runtime/sysutil/cell_rtc.h"
#include "runtime/vm/vm.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>

namespace {

constexpr uint32_t kRecord = 0x00B00000, kTick = 0x00B00040, kSp = 0x0FE80000;

bool guest_ready()
{
    if (!vm_base && !alloc_guest_vm())
        return false;
    // The 0x100 bytes cover the input record, the second record at +0x20 and the tick at +0x40, so
    // nothing left there by an earlier run reaches this one.
    std::memset(vm_base + kRecord, 0, 0x100);
    return true;
}

// Writes the high byte first because guest memory is big-endian: 2026 is 0x07EA and lands as the
// bytes 07 EA.
void put16(uint32_t ea, uint16_t v)
{
    vm_base[ea] = static_cast<uint8_t>(v >> 8);
    vm_base[ea + 1] = static_cast<uint8_t>(v);
}

void BM_RtcGetTickSetTick(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    const uint16_t date[6] = {2026, 12, 28, 4, 30, 15};
    for (int i = 0; i < 6; ++i)
        put16(kRecord + 2 * i, date[i]);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cellRtcGetTick(kRecord, kTick, 0, 0, 0, 0, 0, 0));
        // The date goes back into a second record 0x20 bytes further on, so the input is not
        // overwritten and every pass converts the same date.
        benchmark::DoNotOptimize(cellRtcSetTick(kRecord + 0x20, kTick, 0, 0, 0, 0, 0, 0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RtcGetTickSetTick);

void BM_TimegmGmtimeBaseline(benchmark::State& state)
{
    struct tm date {};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 give December 2026, the same
    // moment as the guest record.
    date.tm_year = 2026 - 1900;
    date.tm_mon = 11;
    date.tm_mday = 28;
    date.tm_hour = 4;
    date.tm_min = 30;
    date.tm_sec = 15;
    for (auto _ : state) {
        // timegm may normalise the struct it is given, so each pass works on a fresh copy;
        // DoNotOptimize then keeps the compiler from folding the constant date.
        struct tm in = date, out;
        benchmark::DoNotOptimize(in);
        const time_t t = timegm(&in);
        benchmark::DoNotOptimize(gmtime_r(&t, &out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TimegmGmtimeBaseline);

void BM_RtcGetCurrentTickThroughTheDispatcher(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    ps3_hle_register(ps3_nid("cellRtcGetCurrentTick"), "cellRtcGetCurrentTick", cellRtcGetCurrentTick);
    ppu_context ctx{};
    ctx.gpr[1] = kSp;
    ctx.gpr[2] = 0x00ABC000;
    ctx.lr = 0x00012344;
    ctx.tid = 1;
    const uint32_t nid = ps3_nid("cellRtcGetCurrentTick");
    for (auto _ : state) {
        // Register 3 carries the first argument in and the result out, so the tick's address has
        // to be loaded again before every call.
        ctx.gpr[3] = kTick;
        ps3_hle_call(nid, &ctx);
        benchmark::DoNotOptimize(ctx.gpr[3]);
    }
}
BENCHMARK(BM_RtcGetCurrentTickThroughTheDispatcher);

void BM_ClockGettimeSwappedStoreBaseline(benchmark::State& state)
{
    if (!guest_ready())
        return state.SkipWithError("no guest memory");
    for (auto _ : state) {
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        // Whole microseconds: 2 s and 500000000 ns give 2500000. The epoch offset is added before
        // the swap, since a sum on swapped bytes would be meaningless.
        const uint64_t us = static_cast<uint64_t>(ts.tv_sec) * 1000000 + static_cast<uint64_t>(ts.tv_nsec) / 1000;
        const uint64_t be = __builtin_bswap64(us + kRtcUnixEpochTick);
        std::memcpy(vm_base + kTick, &be, 8);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClockGettimeSwappedStoreBaseline);

} // namespace
