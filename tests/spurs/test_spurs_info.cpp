// The information queries, the task read-only pattern and context-save size,
// the taskset size attribute and the calls that only log, on guest CellSpurs
// objects and hostile task ELFs.
#include "runtime/spu/spu_channels.h"
#include "runtime/spu/spu_context_owner.h"
#include "runtime/spurs/spurs_info.h"
#include "runtime/spurs/spurs_queue.h"
#include "runtime/vm/vm_coherence.h"
#include "tests/kit/task_elf.h"
#include "tests/spu/spu_test_context.h"
#include "tests/spurs/spurs_workload_fixture.h"

#include <atomic>
#include <sys/mman.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t k_info = 0x50000;
constexpr uint32_t k_elf = 0x60000;
constexpr uint32_t k_pattern = 0x50100;
constexpr uint32_t k_taskset = 0x70000;
constexpr uint8_t k_fill = 0xEE;

size_t count_of(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

using handler = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);

uint32_t call(handler fn, uint64_t r3, uint64_t r4 = 0, uint64_t r5 = 0, std::string* err = nullptr)
{
    uint64_t rc = 0;
    const std::string text = log_capture_run(LOG_CAPTURE_ERR, [&] { rc = fn(r3, r4, r5, 0, 0, 0, 0, 0); }).err;
    if (err)
        *err += text;
    return static_cast<uint32_t>(rc);
}

// A 32-bit big-endian ELF with the given program headers (type, vaddr,
// memsz, flags), 32 bytes apart unless `stride` says otherwise.
struct phdr {
    uint32_t type, vaddr, memsz, flags;
};
std::vector<uint8_t> elf_with(const std::vector<phdr>& headers, uint16_t stride = 32, uint16_t count = 0xFFFF)
{
    const uint32_t step = stride < 32 ? 32 : stride;
    std::vector<uint8_t> out(0x34 + step * headers.size(), 0);
    const auto be32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    std::memcpy(out.data(), "\x7F" "ELF\x01\x02\x01", 7);
    be32(0x1C, 0x34);
    out[0x2A] = static_cast<uint8_t>(stride >> 8);
    out[0x2B] = static_cast<uint8_t>(stride);
    const uint16_t n = count == 0xFFFF ? static_cast<uint16_t>(headers.size()) : count;
    out[0x2C] = static_cast<uint8_t>(n >> 8);
    out[0x2D] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < headers.size(); ++i) {
        const size_t at = 0x34 + step * i;
        be32(at + 0x00, headers[i].type);
        be32(at + 0x08, headers[i].vaddr);
        be32(at + 0x14, headers[i].memsz);
        be32(at + 0x18, headers[i].flags);
    }
    return out;
}

// Bytes that end where an unreadable page begins, so that a read past them
// faults instead of finding whatever lies there.
class guarded_bytes {
public:
    explicit guarded_bytes(const std::vector<uint8_t>& bytes)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = (bytes.size() + page_ - 1) / page_ * page_ + page_;
        void* m = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
        if (!base_)
            return;
        mprotect(base_ + size_ - page_, page_, PROT_NONE);
        data_ = base_ + size_ - page_ - bytes.size();
        std::memcpy(data_, bytes.data(), bytes.size());
    }
    ~guarded_bytes()
    {
        if (base_)
            munmap(base_, size_);
    }
    guarded_bytes(const guarded_bytes&) = delete;
    guarded_bytes& operator=(const guarded_bytes&) = delete;
    const uint8_t* data() const { return data_; }

private:
    uint8_t* base_ = nullptr;
    uint8_t* data_ = nullptr;
    size_t page_ = 0, size_ = 0;
};

class SpursInfo : public SpursWorkloadTest {
protected:
    static spurs_ro_pattern pattern_of(uint32_t elf, std::string* err = nullptr)
    {
        poke_be64(k_pattern, 0xDEADBEEFDEADBEEFull);
        poke_be64(k_pattern + 8, 0xDEADBEEFDEADBEEFull);
        EXPECT_EQ(call(cellSpursTaskGetReadOnlyAreaPattern, k_pattern, elf, 0, err), 0u);
        return {{peek_be64(k_pattern), peek_be64(k_pattern + 8)}};
    }
    static void fill(uint32_t ea, uint32_t n, uint8_t v = k_fill) { std::memset(vm_base + ea, v, n); }
    static bool all(uint32_t ea, uint32_t n, uint8_t v)
    {
        for (uint32_t i = 0; i < n; ++i)
            if (vm_base[ea + i] != v)
                return false;
        return true;
    }
};

// The kit's task ELF has one read-only segment of 0x1000 bytes at 0x3000
// (blocks 6 and 7) beside a writable one: the first word has bits 57 and 56,
// and that pattern needs 6144 bytes of context.
TEST_F(SpursInfo, TheTaskElfsReadOnlyCodeGivesBlocksSixAndSeven)
{
    const std::vector<uint8_t> elf = kit_task_elf();
    poke_bytes(k_elf, elf.data(), elf.size());
    std::string err;
    const spurs_ro_pattern p = pattern_of(k_elf, &err);
    EXPECT_EQ(p.w[0], (1ull << 57) | (1ull << 56));
    EXPECT_EQ(p.w[1], 0u);
    EXPECT_NE(err.find("[cellSpurs] TaskGetReadOnlyAreaPattern(elf=0x00060000) -> 0300000000000000 0000000000000000\n"),
              std::string::npos)
        << err;
    poke_be32(k_info, 0);
    err.clear();
    EXPECT_EQ(call(cellSpursTaskGetContextSaveAreaSize, k_info, k_pattern, 0, &err), 0u);
    EXPECT_EQ(peek_be32(k_info), 6144u);
    EXPECT_NE(err.find("[cellSpurs] TaskGetContextSaveAreaSize(ls=0300000000000000 0000000000000000, 2 blocks) -> "
                       "6144 (0x1800)\n"),
              std::string::npos)
        << err;
    // Cut inside the code segment's header (the file's last bytes), the
    // pattern loses its blocks; the reader walks only the bytes given.
    EXPECT_EQ(spurs_task_ro_pattern(elf.data(), elf.size() - 16).w[0], 0u);
    EXPECT_EQ(spurs_task_ro_pattern(elf.data(), elf.size()).w[0], p.w[0]);
}

// Headers that count and headers that do not, each ELF ending where an
// unreadable page begins (a header read past the bytes faults). A 32-bit sum
// would let
// 0xFFFFF000 + 0x2000 (= 0x1000) or 0x100 + 0xFFFFFFFF (= 0xFF) pass the
// local-store test and mark blocks from the segment's start to its wrapped
// end, past the 128 the pattern holds.
TEST_F(SpursInfo, OnlyCompleteLoadableReadOnlyHeadersInsideTheLocalStoreCount)
{
    struct row {
        const char* what;
        std::vector<uint8_t> elf;
        uint64_t w0, w1;
    };
    const auto bit = [](uint32_t b) { return 1ull << (63 - (b & 63)); };
    std::vector<uint8_t> cut = elf_with({{1, 0x3000, 0x1000, 5}, {1, 0x0, 0x800, 5}});
    cut.resize(cut.size() - 8);   // the second header's flags are missing
    std::vector<uint8_t> not_elf = elf_with({{1, 0x3000, 0x1000, 5}});
    not_elf[5] = 1;   // little-endian
    std::vector<uint8_t> wide = elf_with({{1, 0x3000, 0x1000, 5}});
    wide[4] = 2;   // 64-bit
    const row rows[] = {
        {"a writable segment", elf_with({{1, 0x3000, 0x1000, 6}}), 0, 0},
        {"memory size 0", elf_with({{1, 0x3000, 0, 5}}), 0, 0},
        {"not loadable", elf_with({{4, 0x3000, 0x1000, 5}}), 0, 0},
        {"0xFFFFF000 + 0x2000 wraps in 32 bits", elf_with({{1, 0xFFFFF000, 0x2000, 5}}), 0, 0},
        {"0x100 + 0xFFFFFFFF wraps in 32 bits", elf_with({{1, 0x100, 0xFFFFFFFF, 5}}), 0, 0},
        {"one byte past the local store", elf_with({{1, 0x3F800, 0x801, 5}}), 0, 0},
        {"the local store's last block", elf_with({{1, 0x3F800, 0x800, 5}}), 0, bit(127)},
        {"one byte in block 64", elf_with({{1, 0x20000, 1, 5}}), 0, bit(64)},
        {"blocks 62 to 65 across the two words", elf_with({{1, 0x1F000, 0x2000, 4}}), bit(62) | bit(63),
         bit(64) | bit(65)},
        {"header size 16 walks 32 apart", elf_with({{1, 0x800, 0x800, 5}, {1, 0x1000, 1, 5}}, 16), bit(1) | bit(2), 0},
        {"header size 48", elf_with({{1, 0x800, 0x800, 5}, {1, 0x1000, 1, 5}}, 48), bit(1) | bit(2), 0},
        {"a count of 0", elf_with({{1, 0x3000, 0x1000, 5}}, 32, 0), 0, 0},
        {"65535 headers past the bytes", elf_with({{1, 0x3000, 0x1000, 5}}, 32, 0xFFFF - 1), bit(6) | bit(7), 0},
        {"a header cut short", cut, bit(6) | bit(7), 0},
        {"little-endian", not_elf, 0, 0},
        {"64-bit", wide, 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const guarded_bytes bytes(r.elf);
        ASSERT_NE(bytes.data(), nullptr);
        const spurs_ro_pattern p = spurs_task_ro_pattern(bytes.data(), r.elf.size());
        EXPECT_EQ(p.w[0], r.w0);
        EXPECT_EQ(p.w[1], r.w1);
    }
    EXPECT_EQ(spurs_task_ro_pattern(nullptr, 100).w[0], 0u);
}

// Task ELFs in guest memory whose fields point anywhere: every read stays in
// the guest space, the answer is 0 and nothing but the pattern is stored.
TEST_F(SpursInfo, HostileTaskElfsReadOnlyInsideTheGuestSpace)
{
    // An ELF in the guest space's last bytes whose headers would lie past it.
    const uint32_t at_end = 0xFFFFFFD0;
    std::vector<uint8_t> elf = elf_with({{1, 0x3000, 0x1000, 5}});
    elf.resize(0x30);
    elf[0x1C] = 0x00;   // program headers at 0x20: past the end from 0xFFFFFFD0
    elf[0x1D] = 0x00;
    elf[0x1E] = 0x00;
    elf[0x1F] = 0x20;
    poke_bytes(at_end, elf.data(), elf.size());
    EXPECT_EQ(pattern_of(at_end).w[0], 0u);
    // A program-header offset near 4 GiB.
    std::vector<uint8_t> far = elf_with({{1, 0x3000, 0x1000, 5}});
    far[0x1C] = 0xFF;
    far[0x1D] = 0xFF;
    far[0x1E] = 0xFF;
    far[0x1F] = 0xF0;
    poke_bytes(k_elf, far.data(), far.size());
    EXPECT_EQ(pattern_of(k_elf).w[0], 0u);
    // No ELF, and bytes that are none.
    EXPECT_EQ(pattern_of(0).w[0], 0u);
    EXPECT_EQ(pattern_of(k_elf + 0x1000).w[0], 0u);
    EXPECT_EQ(call(cellSpursTaskGetReadOnlyAreaPattern, 0, k_elf), 0x80410911u);
    EXPECT_EQ(call(cellSpursTaskGetReadOnlyAreaPattern, 0xFFFFFFF8, k_elf), 0x8041090Du);
}

TEST_F(SpursInfo, ContextSaveSizeCountsTheBlocks)
{
    struct row {
        const char* what;
        uint64_t w0, w1;
        uint32_t size;
    };
    const row rows[] = {
        {"none", 0, 0, 2048},
        {"one in each word", 1, 1ull << 63, 6144},
        {"all 128", ~0ull, ~0ull, 2048 + 128 * 2048},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        poke_be64(k_pattern, r.w0);
        poke_be64(k_pattern + 8, r.w1);
        EXPECT_EQ(call(cellSpursTaskGetContextSaveAreaSize, k_info, k_pattern), 0u);
        EXPECT_EQ(peek_be32(k_info), r.size);
    }
    EXPECT_EQ(call(cellSpursTaskGetContextSaveAreaSize, 0, k_pattern), 0x80410911u);
    EXPECT_EQ(call(cellSpursTaskGetContextSaveAreaSize, k_info, 0), 0x80410911u);
    EXPECT_EQ(call(cellSpursTaskGetContextSaveAreaSize, k_info, 0xFFFFFFF8), 0x8041090Du);
}

TEST_F(SpursInfo, GetInfoAnswersTheSpuCountAndOneForANonInstance)
{
    init(3);
    fill(k_info, 64);
    std::string err;
    EXPECT_EQ(call(cellSpursGetInfo, k_wl_spurs, k_info, 0, &err), 0u);
    EXPECT_EQ(peek_be32(k_info), 3u);
    EXPECT_TRUE(all(k_info + 4, 36, 0));
    EXPECT_TRUE(all(k_info + 40, 24, k_fill));
    EXPECT_NE(err.find("[cellSpurs] GetInfo(spurs=0x00020000 info=0x00050000)\n"), std::string::npos);
    EXPECT_EQ(call(cellSpursGetInfo, 0x30000, k_info), 0u);
    EXPECT_EQ(peek_be32(k_info), 1u);
    EXPECT_EQ(call(cellSpursGetInfo, k_wl_spurs, 0), 0u);
    // Its line: the first 4 calls.
    err.clear();
    for (int i = 0; i < 4; ++i)
        call(cellSpursGetInfo, k_wl_spurs, k_info, 0, &err);
    EXPECT_EQ(count_of(err, "GetInfo("), 1u);
}

TEST_F(SpursInfo, GetWorkloadInfoReportsTheRecordAndTheInstancesBytes)
{
    init(2);
    const uint8_t prio[8] = {1, 0, 3, 4, 5, 6, 7, 8};
    const uint32_t wid = add(2, 5, prio);
    ASSERT_EQ(wid, 0u);
    ASSERT_EQ(ready_store(wid, 3), 0u);
    vm_base[k_wl_spurs + 0x20] = 1;       // current contention
    vm_base[k_wl_spurs + 0x10] = 2;       // an idle-SPU request
    vm_base[k_wl_spurs + 0x70] = 0x80;    // the signal bit
    fill(k_info, 64);
    ASSERT_EQ(call(cellSpursGetWorkloadInfo, k_wl_spurs, wid, k_info), 0u);
    EXPECT_EQ(peek_be64(k_info + 0x00), 0x1122334455667788ull);
    EXPECT_EQ(std::memcmp(vm_base + k_info + 0x08, prio, 8), 0);
    EXPECT_EQ(peek_be32(k_info + 0x10), k_wl_pm);
    EXPECT_EQ(peek_be32(k_info + 0x14), k_wl_pm_size);
    EXPECT_TRUE(all(k_info + 0x18, 8, 0));
    const uint8_t bytes[6] = {1, 2, 5, 3, 2, 1};
    EXPECT_EQ(std::memcmp(vm_base + k_info + 0x20, bytes, 6), 0);
    EXPECT_TRUE(all(k_info + 0x26, 10, 0));
    EXPECT_TRUE(all(k_info + 0x30, 16, k_fill));

    struct row {
        const char* what;
        uint32_t spurs, wid, info, rc;
    };
    const row rows[] = {
        {"null instance", 0, wid, k_info, 0x80410711},
        {"null record", k_wl_spurs, wid, 0, 0x80410711},
        {"wid 32", k_wl_spurs, 32, k_info, 0x80410702},
        {"a wid not in use", k_wl_spurs, 5, k_info, 0x80410702},
        {"a record past the guest space's end", k_wl_spurs, wid, 0xFFFFFFF0, 0x80410702},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(call(cellSpursGetWorkloadInfo, r.spurs, r.wid, r.info), r.rc);
    }
}

// In the SPURS2 form byte 0x10 + wid is the ready count of workload 16 + wid:
// the record's idle-SPU request is 0 there, and the contention is the wid's
// nibble.
TEST_F(SpursInfo, GetWorkloadInfoOfTheSpurs2FormHasNoIdleRequest)
{
    init(2, true);
    const uint32_t wid = add(1, 2);
    vm_base[k_wl_spurs + 0x10 + wid] = 9;
    vm_base[k_wl_spurs + 0x20 + wid] = 0x31;
    ASSERT_EQ(call(cellSpursGetWorkloadInfo, k_wl_spurs, wid, k_info), 0u);
    EXPECT_EQ(vm_base[k_info + 0x20], 1);
    EXPECT_EQ(vm_base[k_info + 0x22], 2);
    EXPECT_EQ(vm_base[k_info + 0x24], 0);
}

// The record is copied under the registry lock while other threads add and
// remove the workload: every answer is one whole workload, never one's module
// with another's data (the thread sanitizer sees an unlocked read).
TEST_F(SpursInfo, GetWorkloadInfoNeverAnswersATornRecord)
{
    init(2);
    std::atomic<bool> stop{false};
    uint32_t answers = 0;
    log_capture_run(LOG_CAPTURE_ERR, [&] {
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) {
            const bool odd = i & 1;
            const uint64_t data = odd ? 0x1111111111111111ull : 0x2222222222222222ull;
            cellSpursAddWorkload(k_wl_spurs, k_wl_out, odd ? k_wl_pm : k_wl_pm + 0x80, odd ? 0x40 : 0x80, data, 0, 1, 1);
            cellSpursRemoveWorkload(k_wl_spurs, 0, 0, 0, 0, 0, 0, 0);
        }
        stop.store(true);
    });
        while (!stop.load()) {
            if (cellSpursGetWorkloadInfo(k_wl_spurs, 0, k_info, 0, 0, 0, 0, 0) != 0)
                continue;
            const uint64_t data = peek_be64(k_info);
            const uint32_t pm = peek_be32(k_info + 0x10), size = peek_be32(k_info + 0x14);
            const bool one = data == 0x1111111111111111ull && pm == k_wl_pm && size == 0x40;
            const bool other = data == 0x2222222222222222ull && pm == k_wl_pm + 0x80 && size == 0x80;
            EXPECT_TRUE(one || other) << std::hex << data << " " << pm << " " << size;
            ++answers;
        }
    writer.join();
    });
    SUCCEED() << answers << " answers";
}

// RequestIdleSpu stores under the lock line with the notification: an SPU's
// PUTLLC of a copy of the first line taken before it fails. The SPURS2 form
// stores nothing, since its byte is another workload's ready count.
TEST_F(SpursInfo, RequestIdleSpuBreaksAnSpuReservationAndLeavesTheSpurs2FormAlone)
{
    struct row {
        const char* what;
        bool spurs2;
        uint8_t stored;
    };
    const row rows[] = {{"plain", false, 4}, {"SPURS2", true, 9}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        init(2, r.spurs2);
        const uint32_t wid = add(1, 2);
        vm_base[k_wl_spurs + 0x10 + wid] = 9;
        auto ctx = spu_test_context();
        spu_context_release_guard release(ctx.get());
        const auto wr = [&](uint32_t ch, uint32_t v) {
            const spu_reg reg{{v, 0, 0, 0}};
            spu_wrch(ctx.get(), ch, &reg);
        };
        const auto atomic = [&](uint32_t cmd) {
            wr(16, 0x1000);
            wr(18, k_wl_spurs);
            wr(21, cmd);
            spu_reg st{};
            spu_rdch(&st, ctx.get(), 27);
            return st.w[0];
        };
        ASSERT_EQ(atomic(0xD0), 4u);
        std::string err;
        EXPECT_EQ(call(cellSpursRequestIdleSpu, k_wl_spurs, wid, 4, &err), 0u);
        EXPECT_EQ(vm_base[k_wl_spurs + 0x10 + wid], r.stored);
        EXPECT_NE(err.find("[cellSpurs] RequestIdleSpu(spurs=0x00020000 wid=0 count=4)\n"), std::string::npos);
        if (!r.spurs2) {
            EXPECT_EQ(ctx->event_status.load() & SPU_EVENT_RESV_LOST, SPU_EVENT_RESV_LOST);
            ctx->ls[0x1000 + 0x3F] ^= 0x5A;
            EXPECT_EQ(atomic(0xB4), 1u);
            EXPECT_EQ(vm_base[k_wl_spurs + 0x10 + wid], 4);
        }
        EXPECT_EQ(g_lockline.load(), 0);
        log_capture_run(LOG_CAPTURE_ERR, [] { cellSpursFinalize(k_wl_spurs, 0, 0, 0, 0, 0, 0, 0); });
    }
}

TEST_F(SpursInfo, RequestIdleSpuChecksItsArguments)
{
    init(2, true);
    const uint32_t wid = add(1, 2);
    struct row {
        const char* what;
        uint32_t spurs, wid, rc;
    };
    const row rows[] = {
        {"null instance", 0, wid, 0x80410711},
        {"wid 16 even in the SPURS2 form", k_wl_spurs, 16, 0x80410702},
        {"a wid not owned", k_wl_spurs, wid + 1, 0x80410705},
        {"not an instance", 0x30000, wid, 0x8041070F},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(call(cellSpursRequestIdleSpu, r.spurs, r.wid, 1), r.rc);
    }
}

TEST_F(SpursInfo, GetTasksetInfoCopiesThreeFieldsIntoAZeroedRecord)
{
    poke_be64(k_taskset + 0x68, 0x0102030405060708ull);
    poke_be32(k_taskset + 0x74, k_wl_spurs);
    poke_be32(k_taskset + 0x1890, 0x2900);
    fill(k_info, 0x2480);
    ASSERT_EQ(call(cellSpursGetTasksetInfo, k_taskset, k_info), 0u);
    EXPECT_TRUE(all(k_info, 0x2400, 0));
    EXPECT_EQ(peek_be64(k_info + 0x2400), 0x0102030405060708ull);
    EXPECT_EQ(peek_be32(k_info + 0x2408), k_wl_spurs);
    EXPECT_TRUE(all(k_info + 0x240C, 0x10, 0));
    EXPECT_EQ(peek_be32(k_info + 0x241C), 0x2900u);
    EXPECT_TRUE(all(k_info + 0x2420, 0x60, k_fill));

    // A taskset or a record that would pass the guest space's end is refused
    // and nothing is stored.
    struct row {
        const char* what;
        uint32_t taskset, info, rc;
    };
    const row rows[] = {
        {"null taskset", 0, k_info, 0x80410911},
        {"null record", k_taskset, 0, 0x80410911},
        {"a misaligned taskset", k_taskset + 0x40, k_info, 0x80410910},
        {"a taskset whose fields pass the end", 0xFFFFF000, k_info, 0x8041090D},
        {"a record that passes the end", k_taskset, 0xFFFFE000, 0x8041090D},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        fill(k_info, 0x2480);
        EXPECT_EQ(call(cellSpursGetTasksetInfo, r.taskset, r.info), r.rc);
        EXPECT_TRUE(all(k_info, 0x2480, k_fill));
    }
    EXPECT_TRUE(all(0xFFFFE000, 0x2000, 0));
}

TEST_F(SpursInfo, TasksetSizeAttributeTakesTheTwoSizes)
{
    constexpr uint32_t attr = 0x50200;
    struct row {
        const char* what;
        uint32_t attr, size, rc;
    };
    const row rows[] = {
        {"0x1900", attr, 0x1900, 0},
        {"0x2900", attr, 0x2900, 0},
        {"another size", attr, 0x2000, 0x80410902},
        {"null", 0, 0x1900, 0x80410911},
        {"misaligned", attr + 4, 0x1900, 0x80410910},
        {"past the guest space's end", 0xFFFFFFE0, 0x1900, 0x8041090D},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::memset(vm_base + attr, 0, 0x60);
        EXPECT_EQ(call(cellSpursTasksetAttributeSetTasksetSize, r.attr, r.size), r.rc);
        uint32_t stored = 0;
        std::memcpy(&stored, vm_base + attr + 0x18, 4);
        EXPECT_EQ(stored, r.rc == 0 ? r.size : 0u);
    }
}

TEST_F(SpursInfo, TheCallsThatOnlyLogAnswerZeroWithinTheirLimits)
{
    struct row {
        handler fn;
        const char* line;
        size_t times;
    };
    const row rows[] = {
        {cellSpursSetExceptionEventHandler, "[cellSpurs] SetExceptionEventHandler(spurs=0x00020000 handler=0x00000007)\n", 4},
        {cellSpursShutdownWorkload, "[cellSpurs] ShutdownWorkload(wid=7)\n", 8},
        {cellSpursWaitForWorkloadShutdown, "[cellSpurs] WaitForWorkloadShutdown(wid=7)\n", 8},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.line);
        std::string err;
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(call(r.fn, k_wl_spurs, 7, 0, &err), 0u);
        EXPECT_EQ(count_of(err, r.line), r.times);
        EXPECT_EQ(count_of(err, "\n"), r.times);
    }
}

} // namespace
