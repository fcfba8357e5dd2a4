// The entry run: the primary context handed to the title's entry, the
// argument block below the stack top, the primary TLS image and the refusals.
// ppu_run installs the process's console buffers, so every run happens in a
// child; the entry function copies what it sees into memory shared with the
// test process.
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_loader.h"
#include "runtime/ppu/ppu_registry.h"
#include "runtime/ppu/ppu_resv.h"
#include "runtime/ppu/ppu_run.h"
#include "runtime/ppu/ppu_thread.h"
#include "runtime/vm/vm.h"
#include "tests/kit/elf_builder.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// The one loaded segment starts here: the OPD at +0, the code address at +0x100, the TLS template
// at +0x200 and the process parameters at +0x300, all inside the 0x400 bytes entry_elf builds.
constexpr uint32_t kImage = 0x00020000;
constexpr uint32_t kEntryOpd = kImage;
constexpr uint32_t kEntryCode = kImage + 0x100;
constexpr uint32_t kEntryToc = 0x00028000;
constexpr uint32_t kTlsTemplate = kImage + 0x200;
constexpr uint32_t kTop = VM_MAIN_STACK_TOP;
constexpr const char* kDefaultBoot = "/dev_bdvd/PS3_GAME/USRDIR/EBOOT.BIN";

// What the child saw; lives in memory shared with the test process.
struct run_report {
    // Result of ppu_run. run() presets 99, so a child that ends before the call returns cannot
    // pass for a success or for a refusal of -1.
    int rc;
    // A count rather than a flag, so that an entry run twice also fails the test.
    int entry_runs;
    int tail_runs;
    ppu_context ctx;
    bool main_ctx_is_entry_ctx;
    bool active_ctx_is_entry_ctx;
    bool trampoline_published;
    bool resv_registered;
    int32_t resv_store_active;
    uint32_t main_priority;
    uint32_t main_stack_addr;
    uint32_t main_stack_size;
    // An input to the child, not a result: run() stores the stack top rounded down to 32 bytes,
    // and entry_probe measures the block against it.
    uint32_t top;
    uint32_t block_len;              // bytes of [r1, top) copied
    uint8_t block[0x10000];
    uint8_t tls[0x80];               // the primary TLS image at 0x10F00000
};

// The same mapping as the fixture's report_, reachable from the plain functions that the runtime
// calls without a fixture pointer.
run_report* s_report = nullptr;

void entry_tail(ppu_context*)
{
    ++s_report->tail_runs;
}

// The title's entry: records its context and the guest memory it was given.
void entry_probe(ppu_context* ctx)
{
    run_report* r = s_report;
    ++r->entry_runs;
    // Copied by value at the moment of entry, so the test sees the registers as the entry received
    // them, whatever happens to the context later.
    r->ctx = *ctx;
    r->main_ctx_is_entry_ctx = g_ppu_main_ctx == ctx;
    r->active_ctx_is_entry_ctx = g_active_ctx == ctx;
    r->trampoline_published = g_ppu_thread_entry_trampoline == &ppu_thread_entry_trampoline;
    r->resv_registered = g_resv_ctx_n.load() >= 1 && g_resv_ctxs[0].load() == ctx;
    r->resv_store_active = g_resv_store_active.load();
    const uint32_t sp = static_cast<uint32_t>(ctx->gpr[1]);
    // A stack pointer at or above the top, or a block larger than the buffer, gives length 0, so
    // the copy below stays within r->block and the size check fails in the test.
    r->block_len = sp < r->top && r->top - sp <= sizeof r->block ? r->top - sp : 0;
    std::memcpy(r->block, vm_base + sp, r->block_len);
    std::memcpy(r->tls, vm_base + VM_THREAD_TLS_BASE, sizeof r->tls);
    // A tail branch out of the entry: ppu_run's drain must run it.
    g_trampoline_fn = entry_tail;
}

struct run_setup {
    // Only the pointers are held: strings passed through c_str() must outlive the call to run().
    std::vector<std::pair<const char*, const char*>> env;
    uint32_t stack_top = kTop;
    uint32_t vm_size = 0;
    bool with_tls = false;
    uint32_t registered_code = kEntryCode;
    std::vector<std::pair<uint32_t, uint32_t>> extra_load;   // (address, size) of further zero-filled PT_LOADs
};

// The entry OPD and the TLS template's file bytes in one PT_LOAD, the primary
// priority 1500 in the process parameters.
std::vector<uint8_t> entry_elf(const run_setup& setup)
{
    // Zeros stand at the code address, because execution goes to the host function registered for
    // it and no guest instruction is needed there.
    std::vector<uint8_t> bytes(0x400, 0);
    const std::vector<uint8_t> opd = elf_opd(kEntryCode, kEntryToc);
    std::copy(opd.begin(), opd.end(), bytes.begin());
    // The template bytes run from 0xA0 to 0xAF, so they differ from both the zero fill and the
    // 0xCC of stale memory.
    for (uint32_t i = 0; i < 0x10; ++i)
        bytes[kTlsTemplate - kImage + i] = static_cast<uint8_t>(0xA0 + i);
    ElfBuilder b;
    b.entry(kEntryOpd).load(kImage, bytes).proc_param(kImage + 0x300, 1500);
    // 0x10 bytes come from the file and 0x40 are in memory, so the last 0x30 bytes of the image
    // have to be zeroed.
    if (setup.with_tls)
        b.tls(kTlsTemplate, 0x10, 0x40);
    for (const auto& [ea, size] : setup.extra_load)
        b.load(ea, {}, size);
    return b.build();
}

// Each run() forks off a fresh child with its own runtime state; only the report mapping, the
// captured log and the exit code come back, and the helpers below decode the report in the test
// process.
class PpuRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mapping must be MAP_SHARED: with a private one the child's writes would go to its
        // own copy and the test would read zeros.
        void* p = mmap(nullptr, sizeof(run_report), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        report_ = static_cast<run_report*>(p);
        std::memset(report_, 0, sizeof *report_);
        s_report = report_;
    }
    void TearDown() override
    {
        s_report = nullptr;
        munmap(report_, sizeof(run_report));
    }

    // Loads the entry ELF and runs it in a child; standard error in err_.
    void run(const run_setup& setup)
    {
        // A test may call run() several times, so the results and counters of the previous run are
        // cleared first.
        std::memset(report_, 0, sizeof *report_);
        report_->rc = 99;
        report_->top = setup.stack_top & ~31u;
        const std::vector<uint8_t> elf = entry_elf(setup);
        // The lambda's return value is the exit code: 10 for no guest memory, 11 for a failed
        // load, 0 otherwise. A refusal by ppu_run still exits with 0, since its answer travels in
        // rc.
        child_ = log_capture_run_child([&] {
            if (!kit_guest_memory_ensure())
                return 10;
            kit_guest_memory_clear();
            // The variables are unset first so that the environment of whoever starts the tests
            // cannot change a result; the case's own values are applied on top.
            EnvGuard env{{"PS3_ARGV", nullptr}, {"PS3_BOOT_PATH", nullptr}, {"PS3_SAMPLE", nullptr},
                         {"PPU_RESV_STORE", nullptr}};
            for (const auto& [name, value] : setup.env)
                env.set(name, value);
            // Stale bytes wherever the run writes, so that every byte it leaves alone shows.
            std::memset(vm_base + VM_MAIN_STACK_BASE, 0xCC, kTop - VM_MAIN_STACK_BASE);
            // Covers the block of the lowest accepted stack top, 0x10000 to 0x100E0, which lies
            // outside the main stack filled above.
            std::memset(vm_base + 0x10000, 0xCC, 0x100);
            std::memset(vm_base + VM_THREAD_TLS_BASE, 0xCC, 0x1000);
            if (ppu_load_elf_image(elf.data(), elf.size(), "t.elf") != kEntryOpd)
                return 11;
            ppu_vm_size = setup.vm_size;
            ppu_registry_reset_for_tests();   // an empty registry: only the probe below is registered
            ppu_register_function(setup.registered_code, entry_probe);
            s_report->rc = ppu_run(kEntryOpd, setup.stack_top);
            // Read here in the child, because its thread table is not visible to the test process.
            s_report->main_priority = static_cast<uint32_t>(g_ppu_threads[0].priority);
            s_report->main_stack_addr = g_ppu_threads[0].stack_addr;
            s_report->main_stack_size = g_ppu_threads[0].stack_size;
            return 0;
        });
        // A failed assertion in this helper leaves only run(), not the test that called it, so the
        // tests check rc themselves.
        ASSERT_TRUE(child_.exited) << child_.text.err;
        ASSERT_EQ(child_.exit_code, 0) << child_.text.err;
    }

    // The block as the test reads it: offsets from r1.
    uint64_t block_be64(uint32_t ea) const
    {
        // The address must lie in the copied range [r1, top), since the offset indexes the copy
        // directly.
        const uint32_t off = ea - static_cast<uint32_t>(report_->ctx.gpr[1]);
        // Guest memory is big-endian: the bytes 00 00 00 00 0F EF FF C0 give 0x0FEFFFC0.
        uint64_t v = 0;
        for (int i = 0; i < 8; ++i)
            v = (v << 8) | report_->block[off + i];
        return v;
    }
    std::string block_string(uint32_t ea) const
    {
        const uint32_t off = ea - static_cast<uint32_t>(report_->ctx.gpr[1]);
        return std::string(reinterpret_cast<const char*>(report_->block + off));
    }
    std::vector<std::string> argv_seen() const
    {
        std::vector<std::string> out;
        const ppu_context& c = report_->ctx;
        // Follows the guest's own view: r3 is the count, r4 the array, and each 8-byte slot holds
        // the address of one string.
        for (uint64_t i = 0; i < c.gpr[3]; ++i)
            out.push_back(block_string(static_cast<uint32_t>(block_be64(static_cast<uint32_t>(c.gpr[4] + 8 * i)))));
        return out;
    }

    run_report* report_ = nullptr;
    log_capture_child child_;
};

TEST_F(PpuRun, DefaultArgumentsMakeThe224ByteBlockAndTheRegisterSummary)
{
    run({});
    const run_report& r = *report_;
    ASSERT_EQ(r.rc, 0) << child_.text.err;
    EXPECT_EQ(r.entry_runs, 1);
    EXPECT_EQ(r.tail_runs, 1) << "the entry's pending continuation is drained";

    const ppu_context& c = r.ctx;
    // 0xE0 is the 0x80 frame, 0x20 for three pointers (24 bytes rounded up to 32) and 0x30 for the
    // 35-character path, 0xD0 in all, rounded up to a multiple of 32.
    EXPECT_EQ(c.gpr[1], kTop - 0xE0);
    EXPECT_EQ(c.gpr[2], kEntryToc);
    EXPECT_EQ(c.gpr[3], 1u);
    EXPECT_EQ(c.gpr[4], kTop - 0x60);
    EXPECT_EQ(c.gpr[5], kTop - 0x50);
    EXPECT_EQ(c.gpr[7], 1u);
    EXPECT_EQ(c.gpr[12], 0x100000u);
    // r8, r9, r10 and r13 are zero only because this ELF has no TLS template; the TLS test below
    // expects values in them.
    for (int i : {0, 6, 8, 9, 10, 11, 13, 14, 20, 31})
        EXPECT_EQ(c.gpr[i], 0u) << "r" << i;
    EXPECT_EQ(c.lr | c.ctr | c.cr | c.xer | c.cia | c.resv_addr, 0u);
    EXPECT_EQ(c.tid, 1u);

    // The block, byte for byte: frame, argv[0], the two NULLs, untouched gap,
    // the string, untouched rest.
    ASSERT_EQ(r.block_len, 0xE0u);
    // What is not overwritten below must still be stale: the 8 bytes at 0x98 and everything from
    // 0xC4, just after the string's terminator.
    std::vector<uint8_t> expect(0xE0, 0xCC);
    std::fill(expect.begin(), expect.begin() + 0x80, 0);
    const uint32_t str = kTop - 0x40;
    // The pointer is stored big-endian in 64 bits: the first four bytes are 0 and i = 4 shifts by
    // 24, giving 0x0F.
    for (int i = 0; i < 8; ++i)
        expect[0x80 + i] = static_cast<uint8_t>(uint64_t(str) >> (56 - 8 * i));
    std::fill(expect.begin() + 0x88, expect.begin() + 0x98, 0);
    std::memcpy(expect.data() + 0xA0, kDefaultBoot, std::strlen(kDefaultBoot) + 1);
    EXPECT_EQ(std::vector<uint8_t>(r.block, r.block + 0xE0), expect);

    EXPECT_NE(child_.text.err.find("[ppu] argv[0] @0x0FEFFFC0 = \"/dev_bdvd/PS3_GAME/USRDIR/EBOOT.BIN\"\n"
                                   "[ppu] argc=1 argv=0x0FEFFFA0\n"
                                   "[ppu] run: code 0x00020100, toc 0x00028000, sp 0x0FEFFF20\n"),
              std::string::npos)
        << child_.text.err;

    EXPECT_TRUE(r.main_ctx_is_entry_ctx);
    EXPECT_TRUE(r.active_ctx_is_entry_ctx);
    EXPECT_TRUE(r.trampoline_published);
    EXPECT_TRUE(r.resv_registered);
    EXPECT_EQ(r.resv_store_active, 0) << "decided from the unset PPU_RESV_STORE";
    EXPECT_EQ(r.main_priority, 1500u) << "the priority from the process parameters";
    EXPECT_EQ(r.main_stack_addr, VM_MAIN_STACK_BASE);
    EXPECT_EQ(r.main_stack_size, 0x100000u);
    EXPECT_EQ(child_.text.err.find("[samp]"), std::string::npos) << "no sampler without PS3_SAMPLE";
    EXPECT_TRUE(std::all_of(r.tls, r.tls + sizeof r.tls, [](uint8_t b) { return b == 0xCC; }))
        << "no TLS template, no TLS image";
}

TEST_F(PpuRun, ArgvSplitsAtSemicolonsAndStringsFollowTheSlotRule)
{
    std::string forty;
    std::vector<std::string> forty_expect = {kDefaultBoot};
    for (int i = 0; i < 40; ++i) {
        std::string item(1, 'p');
        item.append(std::to_string(i));
        if (i)
            forty.push_back(';');
        forty.append(item);
        // Of the 40 items only the first 30 are kept, which makes argc 31 with the boot path.
        if (i < 30)
            forty_expect.push_back(item);
    }
    // One argument is cut to 1023 characters.
    const std::string long_arg(1100, 'x');
    struct argv_case {
        const char* boot;
        const char* argv;
        std::vector<std::string> expect;
    };
    // A trailing semicolon adds no argument, but an empty item between two semicolons is kept. An
    // empty PS3_ARGV adds nothing, and an empty PS3_BOOT_PATH falls back to the default path.
    const argv_case cases[] = {
        {nullptr, "a;b;", {kDefaultBoot, "a", "b"}},
        {nullptr, "a;;b", {kDefaultBoot, "a", "", "b"}},
        {nullptr, "only", {kDefaultBoot, "only"}},
        {nullptr, "", {kDefaultBoot}},
        {nullptr, forty.c_str(), forty_expect},
        {nullptr, long_arg.c_str(), {kDefaultBoot, std::string(1023, 'x')}},
        {"/app_home/EBOOT.BIN", "-x;0123456789abcdef", {"/app_home/EBOOT.BIN", "-x", "0123456789abcdef"}},
        {"", nullptr, {kDefaultBoot}},
    };
    for (const argv_case& c : cases) {
        run_setup setup;
        // A null pointer leaves the variable unset, which is a different case from setting it to
        // an empty string.
        if (c.boot)
            setup.env.push_back({"PS3_BOOT_PATH", c.boot});
        if (c.argv)
            setup.env.push_back({"PS3_ARGV", c.argv});
        run(setup);
        const std::string what = std::string(c.argv ? c.argv : "-").substr(0, 40);
        ASSERT_EQ(report_->rc, 0) << what << child_.text.err;
        const ppu_context& ctx = report_->ctx;
        EXPECT_EQ(argv_seen(), c.expect) << what;

        const uint32_t sp = static_cast<uint32_t>(ctx.gpr[1]);
        const uint32_t argc = static_cast<uint32_t>(ctx.gpr[3]);
        const uint32_t argv = static_cast<uint32_t>(ctx.gpr[4]);
        EXPECT_EQ(sp % 32, 0u) << what;
        EXPECT_EQ(argv, sp + 0x80) << what;
        EXPECT_EQ(ctx.gpr[5], argv + 8 * argc + 8) << what;
        EXPECT_EQ(block_be64(argv + 8 * argc), 0u) << what << ": argv ends with NULL";
        EXPECT_EQ(block_be64(argv + 8 * argc + 8), 0u) << what << ": envp is empty";
        // Strings start above the pointers, in slots of (length & ~15) + 16, inside the block.
        uint32_t at = static_cast<uint32_t>(block_be64(argv));
        // The argc pointers and two NULLs are rounded up to 32 bytes. For "a;b;" argc is 3, so (24
        // + 40) & ~31 = 64 and the strings start at sp + 0xC0.
        EXPECT_EQ(at, sp + 0x80 + ((argc * 8 + 40) & ~31u)) << what;
        for (uint32_t i = 0; i < argc; ++i) {
            const uint32_t p = static_cast<uint32_t>(block_be64(argv + 8 * i));
            EXPECT_EQ(block_be64(argv + 8 * i) >> 32, 0u) << what;
            EXPECT_EQ(p, at) << what << " #" << i;
            // The slot always has room for the terminator: 1 character takes 16 bytes, but the 16
            // characters of "0123456789abcdef" take 32.
            at = ((p + static_cast<uint32_t>(c.expect[i].size())) & ~15u) + 16;
        }
        EXPECT_LE(at, kTop) << what;
        // One echo line per argument, then the argc line and the run line.
        EXPECT_EQ(std::count(child_.text.err.begin(), child_.text.err.end(), '\n') >= argc + 2, true) << what;
        char argc_line[32];
        // The space after the number keeps argc=3 from matching argc=31.
        std::snprintf(argc_line, sizeof argc_line, "[ppu] argc=%u ", argc);
        EXPECT_NE(child_.text.err.find(argc_line), std::string::npos) << what;
    }
}

TEST_F(PpuRun, TheArgumentEchoStopsAt79Characters)
{
    run_setup setup;
    const std::string arg(100, 'y');
    setup.env.push_back({"PS3_ARGV", arg.c_str()});
    run(setup);
    ASSERT_EQ(report_->rc, 0);
    const uint32_t p = static_cast<uint32_t>(block_be64(static_cast<uint32_t>(report_->ctx.gpr[4] + 8)));
    char line[160];
    // The closing quote directly after the 79th character proves the cut; a longer echo would not
    // match.
    std::snprintf(line, sizeof line, "[ppu] argv[1] @0x%08X = \"%s\"\n", p, std::string(79, 'y').c_str());
    EXPECT_NE(child_.text.err.find(line), std::string::npos) << child_.text.err;
}

TEST_F(PpuRun, ATlsTemplateGivesThePrimaryImageAndR13)
{
    run_setup setup;
    setup.with_tls = true;
    setup.env.push_back({"PS3_SAMPLE", "1"});
    setup.env.push_back({"PPU_RESV_STORE", ""});
    run(setup);
    const run_report& r = *report_;
    ASSERT_EQ(r.rc, 0) << child_.text.err;
    EXPECT_EQ(r.ctx.gpr[8], kTlsTemplate);
    EXPECT_EQ(r.ctx.gpr[9], 0x10u);
    EXPECT_EQ(r.ctx.gpr[10], 0x40u);
    // The thread pointer lies 0x7000 above the start of the image at 0x10F00000.
    EXPECT_EQ(r.ctx.gpr[13], 0x10F07000u);
    for (uint32_t i = 0; i < 0x10; ++i)
        EXPECT_EQ(r.tls[i], 0xA0 + i) << i;
    // These bytes held 0xCC before the run, so zeros here show that the part without file bytes
    // was cleared.
    for (uint32_t i = 0x10; i < 0x40; ++i)
        EXPECT_EQ(r.tls[i], 0) << i;
    EXPECT_EQ(r.tls[0x40], 0xCC) << "nothing beyond memsz";
    EXPECT_NE(child_.text.err.find("[ppu] TLS image 0x10F00000 (r13/TP=0x10F07000)\n"), std::string::npos);
    const std::string& err = child_.text.err;
    const size_t started = err.find("[samp] sampling every 1 ms\n");
    EXPECT_NE(started, std::string::npos) << err;
    EXPECT_EQ(err.find("[samp] sampling every", started + 1), std::string::npos) << "started once";
    EXPECT_EQ(r.resv_store_active, 1) << "PPU_RESV_STORE set, even empty, means on";
}

TEST_F(PpuRun, EntriesThatCannotStartAnswerMinusOneWithTheirMessage)
{
    struct fail_case {
        const char* what;
        run_setup setup;
        const char* message;
    };
    // The setups are filled in by index below, so the order of these rows matters.
    fail_case cases[] = {
        {"entry code not registered", {}, "[ppu] entry code 0x00020100 not registered\n"},
        {"stack top too low for the block", {}, "[ppu] invalid entry argument stack reservation\n"},
        {"stack top beyond ppu_vm_size", {}, "[ppu] invalid entry argument stack reservation\n"},
        {"block overlaps the loaded image", {}, "[ppu] entry argument stack overlaps loaded image\n"},
    };
    // The probe is registered 4 bytes past the address in the OPD, so looking up 0x00020100 finds
    // nothing.
    cases[0].setup.registered_code = kEntryCode + 4;
    cases[1].setup.stack_top = 0x100DF;   // T = 0x100C0 < 0xE0 + 0x10000
    // This limit is 0x20 below kTop, so the end of the block would lie beyond it.
    cases[2].setup.vm_size = 0x0FEFFFE0;
    // The extra segment starts 0x10 below the top and so covers the last 16 bytes of the block.
    cases[3].setup.extra_load = {{kTop - 0x10, 0x100}};
    for (const fail_case& c : cases) {
        run(c.setup);
        EXPECT_EQ(report_->rc, -1) << c.what;
        EXPECT_EQ(report_->entry_runs, 0) << c.what;
        EXPECT_NE(child_.text.err.find(c.message), std::string::npos) << c.what << ": " << child_.text.err;
    }

    // The lowest stack top that still leaves 64 KiB below a default block.
    run_setup lowest;
    // One byte more than the refused 0x100DF: it is already a multiple of 32, and 0x100E0 - 0xE0
    // leaves exactly 0x10000.
    lowest.stack_top = 0x100E0;
    run(lowest);
    EXPECT_EQ(report_->rc, 0) << child_.text.err;
    EXPECT_EQ(report_->ctx.gpr[1], 0x10000u);
}

} // namespace
