// SPURS instances, attributes and port bindings: the answers at their edges.
#include "runtime/spurs/spurs_instance.h"

#include "runtime/lv2/kernel/lv2_event_queue.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Drives the SPURS calls with fixed guest addresses and compares their return codes with the bytes
// they leave in guest memory. An attribute is filled first and then handed to initialisation,
// while the port and workload calls need an instance that is already initialised. Ports travel
// through one byte at k_port, which is an input or an output depending on the call. Instance slots
// and port bindings carry over from one call to the next within a test, so the order of the steps
// matters.
constexpr uint32_t k_attr = 0x10000;
constexpr uint32_t k_spurs = 0x20000;   // instances 0x1000 apart... 8192 apart for the SPURS2 form
constexpr uint32_t k_port = 0x30000;

// Copies the word without swapping bytes, because the attribute's words are kept in host order;
// peek_be32 serves the big-endian ones.
uint32_t host_word(uint32_t ea)
{
    uint32_t v;
    std::memcpy(&v, vm_base + ea, 4);
    return v;
}

class SpursInstance : public GuestMemoryTest {};

TEST_F(SpursInstance, TheAttributeKeepsItsCountAndInitialisationChecksIt)
{
    struct row {
        uint32_t asked, stored, init_rc;
    };
    // Two limits differ here: the attribute stores up to 8 and turns 0 or 9 into 1, while
    // initialisation accepts no more than 6. So 7 is stored as 7 and refused only later.
    const row rows[] = {{0, 1, 0}, {1, 1, 0}, {6, 6, 0}, {7, 7, SPURS_EINVAL}, {8, 8, SPURS_EINVAL}, {9, 1, 0}};
    uint32_t at = k_spurs;
    for (const row& r : rows) {
        SCOPED_TRACE(r.asked);
        log_capture_run(LOG_CAPTURE_ERR, [&] {
            ASSERT_EQ(cellSpursAttributeInitialize(k_attr, r.asked, 100, 0, 0, 0, 0, 0), 0u);
            EXPECT_EQ(host_word(k_attr), r.stored);
            EXPECT_EQ(host_word(k_attr + 4 + 28), 100u);
            EXPECT_EQ(cellSpursInitializeWithAttribute(at, k_attr, 0, 0, 0, 0, 0, 0), r.init_rc);
            // A refused row leaves no instance to finalise.
            if (r.init_rc == 0) {
                EXPECT_EQ(cellSpursFinalize(at, 0, 0, 0, 0, 0, 0, 0), 0u);
            }
        });
        at += 0x2000;
    }
}

TEST_F(SpursInstance, ANamePrefixIsCutTo15Characters)
{
    log_capture_run(LOG_CAPTURE_ERR, [&] { ASSERT_EQ(cellSpursAttributeInitialize(k_attr, 2, 1, 0, 0, 0, 0, 0), 0u); });
    // 21 bytes are the 20 letters and their terminator; the call below is told 20.
    poke_bytes(0x40000, "abcdefghijklmnopqrst", 21);
    ASSERT_EQ(cellSpursAttributeSetNamePrefix(k_attr, 0x40000, 20, 0, 0, 0, 0, 0), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(vm_base + k_attr + 0x24)), "abcdefghijklmno");
    // The prefix field runs from 0x24 to 0x34, 16 bytes, so 15 characters and a terminator fill
    // it. The length kept is the cut one, not 20.
    EXPECT_EQ(host_word(k_attr + 0x34), 15u);
    const std::string err =
        log_capture_run(LOG_CAPTURE_ERR, [&] { ASSERT_EQ(cellSpursInitializeWithAttribute(k_spurs, k_attr, 0, 0, 0, 0, 0, 0), 0u); }).err;
    EXPECT_NE(err.find("[cellSpurs] Initialize \"abcdefghijklmno\" ea=0x00020000 nSpus=2"), std::string::npos) << err;
    EXPECT_EQ(vm_base[k_spurs + 0x76], 2);
    EXPECT_EQ(vm_base[k_spurs + 0x77], 0xFF);
    EXPECT_EQ(peek_be32(k_spurs + 0x6C), 0xFFFFFFFFu);
}

TEST_F(SpursInstance, InitialisationRefusesWhatItCannotHold)
{
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (uint32_t i = 0; i < 4; ++i)
            ASSERT_EQ(cellSpursInitialize(k_spurs + 0x1000 * i, 1, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(cellSpursInitialize(k_spurs + 0x4000, 1, 0, 0, 0, 0, 0, 0), SPURS_ENOMEM);
        // All four slots are taken at this point, yet a live address answers EBUSY, not ENOMEM:
        // the duplicate is noticed before the lack of room.
        EXPECT_EQ(cellSpursInitialize(k_spurs, 1, 0, 0, 0, 0, 0, 0), SPURS_EBUSY);
        EXPECT_EQ(cellSpursInitialize(0, 1, 0, 0, 0, 0, 0, 0), SPURS_ENULL);
        EXPECT_EQ(cellSpursFinalize(k_spurs + 0x8000, 0, 0, 0, 0, 0, 0, 0), SPURS_EPERM);
        ASSERT_EQ(cellSpursFinalize(k_spurs, 0, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(cellSpursInitialize(k_spurs + 0x4000, 1, 0, 0, 0, 0, 0, 0), 0u);   // the freed slot
        // An object that would leave guest memory is not zeroed: every form answers so.
        EXPECT_EQ(cellSpursInitialize(0xFFFFF800u, 1, 0, 0, 0, 0, 0, 0), SPURS_EINVAL);
        EXPECT_EQ(cellSpursInitializeWithAttribute2(0xFFFFF000u, k_attr, 0, 0, 0, 0, 0, 0), SPURS_EINVAL);
        // A multiple of 64 is not aligned enough for this form. The slots are full again here, so
        // the address is judged before the room.
        EXPECT_EQ(cellSpursInitializeWithAttribute2(k_spurs + 0x40, k_attr, 0, 0, 0, 0, 0, 0), SPURS_EALIGN);
    });
}

TEST_F(SpursInstance, PortsBindAndFinalizeUnbindsAndCancels)
{
    log_capture_run(LOG_CAPTURE_ERR, [&] {
        ASSERT_EQ(cellSpursInitialize(k_spurs, 1, 0, 0, 0, 0, 0, 0), 0u);
        const uint32_t q = sys_event_queue_create_direct(0x77, 8);
        // An id of 0 would look the same as spurs_port_queue's answer for an unbound port.
        ASSERT_NE(q, 0u);
        // Dynamic ports from 16 upward, then 0..15, then none.
        for (uint32_t i = 0; i < 48; ++i)
            ASSERT_EQ(cellSpursAttachLv2EventQueue(k_spurs, q, k_port, 1, 0, 0, 0, 0), 0u);
        // 48 binds starting at 16 end at 16 + 47 = 63.
        EXPECT_EQ(vm_base[k_port], 63);
        ASSERT_EQ(cellSpursAttachLv2EventQueue(k_spurs, q, k_port, 1, 0, 0, 0, 0), 0u);
        EXPECT_EQ(vm_base[k_port], 0);
        for (uint32_t i = 1; i < 16; ++i)
            ASSERT_EQ(cellSpursAttachLv2EventQueue(k_spurs, q, k_port, 1, 0, 0, 0, 0), 0u);
        // 48 + 1 + 15 binds have used all 64 ports.
        EXPECT_EQ(cellSpursAttachLv2EventQueue(k_spurs, q, k_port, 1, 0, 0, 0, 0), SPURS_EBUSY);
        // With a fourth argument of 0 the port is read from this byte instead of being chosen; 63
        // is the highest valid one.
        vm_base[k_port] = 64;
        EXPECT_EQ(cellSpursAttachLv2EventQueue(k_spurs, q, k_port, 0, 0, 0, 0, 0), SPURS_EINVAL);
        vm_base[k_port] = 5;
        EXPECT_EQ(cellSpursAttachLv2EventQueue(k_spurs, q, k_port, 0, 0, 0, 0, 0), SPURS_EBUSY);
        spurs_attached_queue list[SPURS_ATTACHED_QUEUES];
        EXPECT_EQ(spurs_attached_queues(list), 1u);   // one queue on 64 ports is listed once
        EXPECT_EQ(spurs_port_queue(5), q);
        // Taking the flag clears it, so the second call finds nothing.
        EXPECT_TRUE(spurs_take_job_sent_user_event());
        EXPECT_FALSE(spurs_take_job_sent_user_event());
        EXPECT_EQ(spurs_port_queue(64), 0u);
        EXPECT_EQ(cellSpursDetachLv2EventQueue(k_spurs, 5, 0, 0, 0, 0, 0, 0), 0u);
        EXPECT_EQ(spurs_port_queue(5), 0u);
        ASSERT_EQ(cellSpursFinalize(k_spurs, 0, 0, 0, 0, 0, 0, 0), 0u);
        // Port 6 was never detached by hand, so finalising must have unbound it.
        EXPECT_EQ(spurs_port_queue(6), 0u);
        EXPECT_EQ(spurs_attached_queues(list), 0u);
        EXPECT_EQ(sys_event_queue_push_by_id(q, 0, 1, 2, 3), 0);   // cancelled, not destroyed
    });
}

TEST_F(SpursInstance, WorkloadCallsCheckTheirArguments)
{
    log_capture_run(LOG_CAPTURE_ERR, [&] { ASSERT_EQ(cellSpursInitialize(k_spurs, 1, 0, 0, 0, 0, 0, 0), 0u); });
    EXPECT_EQ(cellSpursSetMaxContention(0, 0, 1, 0, 0, 0, 0, 0), SPURS_ENULL);
    EXPECT_EQ(cellSpursSetMaxContention(k_spurs, 32, 1, 0, 0, 0, 0, 0), SPURS_EINVAL);
    EXPECT_EQ(cellSpursSetMaxContention(k_spurs, 3, 1, 0, 0, 0, 0, 0), SPURS_ESRCH);   // no workload 3
    EXPECT_EQ(cellSpursSetMaxContention(k_spurs + 0x1000, 3, 1, 0, 0, 0, 0, 0), SPURS_EPERM);
    // Workload 3 does not exist here either, but the null pointer is reported first.
    EXPECT_EQ(cellSpursSetPriorities(k_spurs, 3, 0, 0, 0, 0, 0, 0), SPURS_ENULL);
    uint32_t n = 0;
    EXPECT_EQ(cellSpursGetNumSpuThread(k_spurs, 0x50000, 0, 0, 0, 0, 0, 0), 0u);
    n = peek_be32(0x50000);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(cellSpursAttributeEnableSystemWorkload(k_attr + 4, 0x60000, 0, 0, 0, 0, 0, 0), SPURS_EALIGN);
}

} // namespace
