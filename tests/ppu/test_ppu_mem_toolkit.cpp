// The memory toolkit: allocation tags, the allocation probe, tagged debug words
// and the guest-pointer trap (in a child, since it reserves the low 4 GiB and a
// trapped access ends the process).
#include "runtime/ppu/diag/ppu_mem_toolkit.h"
#include "runtime/ppu/ppu_registry.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

// An empty body is enough: the probe test needs just a registered function start at 0x00020000 for
// stack words to be measured against.
void fn_code(ppu_context*)
{
}

class PpuMemToolkit : public GuestMemoryTest {};

TEST_F(PpuMemToolkit, AllocationTagsNameTheNewestAllocationHoldingAnAddress)
{
    // With the switch off the call answers 1 but uses up no number: the first allocation recorded
    // below still gets id 1.
    EXPECT_EQ(vesk_record_alloc(0x100, 0x100, 0x10444), 1u) << "switch off";
    EXPECT_EQ(log_capture_run(LOG_CAPTURE_ERR, [] { vesk_lookup_alloc(0x150); }).err, "");

    EnvGuard env{{"PS3_ALLOCTAG", "1"}};
    EXPECT_EQ(vesk_record_alloc(0, 0x10, 0x10444), 0u) << "address 0 is ignored";
    EXPECT_EQ(vesk_record_alloc(0x10000100, 0x100, 0x10444), 1u);
    // The two ranges overlap from 0x10000180 to 0x100001FF, so an address in there has two
    // possible answers, while 0x10000120 lies in the first alone, at offset 0x20.
    EXPECT_EQ(vesk_record_alloc(0x10000180, 0x100, 0x10888), 2u);
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [] {
        vesk_lookup_alloc(0x10000190);   // in both: the newer wins
        vesk_lookup_alloc(0x10000120);
        vesk_lookup_alloc(0x10000280);   // one past the second
        vesk_lookup_alloc(0x10000190);
        vesk_lookup_alloc(0x10000190);   // the fifth lookup prints nothing
    }).err;
    // The whole text is compared, so the missing fifth line is checked too. The lookup that finds
    // nothing counts towards the four printed ones.
    EXPECT_EQ(err,
              "[alloc-tag] garbage obj 0x10000190 is in alloc 0x10000180 size=256 off=0x10 allocLR=0x00010888 id=2\n"
              "[alloc-tag] garbage obj 0x10000120 is in alloc 0x10000100 size=256 off=0x20 allocLR=0x00010444 id=1\n"
              "[alloc-tag] garbage obj 0x10000280 is in NO live alloc -> use-after-free or pool/untracked\n"
              "[alloc-tag] garbage obj 0x10000190 is in alloc 0x10000180 size=256 off=0x10 allocLR=0x00010888 id=2\n");
}

TEST_F(PpuMemToolkit, AllocationProbeReportsAbsurdSizesWithTheCodeAddressesOnTheStack)
{
    ppu_register_function(0x00020000, fn_code);
    constexpr uint32_t kSp = 0x0FE80000;
    // Stack words are planted above kSp in guest byte order. 0x00020040 lies 0x40 past the
    // registered start, which gives func_00020000+0x40 in the report.
    poke_be32(kSp + 4, 0x00020040);
    poke_be32(kSp + 8, 0x00020040);   // a repeat is skipped
    poke_be32(kSp + 12, 0x00022000);  // 8 KiB past the start: not code of it
    ppu_context ctx = PpuContextBuilder().lr(0x10444).build();
    EXPECT_EQ(log_capture_run(LOG_CAPTURE_ERR, [&] { ppu_alloc_probe(&ctx, 0x40000000, 0x100, kSp); }).err, "")
        << "switch off";
    EnvGuard env{{"ALLOCPROBE", "1"}};
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // One below 0x40000000 must stay silent. A report here would add a stack line and break
        // the count of 6 further down.
        EXPECT_EQ(ppu_alloc_probe(&ctx, 0x3FFFFFFF, 0x100, kSp), 0u);
        // Seven absurd sizes against six expected reports: the seventh call has to answer 0 and
        // print nothing.
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(ppu_alloc_probe(&ctx, 0x80000000, 0x100, kSp), 0u);
        for (int i = 0; i < 17; ++i)
            ppu_dbg4("tag", 1, 2, 3, 4);
    }).err;
    EXPECT_EQ(kit_count_of(err, "\n[ALLOCPROBE] size=0x80000000 (-2147483648) obj=0x00000100 sp=0x0FE80000 "
                                "lr=0x00010444 bswap(size)=0x00000080\n"),
              6u)
        << err;
    // The line break right after the first pointer proves that neither the repeat nor 0x00022000
    // was listed.
    EXPECT_EQ(kit_count_of(err, "      GSTACK-codeptrs: 00020040(func_00020000+0x40)\n      HOST-chain: +"), 6u);
    EXPECT_EQ(kit_count_of(err, "[DBG:tag] a=0x00000001 b=0x00000002 c=0x00000003 d=0x00000004\n"), 16u);
}

TEST(PpuGuestPtrTrap, AGuestAddressUsedAsAHostPointerIsReportedBeforeTheCrash)
{
    log_capture_child child = log_capture_run_child([] {
        // The trap must be armed before the read below, or the child would die without the report.
        ps3_install_guest_ptr_trap();
        // The volatile access keeps the compiler from dropping a read of an address that no object
        // owns.
        volatile const uint32_t* p = reinterpret_cast<volatile const uint32_t*>(uintptr_t{0x20345678});
        return static_cast<int>(*p);
    });
    // The report does not swallow the fault: the child still has to end by SIGSEGV.
    EXPECT_EQ(child.signal, SIGSEGV) << child.text.err;
    EXPECT_NE(child.text.err.find("[ps3] guest-pointer trap armed ("), std::string::npos) << child.text.err;
    EXPECT_NE(child.text.err.find("\n[ps3] UNTRANSLATED GUEST POINTER: read of guest 0x20345678 as a host address\n"
                                  "      (an HLE function dereferenced a pointer parameter without vm_base)\n"
                                  "      guest caller: "),
              std::string::npos)
        << child.text.err;

    log_capture_child off = log_capture_run_child([] {
        // The variable is set inside the child, before the install call that has to heed it. Empty
        // error text then shows that even the "armed" line is left out.
        EnvGuard env{{"PS3_NO_GUEST_PTR_TRAP", "1"}};
        ps3_install_guest_ptr_trap();
        return 0;
    });
    EXPECT_EQ(off.exit_code, 0);
    EXPECT_EQ(off.text.err, "");
}

} // namespace
