// Fuzz target of the RSX method decoder on its own, without the walker: the
// input is a list of six-byte records, a method (little-endian u16, its two low
// bits kept) and its data word (little-endian u32), decoded one by one into a
// fresh state with a recording back end installed. Oracles: the sanitizers;
// each method answers 0 or -1, and -1 when either low bit is set; the decoder
// never calls the back end's init, shutdown, begin_frame, end_frame or present;
// nothing past the state record changes; the same input decoded again gives the
// same state and the same back-end calls with the same arguments.
#include "tests/fuzz/fuzz_rsx_decoder.h"

#include "runtime/gcm/rsx_state.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/recording_backend.h"
#include "tests/kit/runtime_reset.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

void (*g_fuzz_rsx_decoder_fail)(const char* what) = nullptr;

namespace {

constexpr size_t kRecord = 6;
constexpr size_t kMaxRecords = 4096;
constexpr size_t kGuard = 256;
constexpr uint8_t kGuardByte = 0x3B;

void check(bool ok, const char* what)
{
    if (ok)
        return;
    if (g_fuzz_rsx_decoder_fail) {
        g_fuzz_rsx_decoder_fail(what);
        return;
    }
    std::fprintf(stderr, "fuzz_rsx_decoder oracle failed: %s\n", what);
    std::abort();
}

struct guarded_state {
    rsx_state state;
    uint8_t guard[kGuard];
};

struct decoded {
    std::unique_ptr<guarded_state> s;
    std::vector<rsx_recorded_call> calls;
};

decoded decode(const uint8_t* d, size_t records)
{
    runtime_reset_for_tests();
    decoded r{std::make_unique<guarded_state>(), {}};
    std::memset(r.s->guard, kGuardByte, kGuard);
    recording_backend rec;
    recording_backend_init(&rec);
    rsx_set_backend(&rec.table);
    rsx_state_init(&r.s->state);
    for (size_t i = 0; i < records; ++i) {
        const uint8_t* p = d + kRecord * i;
        const uint32_t method = static_cast<uint32_t>(p[0] | p[1] << 8) & 0x1FFF;
        const uint32_t data = static_cast<uint32_t>(p[2]) | static_cast<uint32_t>(p[3]) << 8 |
                              static_cast<uint32_t>(p[4]) << 16 | static_cast<uint32_t>(p[5]) << 24;
        const int rc = rsx_process_method(&r.s->state, method, data);
        check(rc == 0 || rc == -1, "an answer other than 0 and -1");
        check((method & 3) == 0 || rc == -1, "a method with a low bit set was kept");
    }
    rsx_set_backend(nullptr);
    for (size_t i = 0; i < kGuard; ++i)
        if (r.s->guard[i] != kGuardByte) {
            check(false, "a byte past the state record changed");
            break;
        }
    r.calls = rec.calls;
    for (const rsx_recorded_call& c : r.calls)
        check(c.slot > RSX_SLOT_PRESENT && c.slot < RSX_SLOT_COUNT, "the decoder called a frame operation");
    return r;
}

bool same_calls(const std::vector<rsx_recorded_call>& a, const std::vector<rsx_recorded_call>& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].slot != b[i].slot || std::memcmp(a[i].args, b[i].args, sizeof a[i].args) != 0 ||
            std::memcmp(&a[i].depth, &b[i].depth, sizeof a[i].depth) != 0 ||
            std::memcmp(&a[i].texture, &b[i].texture, sizeof a[i].texture) != 0 || !a[i].state != !b[i].state ||
            (a[i].state && std::memcmp(a[i].state.get(), b[i].state.get(), sizeof(rsx_state)) != 0))
            return false;
    }
    return true;
}

} // namespace

int fuzz_rsx_decoder_one(const uint8_t* data, size_t size)
{
    if (!kit_guest_memory_ensure())
        return 0;
    const size_t records = std::min(size / kRecord, kMaxRecords);
    const decoded a = decode(data, records);
    const decoded b = decode(data, records);
    check(std::memcmp(&a.s->state, &b.s->state, sizeof(rsx_state)) == 0, "the same input gave another state");
    check(same_calls(a.calls, b.calls), "the same input gave other back-end calls");
    runtime_reset_for_tests();
    return 0;
}
