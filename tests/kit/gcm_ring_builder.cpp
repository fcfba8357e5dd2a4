/*
 * Writes command words into guest memory through the IO map and runs the FIFO walker over them.
 * The builder stores each word at put and steps on by 4; the walker's side sees them once put is
 * published, which drain does before processing. Both ways of starting over reset the runtime and
 * the builder, then set up the ring.
 */
#include "tests/kit/gcm_ring_builder.h"

#include "runtime/gcm/gcm_context.h"
#include "runtime/gcm/gcm_fifo.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/lv2/sysprx/sysprx_gcm.h"
#include "runtime/vm/vm_guest_words.h"
#include "tests/kit/runtime_reset.h"

void gcm_ring_poke(uint32_t io, uint32_t w)
{
    const uint32_t ea = cellGcmResolveIO(io);
    if (ea == 0)
        return;
    if (uint8_t* p = vm_span(ea, 4))
        vm_put_be32(p, w);
}

uint32_t gcm_ring_peek(uint32_t io)
{
    const uint32_t ea = cellGcmResolveIO(io);
    return ea != 0 ? vm_checked_load32(ea) : 0;
}

void gcm_ring_builder::word(uint32_t w)
{
    gcm_ring_poke(put, w);
    put += 4;
}

void gcm_ring_builder::method(uint32_t m, std::initializer_list<uint32_t> data, uint32_t subchannel)
{
    // Two data words for method 0x100 on subchannel 0 give the header 0x00080100, and put moves 12
    // bytes in total. The count field has 11 bits, so data must stay within 2047 words.
    word(gcm_ring_header(m, static_cast<uint32_t>(data.size()), subchannel));
    for (uint32_t d : data)
        word(d);
}

void gcm_ring_builder::method_ni(uint32_t m, std::initializer_list<uint32_t> data, uint32_t subchannel)
{
    word(gcm_ring_header(m, static_cast<uint32_t>(data.size()), subchannel, true));
    for (uint32_t d : data)
        word(d);
}

void gcm_ring_builder::nops(uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        word(0);
}

void gcm_ring_builder::publish_put() const
{
    vm_rt_checked32(gcm_area_ea(GCM_CONTROL_PUT), put);
}

void GcmRingTest::SetUp()
{
    GuestMemoryTest::SetUp();
    fresh();
}

void GcmRingTest::fresh()
{
    runtime_reset_for_tests();
    cellGcm_syscall_bringup(0);
    cellGcm_syscall_iomap(RING_EA, 0, RING_SIZE);
    ring = gcm_ring_builder{};
}

uint32_t GcmRingTest::setup_default_context(uint32_t ctx_out, uint32_t ring_bytes)
{
    runtime_reset_for_tests();
    ring = gcm_ring_builder{};
    return cellGcmSetupContext(ctx_out, ring_bytes, RING_SIZE, RING_EA, gcm_guest_alloc, gcm_guest_write32);
}

void GcmRingTest::drain()
{
    ring.publish_put();
    cellGcm_rsx_process_fifo();
}

void GcmRingTest::start_at(uint32_t io, uint32_t word0)
{
    gcm_ring_poke(0, 0x20000000u | io);
    // Put equals the jump's target, so the drain has no words to run beyond the jump.
    ring.seek(io);
    drain();
    // Word 0 held the jump, so it can be replaced only after the drain.
    gcm_ring_poke(0, word0);
}

uint32_t GcmRingTest::control_get()
{
    return gcm_control_get();
}

uint32_t GcmRingTest::control_put()
{
    return gcm_control_put();
}
