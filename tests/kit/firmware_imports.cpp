#include "tests/kit/firmware_imports.h"

#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_hle_table.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <cstring>

namespace {
constexpr uint32_t kSp = 0x0FE80000;
} // namespace

void FirmwareImportsTest::SetUp()
{
    GuestMemoryTest::SetUp();
    ppu_hle_set_title_table(ppu_hle_generated_table);
    ppu_hle_init();
    ps3_register_peripheral_imports();
}

void FirmwareImportsTest::call(const char* import, ppu_context* ctx)
{
    // Replaces whatever r1 the caller's context held.
    ctx->gpr[1] = kSp;
    log_capture_run(LOG_CAPTURE_ERR, [&] { ps3_hle_call(ps3_compute_nid(import), ctx); });
}

uint64_t FirmwareImportsTest::call_r3(const char* import, std::initializer_list<uint64_t> args)
{
    // Arguments fill registers from r3 up: {5, 6} puts 5 in r3 and 6 in r4.
    PpuContextBuilder b;
    int n = 3;
    for (uint64_t a : args)
        b.r(n++, a);
    ppu_context ctx = b.build();
    call(import, &ctx);
    return ctx.gpr[3];
}

void FirmwareImportsTest::poke_be64(uint32_t ea, uint64_t v)
{
    v = __builtin_bswap64(v);
    std::memcpy(vm_base + ea, &v, 8);
}

void kit_check_adapter_cases(std::initializer_list<hle_adapter_case> cases)
{
    // The fixture's call is protected, so this local type makes it reachable from a free function.
    struct caller : FirmwareImportsTest {
        using FirmwareImportsTest::call;
    };
    for (const hle_adapter_case& c : cases) {
        SCOPED_TRACE(c.import);
        PpuContextBuilder b;
        for (auto [n, v] : c.gpr)
            b.r(n, v);
        for (auto [n, v] : c.fpr)
            b.f(n, v);
        ppu_context ctx = b.build();
        c.rec->answer = c.answer;
        // Compared as a difference, because the record may already count calls from earlier cases.
        const uint32_t calls_before = c.rec->calls;
        caller::call(c.import, &ctx);
        const hle_pending_args last = hle_pending_last(c.rec);
        ASSERT_EQ(last.calls, calls_before + 1);
        EXPECT_STREQ(last.fn, c.fn);
        for (size_t i = 0; i < c.ints.size(); ++i)
            EXPECT_EQ(last.i[i], c.ints[i]) << "integer argument " << i;
        for (size_t i = 0; i < c.floats.size(); ++i)
            EXPECT_EQ(last.f[i], c.floats[i]) << "float argument " << i << " (single precision)";
        EXPECT_EQ(ctx.gpr[3], c.r3);
        c.rec->answer = 0;
    }
}
