// The batch of draw records: the packed vertex layout, appending up to the
// table's size, early replays when the batch runs full, emptying and the parity
// halves, and the vertex buffer's growth on the trace executor (copying,
// flushing first, releasing replaced buffers only when the GPU cannot read them).
#include "runtime/d3d12/d3d12_batch.h"

#include "runtime/d3d12/d3d12_frame_probe.h"
#include "runtime/d3d12/d3d12_present.h"
#include "runtime/d3d12/d3d12_renderer.h"
#include "runtime/d3d12/d3d12_state.h"
#include "runtime/d3d12/vtx_path.h"
#include "runtime/gcm/rsx_state.h"
#include "runtime/host/gpu/gpu.h"
#include "runtime/host/gpu/gpu_trace.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr uint64_t MIB = 1ull << 20;

// A vertex-shader cache of one entry whose inputs the test chooses.
struct fake_vs {
    // The members are static because d3d12_vs_source takes plain function pointers, which cannot
    // carry an object. The values outlive a test for the same reason, so SetUp puts them back.
    static inline int index = 0;
    static inline int count = 1;
    static inline uint32_t mask = 0;
    static int get(const rsx_state*) { return index; }
    static uint32_t input_mask(int) { return mask; }
    static int entries() { return count; }
};
const d3d12_vs_source k_fake_vs{fake_vs::get, fake_vs::input_mask, fake_vs::entries};

class D3d12BatchTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        fake_vs::index = 0;
        fake_vs::count = 1;
        fake_vs::mask = 0;
        st_ = std::make_unique<rsx_state>();
        // One whole vertex program instruction is 16 bytes; a shorter program counts as no program
        // and would switch packing off.
        st_->program_size = 16;
    }
    // Both hooks are global. They are taken out before the base class tears down, so that no later
    // test runs with the fake shader source or the failing wait.
    void TearDown() override
    {
        d3d12_batch_set_vs_source_for_tests(nullptr);
        d3d12_batch_set_gpu_wait_for_tests(nullptr);
        RuntimeTest::TearDown();
    }

    // Appends a record the way a recorder does; display draws are legacy draws
    // to the display, the others draw to an offscreen target.
    static bool append(bool display)
    {
        // Appending only hands out the next slot, which may still hold an older record, so it is
        // zeroed before the fields are set. The record becomes part of the batch with the commit.
        // False means the table was full.
        draw_record* r = d3d12_batch_append();
        if (!r)
            return false;
        std::memset(r, 0, sizeof *r);
        r->vp = display ? 0 : 1;
        r->rt_offset = display ? 0 : 0x00400000;
        d3d12_batch_commit();
        return true;
    }
    // Only the first record can be a display draw; a single one is enough to make the whole batch
    // count as having display draws. The function returns nothing because gtest's fatal assertions
    // need that.
    static void fill(uint32_t records, bool display_first)
    {
        for (uint32_t i = 0; i < records; ++i)
            ASSERT_TRUE(append(display_first && i == 0));
    }

    std::unique_ptr<rsx_state> st_;
};

TEST_F(D3d12BatchTest, PackLayoutStoresOnlyTheShaderInputs)
{
    d3d12_batch_set_vs_source_for_tests(&k_fake_vs);
    struct pack_case {
        uint32_t mask;
        uint32_t want_mask, count;
        int8_t slots[4];   // slot of attributes 0..3
    };
    // Slots are given out in ascending attribute order, 16 bytes each. Mask 0x0005 reads
    // attributes 0 and 2, which get slots 0 and 1, so the stride is 32 and attributes 1 and 3 hold
    // -1. An empty mask still yields one slot, so the stride is never 0.
    const pack_case cases[] = {
        {0x0000, 0x0001, 1, {0, -1, -1, -1}},    // no attribute read: attribute 0 alone
        {0x0005, 0x0005, 2, {0, -1, 1, -1}},
        {0x000E, 0x000E, 3, {-1, 0, 1, 2}},
        {0x10000, 0x0001, 1, {0, -1, -1, -1}},   // only the low 16 bits are attributes
        {0xFFFF, 0xFFFF, 16, {0, 1, 2, 3}},
    };
    for (const pack_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mask 0x" << std::hex << c.mask);
        fake_vs::mask = c.mask;
        vp_pack_begin(st_.get());
        EXPECT_EQ(d3d12_vtx_view().pk.mask, c.want_mask);
        EXPECT_EQ(d3d12_vtx_view().pk.count, c.count);
        EXPECT_EQ(d3d12_vtx_view().pk.stride, 16 * c.count);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(d3d12_vtx_view().pk.slot_of_attr[i], c.slots[i]) << "attribute " << i;
        // The two tables must be inverses of each other. This loop also covers the attributes past
        // the first four, which the cases do not list.
        for (uint32_t j = 0; j < d3d12_vtx_view().pk.count; ++j)
            EXPECT_EQ(d3d12_vtx_view().pk.slot_of_attr[d3d12_vtx_view().pk.attr_of_slot[j]], static_cast<int8_t>(j));
    }
}

TEST_F(D3d12BatchTest, PackLayoutKeepsAllAttributesWithoutAUsableShader)
{
    d3d12_batch_set_vs_source_for_tests(&k_fake_vs);
    // A usable shader with this mask would pack down to one attribute and a stride of 16, so a
    // stride of 256 below proves that the fallback was taken.
    fake_vs::mask = 0x0001;
    struct keep_case {
        const char* what;
        const char* pack;   // RSX_VB_PACK
        bool state;
        uint32_t program_bytes;
        int index, count;
    };
    // Each row spoils one condition and leaves the others good. With one entry only index 0 is
    // valid, so index 1 is already past the end; 12 bytes are less than one 16-byte instruction.
    const keep_case cases[] = {
        {"packing off", "0", true, 16, 0, 1},
        {"no state", nullptr, false, 16, 0, 1},
        {"program shorter than an instruction", nullptr, true, 12, 0, 1},
        {"no cache entry", nullptr, true, 16, -1, 1},
        {"index past the entries", nullptr, true, 16, 1, 1},
    };
    for (const keep_case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reset comes before the row's environment is set, so that the switch is read afresh
        // and not carried over from the row before.
        runtime_reset_for_tests();
        EnvGuard env({{"RSX_VB_PACK", c.pack}});
        fake_vs::index = c.index;
        fake_vs::count = c.count;
        st_->program_size = c.program_bytes;
        vp_pack_begin(c.state ? st_.get() : nullptr);
        EXPECT_EQ(d3d12_vtx_view().pk.mask, 0xFFFFu);
        // All 16 attributes at 16 bytes each.
        EXPECT_EQ(d3d12_vtx_view().pk.stride, 256u);
        // This reports the switch alone: it stays 1 in the rows where the state or the shader
        // prevents packing.
        EXPECT_EQ(vb_pack_on(), c.pack ? 0 : 1);
    }
}

TEST_F(D3d12BatchTest, PackBeginAlignsTheWriteOffsetToTheStride)
{
    d3d12_batch_set_vs_source_for_tests(&k_fake_vs);
    fake_vs::mask = 0x0007;   // stride 48
    struct align_case {
        uint32_t off, want;
    };
    // A draw addresses its vertices by number, so its start has to be a whole multiple of the
    // stride. Offset 100 rounds up to 144, which is vertex 3, and 1 rounds up to 48, while 0 and
    // 144 stay. As 48 is no power of two, rounding with a bit mask would give wrong offsets.
    for (const align_case& c : {align_case{100, 144}, align_case{144, 144}, align_case{0, 0}, align_case{1, 48}}) {
        d3d12_rd().d3d.vp_vb_off = c.off;
        vp_pack_begin(st_.get());
        EXPECT_EQ(d3d12_vtx_view().pk.stride, 48u);
        EXPECT_EQ(d3d12_rd().d3d.vp_vb_off, c.want) << c.off;
    }
}

TEST_F(D3d12BatchTest, AppendWritesTheNextRecordAndAFullBatchTakesNothing)
{
    draw_record* r = d3d12_batch_append();
    ASSERT_EQ(r, &d3d12_rd().d3d.records[0]);
    EXPECT_EQ(d3d12_rd().d3d.record_count, 0u);   // counted only once committed
    d3d12_batch_commit();
    EXPECT_EQ(d3d12_batch_append(), &d3d12_rd().d3d.records[1]);

    // The count is set directly, so the table is full without being filled. A commit after a
    // refused append must not count anything either.
    d3d12_rd().d3d.record_count = D3D12_MAX_RECORDS;
    EXPECT_EQ(d3d12_batch_append(), nullptr);
    d3d12_batch_commit();
    EXPECT_EQ(d3d12_rd().d3d.record_count, D3D12_MAX_RECORDS);
    // The limit has to hold for any count at or above the table's size, not just for the exact
    // size.
    d3d12_rd().d3d.record_count = D3D12_MAX_RECORDS + 7;   // a count past the table is never indexed
    EXPECT_EQ(d3d12_batch_append(), nullptr);
    d3d12_batch_commit();
    EXPECT_EQ(d3d12_rd().d3d.record_count, D3D12_MAX_RECORDS + 7);
}

TEST_F(D3d12BatchTest, EmptyingClearsRecordsOffsetsAndTheIndexRun)
{
    // Both ways of emptying clear the same things. They differ only in the parity: a replay hands
    // the current half to the GPU and moves on to the other one, while a boundary without a replay
    // stays on the same half.
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip ? "replay" : "boundary without a replay");
        fill(5, false);
        // Six records are marked although the batch holds five, so the sixth shows that clearing
        // stops at record_count.
        for (uint32_t i = 0; i < 6; ++i)
            d3d12_rd().d3d.records[i].indexed = 1;
        d3d12_rd().d3d.vp_vb_off = 4096;
        d3d12_rd().d3d.basic_vb_off = 360;
        d3d12_rd().d3d.ib_off = 99;
        d3d12_vtx_index_run_open();
        const uint8_t parity = d3d12_rd().d3d.vb_parity;
        d3d12_batch_empty(flip);
        EXPECT_EQ(d3d12_rd().d3d.record_count, 0u);
        // The OR is 0 only if all three offsets are 0.
        EXPECT_EQ(d3d12_rd().d3d.vp_vb_off | d3d12_rd().d3d.basic_vb_off | d3d12_rd().d3d.ib_off, 0u);
        EXPECT_EQ(d3d12_vtx_view().ix_run_valid, 0);
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(d3d12_rd().d3d.records[i].indexed, 0u);
        EXPECT_EQ(d3d12_rd().d3d.records[5].indexed, 1u);   // beyond the batch: untouched
        EXPECT_EQ(d3d12_rd().d3d.vb_parity, flip ? parity ^ 1 : parity);
        d3d12_rd().d3d.records[5].indexed = 0;
    }
    // A count past the table empties the whole table and nothing behind it.
    const rsx_state* sentinel = st_.get();
    // The state pointer lies right behind the record table. Clearing by the raw count of
    // D3D12_MAX_RECORDS + 100 would run over it, so an unchanged pointer shows that the count was
    // clamped.
    d3d12_rd().d3d.state = sentinel;
    d3d12_rd().d3d.records[D3D12_MAX_RECORDS - 1].indexed = 1;
    d3d12_rd().d3d.record_count = D3D12_MAX_RECORDS + 100;
    d3d12_batch_empty(true);
    EXPECT_EQ(d3d12_rd().d3d.records[D3D12_MAX_RECORDS - 1].indexed, 0u);
    EXPECT_EQ(d3d12_rd().d3d.state, sentinel);
}

TEST_F(D3d12BatchTest, TheBatchSplitsEarlyFromThe4092ndRecord)
{
    struct split_case {
        uint32_t records;
        bool display;
        const char* full_split;   // RSX_FULL_SPLIT
        bool ready;
        bool splits;
        const char* why;
    };
    // 4091 records still stay together and 4092 are split. The split leaves some slots of the
    // table unused, and RSX_FULL_SPLIT=0 only holds it back when the batch contains a display
    // draw.
    const split_case cases[] = {
        {4091, false, nullptr, true, false, nullptr},
        {4092, false, nullptr, true, true, "full"},
        {4092, true, nullptr, true, true, "full-disp"},
        {4092, false, "0", true, true, "full"},           // offscreen only: split whatever the switch
        {4092, true, "0", true, false, nullptr},          // display draws kept together
        {4092, true, "1", true, true, "full-disp"},
        {4095, false, nullptr, false, false, nullptr},    // not ready: never
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.records << " records, display " << c.display << ", RSX_FULL_SPLIT "
                                        << (c.full_split ? c.full_split : "unset") << ", ready " << c.ready);
        runtime_reset_for_tests();
        EnvGuard env({{"RSX_FULL_SPLIT", c.full_split}});
        d3d12_rd().d3d.ready = c.ready ? 1 : 0;
        fill(c.records, c.display);
        // Unpacked vertices take 256 bytes, so this offset is what the message reports as 10
        // verts.
        d3d12_rd().d3d.vp_vb_off = 256 * 10;
        // Recorders ask for room before they write a draw, and the early replay happens inside
        // that call. Three vertices fit easily, so only the record count can cause a split here.
        std::string err = log_capture_run(LOG_CAPTURE_ERR, [] { batch_room(3); }).err;
        EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), c.splits ? 1u : 0u);
        EXPECT_EQ(d3d12_rd().d3d.record_count, c.splits ? 0u : c.records);
        // An early replay has to leave this flag at 1, the same value as when nothing was split.
        EXPECT_EQ(d3d12_gate_view().present_this_frame, 1);
        if (c.splits) {
            EXPECT_STREQ(d3d12_gate_view().rf_why, c.why);
            // Once display draws have been executed, the rest of the frame must go on drawing over
            // the same back buffer. After an offscreen part there is nothing to keep.
            EXPECT_EQ(d3d12_gate_view().bb_continue, c.display ? 1 : 0);
            EXPECT_NE(err.find(c.display ? "[BATCHFULL] 4092 records, 10 verts with display draws: executing now, "
                                           "backbuffer kept for the rest\n"
                                         : "[BATCHFULL] 4092 records, 10 verts before any display draw: executing "
                                           "the offscreen part now\n"),
                      std::string::npos)
                << err;
        } else {
            EXPECT_EQ(d3d12_gate_view().rf_why, nullptr);
            EXPECT_EQ(err, "");
        }
    }
}

TEST_F(D3d12BatchTest, AnUnsplittableBatchDropsRecordsPastTheTable)
{
    EnvGuard env({{"RSX_FULL_SPLIT", "0"}});
    d3d12_rd().d3d.ready = 1;
    const rsx_state* sentinel = st_.get();
    d3d12_rd().d3d.state = sentinel;   // the field behind the record table
    uint32_t recorded = 0;
    const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // With splitting switched off for display draws, the batch runs into the table's end. The
        // last 50 appends must be refused without a replay, without a message and without touching
        // the field behind the table.
        for (uint32_t i = 0; i < D3D12_MAX_RECORDS + 50; ++i) {
            batch_room(3);
            recorded += append(true) ? 1 : 0;
        }
    }).err;
    EXPECT_EQ(recorded, D3D12_MAX_RECORDS);
    EXPECT_EQ(d3d12_rd().d3d.record_count, D3D12_MAX_RECORDS);
    EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 0u);
    EXPECT_EQ(d3d12_rd().d3d.state, sentinel);
    EXPECT_EQ(err, "");
}

TEST_F(D3d12BatchTest, AnEmptyBatchNeverSplits)
{
    d3d12_rd().d3d.ready = 1;
    // The last argument rules out growth, so a shortage of room could only be met by a split.
    d3d12_batch_vertex_buffer_made(MIB, d3d12_batch_view().vp_cap, false);
    d3d12_rd().d3d.vp_vb_off = MIB;                 // no room at all
    // A split frees room by replaying records. With none in the batch it would gain nothing, so
    // even a request that cannot fit must not start a replay.
    batch_room(100000);
    EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 0u);
    EXPECT_EQ(d3d12_gate_view().rf_why, nullptr);
}

TEST_F(D3d12BatchTest, ANeedBeyondTheHalfSplitsWhenGrowthIsNotPossible)
{
    d3d12_rd().d3d.ready = 1;
    d3d12_batch_vertex_buffer_made(MIB, d3d12_batch_view().vp_cap, false);
    fill(3, false);
    // The 256 bytes left hold exactly one unpacked vertex. One vertex ends right at the half's end
    // and is accepted; two would end 256 bytes past it and force the replay.
    d3d12_rd().d3d.vp_vb_off = MIB - 256;
    batch_room(1);   // fits exactly
    EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 0u);
    log_capture_run(LOG_CAPTURE_ERR, [] { batch_room(2); });
    EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 1u);
    EXPECT_STREQ(d3d12_gate_view().rf_why, "full");
}

// ---- Growth of the vertex buffer on the trace executor.

uint32_t refs_of(gpu_resource* r)
{
    r->add_ref();
    return r->release();
}

// Counts every buffer creation in the trace so far, the start-up buffer's included, so tests
// compare two readings and not absolute numbers.
uint32_t committed_resources(gpu_device* dev)
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < gpu_trace_call_count(dev); ++i)
        n += gpu_trace_call_at(dev, i).op == gpu_trace_op::create_committed_resource;
    return n;
}

// Plays a GPU wait that timed out: as long as it is installed, the batch may not assume that the
// GPU has finished with any buffer.
bool wait_fails()
{
    return false;
}

// Gives the batch a real mapped buffer to outgrow: halves of 4 MiB, growth allowed up to 64 MiB
// per half. The device is made after the trace executor is chosen, because the executor decides
// what kind of device is created.
class D3d12BatchGrowthTest : public D3d12BatchTest {
protected:
    void SetUp() override
    {
        D3d12BatchTest::SetUp();
        gpu_set_executor(gpu_executor::trace);
        ASSERT_EQ(gpu_create_device(nullptr, gpu_feature_level_11_0, &dev_), gpu_ok);
        d3d12_rd().d3d.device = dev_;
        d3d12_rd().d3d.ready = 1;
        d3d12_batch_vertex_buffer_made(4 * MIB, 64 * MIB, true);
        gpu_resource_desc d;
        d.dimension = gpu_resource_dimension_buffer;
        // The buffer holds two halves, one per parity, so the CPU can write one while the GPU
        // still reads the other.
        d.width = 2 * d3d12_batch_view().vp_half;
        d.layout = gpu_texture_layout_row_major;
        ASSERT_EQ(dev_->create_committed_resource({gpu_heap_type_upload}, 0, d, gpu_state_generic_read, nullptr,
                                                  &first_),
                  gpu_ok);
        void* p = nullptr;
        ASSERT_EQ(first_->map(0, nullptr, &p), gpu_ok);
        d3d12_rd().d3d.vp_vb = first_;
        // The buffer stays mapped for its whole life; the batch writes vertices through this
        // pointer.
        d3d12_rd().d3d.vp_vb_map = static_cast<uint8_t*>(p);
        first_->add_ref();   // the test's own reference, to see when the batch lets go
    }
    // The buffers go before the device that made them. Each pointer is cleared after its release
    // because some tests call TearDown and SetUp themselves to start again with a fresh buffer.
    void TearDown() override
    {
        if (d3d12_batch_view().vp_vb_old)
            d3d12_batch_view().vp_vb_old->release();
        if (d3d12_rd().d3d.vp_vb)
            d3d12_rd().d3d.vp_vb->release();
        d3d12_batch_probe().vp_vb_old = nullptr;
        d3d12_rd().d3d.vp_vb = nullptr;
        if (first_)
            first_->release();
        first_ = nullptr;
        d3d12_rd().d3d.device = nullptr;
        if (dev_)
            dev_->release();
        dev_ = nullptr;
        gpu_set_executor(gpu_executor::vulkan);
        D3d12BatchTest::TearDown();
    }

    // Bytes used so far in the current half, with a pattern.
    void use(uint64_t bytes)
    {
        uint8_t* half = d3d12_rd().d3d.vp_vb_map + (d3d12_rd().d3d.vb_parity & 1) * d3d12_batch_view().vp_half;
        for (uint64_t i = 0; i < bytes; ++i)
            half[i] = static_cast<uint8_t>(i * 7 + 1);
        d3d12_rd().d3d.vp_vb_off = static_cast<uint32_t>(bytes);
    }
    static bool holds_pattern(const uint8_t* p, uint64_t bytes)
    {
        for (uint64_t i = 0; i < bytes; ++i)
            if (p[i] != static_cast<uint8_t>(i * 7 + 1))
                return false;
        return true;
    }
    static bool all_zero(const uint8_t* p, uint64_t bytes)
    {
        for (uint64_t i = 0; i < bytes; ++i)
            if (p[i])
                return false;
        return true;
    }
    // A draw of `vertices` unpacked vertices.
    static std::string room(uint32_t vertices)
    {
        // Without a usable program a vertex takes 256 bytes, so 8192 vertices ask for 2 MiB and
        // 16384 for 4 MiB.
        return log_capture_run(LOG_CAPTURE_ERR, [&] { batch_room(vertices); }).err;
    }

    gpu_device* dev_ = nullptr;
    gpu_resource* first_ = nullptr;
};

TEST_F(D3d12BatchGrowthTest, GrowthFlushesTheBatchFirstAndCopiesNothing)
{
    fill(2, false);
    // 3 MiB used plus 2 MiB requested exceed the 4 MiB half. The batch is replayed first, which
    // sets the write offset back to 0, so there is nothing left to copy into the new buffer.
    use(3 * MIB);
    const std::string err = room(8192);   // need 5 MiB
    EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 1u);   // replayed before the switch
    EXPECT_STREQ(d3d12_gate_view().rf_why, "full");
    EXPECT_EQ(d3d12_rd().d3d.vb_parity, 1);
    EXPECT_EQ(d3d12_batch_view().vp_half, 16 * MIB);   // max(6, 6.25) MiB rounded to 16 MiB
    EXPECT_NE(d3d12_rd().d3d.vp_vb, first_);
    EXPECT_EQ(d3d12_batch_view().vp_vb_old, first_);   // the GPU may still read it
    // One reference is the test's own, the other is the batch's while the buffer waits in
    // vp_vb_old.
    EXPECT_EQ(refs_of(first_), 2u);
    EXPECT_TRUE(all_zero(d3d12_rd().d3d.vp_vb_map, 2 * d3d12_batch_view().vp_half));
    EXPECT_EQ(d3d12_rd().d3d.vp_vb->get_desc().width, 32 * MIB);
    EXPECT_NE(err.find("[VPVB] grew vertex buffer 4 -> 16 MB per half (32 MB, x2 parity; need 5 MB): flushed the "
                       "batch first, copied 0 of 3 MB, "),
              std::string::npos)
        << err;
}

TEST_F(D3d12BatchGrowthTest, GrowthWithoutFlushCopiesIntoTheSameParityHalf)
{
    EnvGuard env({{"RT_VB_GROW_FLUSH", "0"}});
    // Both parities are tried because the half's position changes with its size: the second half
    // starts at 4 MiB in the old buffer and at 16 MiB in the new one. A copy using the same offset
    // on both sides would pass for parity 0 only.
    for (uint8_t parity : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "parity " << int(parity));
        if (parity) {   // a fresh buffer for the second half's case
            TearDown();
            SetUp();
        }
        d3d12_rd().d3d.vb_parity = parity;
        fill(2, false);
        use(3 * MIB);
        const std::string err = room(8192);
        EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 0u);
        // The two records stay in the batch and refer to vertices by their offset within the half.
        // That is why the parity and the write offset must survive the growth and the bytes must
        // land at the same place in the new half.
        EXPECT_EQ(d3d12_rd().d3d.record_count, 2u);
        EXPECT_EQ(d3d12_rd().d3d.vb_parity, parity);
        EXPECT_EQ(d3d12_rd().d3d.vp_vb_off, 3 * MIB);
        ASSERT_EQ(d3d12_batch_view().vp_half, 16 * MIB);
        EXPECT_TRUE(holds_pattern(d3d12_rd().d3d.vp_vb_map + parity * d3d12_batch_view().vp_half, 3 * MIB));
        EXPECT_TRUE(all_zero(d3d12_rd().d3d.vp_vb_map + (parity ^ 1) * d3d12_batch_view().vp_half, 3 * MIB));
        EXPECT_EQ(d3d12_batch_view().vp_vb_old, first_);
        EXPECT_NE(err.find("need 5 MB): copied 3 MB, "), std::string::npos) << err;
    }
}

TEST_F(D3d12BatchGrowthTest, TwoGrowthsInOneBatchReleaseTheFirstGrownBufferAtOnce)
{
    // Without the flush both growths fall into one batch, so the GPU never gets to see the buffer
    // in the middle.
    EnvGuard env({{"RT_VB_GROW_FLUSH", "0"}});
    fill(1, false);
    use(3 * MIB);
    room(8192);
    gpu_resource* grown = d3d12_rd().d3d.vp_vb;
    ASSERT_EQ(d3d12_batch_view().vp_half, 16 * MIB);
    // The test's own reference keeps the buffer alive, so that its count can still be read after
    // the batch has let go.
    grown->add_ref();
    use(15 * MIB);
    const std::string err = room(8192);   // need 17 MiB: 32 MiB halves
    EXPECT_EQ(d3d12_batch_view().vp_half, 32 * MIB);
    EXPECT_EQ(refs_of(grown), 1u);          // only the test holds it: never submitted, released
    // There is one place for a waiting buffer. It must go on holding the start-up buffer, which
    // earlier frames may have used, and not be overwritten by the second replacement.
    EXPECT_EQ(d3d12_batch_view().vp_vb_old, first_);         // the pre-batch buffer waits for the GPU
    EXPECT_EQ(refs_of(first_), 2u);
    EXPECT_TRUE(holds_pattern(d3d12_rd().d3d.vp_vb_map, 15 * MIB));
    EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 0u);
    EXPECT_NE(err.find("[VPVB] grew vertex buffer 16 -> 32 MB per half"), std::string::npos) << err;
    grown->release();
}

TEST_F(D3d12BatchGrowthTest, WithoutPackingGrowthJumpsToTheCap)
{
    EnvGuard env({{"RSX_VB_PACK", "0"}, {"RT_VB_GROW_FLUSH", "0"}});
    fill(1, false);
    use(MIB);
    // 1 MiB used plus 4 MiB requested need 5 MiB, the same need that leads to 16 MiB halves when
    // packing is on. With full-size vertices the growth goes straight to the 64 MiB cap.
    room(16384);
    EXPECT_EQ(d3d12_batch_view().vp_half, 64 * MIB);
    EXPECT_EQ(d3d12_rd().d3d.vp_vb->get_desc().width, 128 * MIB);
}

TEST_F(D3d12BatchGrowthTest, AFailedGrowthSplitsAndStopsGrowthForGood)
{
    // Growing to 16 MiB per half takes a 32 MiB buffer, which this limit refuses, while the 8 MiB
    // start-up buffer already exists.
    gpu_trace_set_allocation_limit(dev_, 16 * MIB);
    fill(2, false);
    use(3 * MIB);
    const uint32_t created = committed_resources(dev_);
    std::string err = room(8192);
    EXPECT_NE(err.find("[VPVB] grow to 16 MB per half failed; batches split instead\n"), std::string::npos) << err;
    // The cap is lowered to the present half. That is what keeps later shortages from trying to
    // grow again.
    EXPECT_EQ(d3d12_batch_view().vp_cap, 4 * MIB);
    EXPECT_EQ(d3d12_batch_view().vp_half, 4 * MIB);
    EXPECT_EQ(d3d12_rd().d3d.vp_vb, first_);
    EXPECT_EQ(d3d12_batch_view().vp_vb_old, nullptr);
    EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 1u);   // the shortage became an early replay
    // Even with memory to spare now, no growth is tried again.
    gpu_trace_set_allocation_limit(dev_, 0);
    fill(2, false);
    use(3 * MIB);
    err = room(8192);
    EXPECT_EQ(err.find("[VPVB]"), std::string::npos) << err;
    // The count was read before the refused attempt, so neither that attempt nor the second
    // shortage has added a buffer.
    EXPECT_EQ(committed_resources(dev_), created);
    EXPECT_EQ(d3d12_rd().d3d.frame_count.load(), 2u);
    EXPECT_EQ(d3d12_batch_view().vp_half, 4 * MIB);
}

TEST_F(D3d12BatchGrowthTest, AReplacedBufferIsReleasedOnlyAfterASuccessfulWait)
{
    EnvGuard env({{"RT_VB_GROW_FLUSH", "0"}});
    fill(1, false);
    use(3 * MIB);
    room(8192);
    ASSERT_EQ(d3d12_batch_view().vp_vb_old, first_);
    // The replay's wait timed out: the GPU may still read the old buffer.
    d3d12_batch_set_gpu_wait_for_tests(wait_fails);
    // Five failed waits may print only three messages. The buffer is kept all the same, with the
    // batch's reference still on it.
    std::string err = log_capture_run(LOG_CAPTURE_ERR, [] {
        for (int i = 0; i < 5; ++i)
            d3d12_batch_release_old_vb();
    }).err;
    EXPECT_EQ(d3d12_batch_view().vp_vb_old, first_);
    EXPECT_EQ(refs_of(first_), 2u);
    EXPECT_EQ(kit_count_of(err, "[VPVB] GPU wait failed: the replaced vertex buffer is kept until a later wait\n"),
              3u);
    // A later wait that succeeds lets it go.
    d3d12_batch_set_gpu_wait_for_tests(nullptr);
    d3d12_batch_release_old_vb();
    EXPECT_EQ(d3d12_batch_view().vp_vb_old, nullptr);
    EXPECT_EQ(refs_of(first_), 1u);
    d3d12_batch_release_old_vb();   // nothing left: no wait, no change
    EXPECT_EQ(d3d12_batch_view().vp_vb_old, nullptr);
}

TEST_F(D3d12BatchGrowthTest, AGrowthAfterAFailedWaitKeepsBothBuffersTheGpuMayRead)
{
    struct wait_case {
        const char* flush;   // RT_VB_GROW_FLUSH
    };
    // The rule has to hold on both growth paths: the copying one, and the flushing one, which
    // replays before it replaces the buffer.
    for (const wait_case& c : {wait_case{"0"}, wait_case{nullptr}}) {
        SCOPED_TRACE(c.flush ? "copying growth" : "flushing growth");
        TearDown();
        SetUp();
        EnvGuard env({{"RT_VB_GROW_FLUSH", c.flush}});
        // First growth: the start-up buffer waits in batch.vp_vb_old.
        fill(1, false);
        use(3 * MIB);
        room(8192);
        gpu_resource* grown = d3d12_rd().d3d.vp_vb;
        // As with first_, this extra reference makes it visible whether the batch still holds the
        // buffer.
        grown->add_ref();
        // A replay submits the grown buffer; its wait fails, so the old one stays.
        d3d12_batch_set_gpu_wait_for_tests(wait_fails);
        // The split submits the batch that uses the grown buffer, and the release that follows
        // finds the wait failing. From here on the GPU may be reading both the start-up buffer and
        // the grown one.
        log_capture_run(LOG_CAPTURE_ERR, [] {
            batch_split();
            d3d12_batch_release_old_vb();
        });
        ASSERT_EQ(d3d12_batch_view().vp_vb_old, first_);
        // The next growth may release neither: it is put off.
        fill(1, false);
        use(15 * MIB);
        // 17 MiB are needed in a 16 MiB half. Replacing the grown buffer would mean parking it in
        // vp_vb_old, where the start-up buffer still waits, so one of them would have to be
        // released too early. The growth is postponed and the size stays.
        std::string err = room(8192);
        EXPECT_EQ(d3d12_rd().d3d.vp_vb, grown);
        EXPECT_EQ(refs_of(grown), 2u);
        EXPECT_EQ(d3d12_batch_view().vp_vb_old, first_);
        EXPECT_EQ(refs_of(first_), 2u);
        EXPECT_EQ(d3d12_batch_view().vp_half, 16 * MIB);
        EXPECT_NE(err.find("[VPVB] grow to 32 MB per half put off: the GPU has not finished with the replaced "
                           "buffer\n"),
                  std::string::npos)
            << err;
        // Once the GPU has finished, growth goes on and the old buffer goes.
        d3d12_batch_set_gpu_wait_for_tests(nullptr);
        // With the wait working again, the next shortage first releases the start-up buffer and
        // then parks the grown one in the freed place.
        log_capture_run(LOG_CAPTURE_ERR, [] { batch_split(); });
        fill(1, false);
        use(15 * MIB);
        err = room(8192);
        EXPECT_EQ(d3d12_batch_view().vp_half, 32 * MIB) << err;
        EXPECT_EQ(refs_of(first_), 1u);
        EXPECT_EQ(d3d12_batch_view().vp_vb_old, grown);
        // Gives back only the test's reference; the batch's own is released by TearDown through
        // vp_vb_old.
        grown->release();
    }
}

} // namespace
