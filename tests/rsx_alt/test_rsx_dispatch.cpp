// The register-file dispatcher: immediate vertex forms, program and constant
// uploads, begin/end with inline data, the sinks, and the accessors.
#include "runtime/rsx_alt/rsx_dispatch.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Every sink call as a line, in order.
struct recorder {
    // Tests compare this whole vector, so both the order of sink calls and any unexpected extra
    // call make them fail.
    std::vector<std::string> calls;
    // Replaced by each inline_array call, so it holds only the latest batch.
    std::vector<uint8_t> inline_bytes;
    // Filled from inside the immediate_vertex sink, so it shows what a renderer would read at that
    // moment, not the state after the method returns.
    float attr0_at_vertex[4] = {};
};

// ~0u marks an absent argument, so a real value of 0xFFFFFFFF would vanish from the line. Zero is
// printed: line("draw_arrays", 16, 3) gives "draw_arrays 16 3".
std::string line(const char* name, uint32_t a = ~0u, uint32_t b = ~0u)
{
    std::string s = name;
    if (a != ~0u)
        s += " " + std::to_string(a);
    if (b != ~0u)
        s += " " + std::to_string(b);
    return s;
}

// The cast is valid only because recording_sinks stores a recorder pointer, and nothing else, in
// ctx.
recorder* rec(void* ctx)
{
    return static_cast<recorder*>(ctx);
}

// The lambdas capture nothing and find their recorder through ctx, so the recorder must outlive
// every dispatch made with the returned table.
rsx_dispatch_sinks recording_sinks(recorder* r)
{
    rsx_dispatch_sinks k{};
    k.ctx = r;
    k.clear = [](void* c, rsx_dispatch_state*, uint32_t mask) { rec(c)->calls.push_back(line("clear", mask)); };
    k.begin = [](void* c, rsx_dispatch_state*, uint32_t p) { rec(c)->calls.push_back(line("begin", p)); };
    k.end = [](void* c, rsx_dispatch_state*) { rec(c)->calls.push_back("end"); };
    k.draw_arrays = [](void* c, rsx_dispatch_state*, uint32_t f, uint32_t n) {
        rec(c)->calls.push_back(line("draw_arrays", f, n));
    };
    k.draw_index = [](void* c, rsx_dispatch_state*, uint32_t f, uint32_t n) {
        rec(c)->calls.push_back(line("draw_index", f, n));
    };
    k.inline_array = [](void* c, rsx_dispatch_state*, const uint8_t* d, uint32_t n) {
        rec(c)->calls.push_back(line("inline_array", n));
        // The bytes are copied during the call, so later checks do not depend on what the
        // dispatcher does with its buffer afterwards.
        rec(c)->inline_bytes.assign(d, d + n);
    };
    k.flip = [](void* c, rsx_dispatch_state*, uint32_t d) { rec(c)->calls.push_back(line("flip", d)); };
    k.immediate_vertex = [](void* c, rsx_dispatch_state* s) {
        rec(c)->calls.push_back("immediate_vertex");
        rsx_dsp_vertex_default(s, 0, rec(c)->attr0_at_vertex);
    };
    return k;
}

class RsxDispatch : public ::testing::Test {
protected:
    // Table-driven tests also call this by hand to start each row afresh. The recorder is assigned
    // in place, so the address held in sinks.ctx stays valid across those restarts.
    void SetUp() override
    {
        runtime_reset_for_tests();
        r = recorder{};
        sinks = recording_sinks(&r);
        rsx_dispatch_init(s.get(), &sinks);
    }
    // Takes a byte offset as the method numbers do, while the array is indexed by word: 0x1C10
    // reads regs[0x704].
    uint32_t reg(uint32_t m) const { return s->regs[m / 4]; }
    uint32_t writes(uint32_t m) const { return s->writes[m / 4]; }
    // Reads the canonical block, 16 bytes per attribute and 4 per component, so attribute 2 starts
    // at 0x1C20. The raw register bits are reinterpreted as floats, not converted.
    std::vector<float> attr(uint32_t n) const
    {
        std::vector<float> v(4);
        for (uint32_t c = 0; c < 4; ++c)
            v[c] = std::bit_cast<float>(reg(0x1C00 + 16 * n + 4 * c));
        return v;
    }
    void method(uint32_t m, uint32_t data) { rsx_dispatch_method(s.get(), m, data); }

    // Large: never on the stack.
    std::unique_ptr<rsx_dispatch_state> s = std::make_unique<rsx_dispatch_state>();
    recorder r;
    rsx_dispatch_sinks sinks{};
};

uint32_t fb(float f)
{
    return std::bit_cast<uint32_t>(f);
}

TEST_F(RsxDispatch, InitSeedsFourRegistersWithoutCountingThem)
{
    EXPECT_EQ(reg(0x0324), 0x01010101u);
    EXPECT_EQ(reg(0x1834), 0x0901u);
    EXPECT_EQ(rsx_dsp_clear_zstencil(s.get()), 0xFFFFFF00u);
    EXPECT_EQ(reg(0x1D78), 1u);
    // A counter of zero is what separates a seeded value from one the guest wrote.
    for (uint32_t m : {0x0324u, 0x1834u, 0x1D8Cu, 0x1D78u})
        EXPECT_EQ(writes(m), 0u) << std::hex << m;
}

// Each immediate form, written outside begin/end, as the canonical block and
// the counters it touches.
TEST_F(RsxDispatch, ImmediateFormsFillTheCanonicalBlockWithTheirCounters)
{
    struct row {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> words;
        uint32_t attr;
        std::vector<float> want;
        uint32_t counted[4];   // writes of x y z w
    };
    // The packed forms take their first component from the low bits. 0xFFFE0003 splits into 3 for
    // x and 0xFFFE, which is -2, for y. 0xFF000080 gives 128/255 for x and 255/255 for w.
    // 0x80017FFF gives 32767 and -32767, which the normalised form divides down to 1 and -1. Short
    // forms also write, and count, the defaults 0, 0, 1 for the components they lack, but one word
    // of 0A80 touches x and y alone.
    const row rows[] = {
        {"1E44 one float", {{0x1E44, 0x40000000}}, 1, {2.0f, 0, 0, 1.0f}, {1, 1, 1, 1}},
        {"1880 two floats", {{0x1888, fb(3.0f)}, {0x188C, fb(-4.0f)}}, 1, {3.0f, -4.0f, 0, 1.0f}, {1, 1, 1, 1}},
        {"1500 three floats, fourth word ignored",
         {{0x1510, fb(1.5f)}, {0x1514, fb(2.5f)}, {0x1518, fb(3.5f)}, {0x151C, fb(9.0f)}},
         1,
         {1.5f, 2.5f, 3.5f, 1.0f},
         {1, 1, 1, 1}},
        {"1900 two shorts", {{0x1904, 0xFFFE0003}}, 1, {3.0f, -2.0f, 0, 1.0f}, {1, 1, 1, 1}},
        {"1940 four bytes", {{0x1940, 0xFF000080}}, 0, {128.0f / 255.0f, 0, 0, 1.0f}, {1, 1, 1, 1}},
        {"1980 four shorts", {{0x1980, 0x80017FFF}, {0x1984, 0x00020001}}, 0, {32767.0f, -32767.0f, 1.0f, 2.0f},
         {1, 1, 1, 1}},
        {"0A80 normalised shorts", {{0x0A80, 0x80017FFF}}, 0, {1.0f, -1.0f, 0, 0}, {1, 1, 0, 0}},
        {"1C00 canonical", {{0x1C20, fb(7.0f)}}, 2, {7.0f, 0, 0, 0}, {1, 0, 0, 0}},
    };
    for (const row& w : rows) {
        // Counters accumulate in the state, so without a restart a later row would see the writes
        // of the rows before it.
        SetUp();
        for (const auto& [m, d] : w.words)
            method(m, d);
        EXPECT_EQ(attr(w.attr), w.want) << w.name;
        for (uint32_t c = 0; c < 4; ++c)
            EXPECT_EQ(writes(0x1C00 + 16 * w.attr + 4 * c), w.counted[c]) << w.name << " component " << c;
        for (const auto& [m, d] : w.words) {
            // The register that was written keeps its own count besides the canonical ones, even
            // for the ignored word at 0x151C. Canonical words are left out here because the exact
            // counts above cover them.
            if (m < 0x1C00 || m >= 0x1D00) {
                EXPECT_GE(writes(m), 1u) << w.name;
            }
        }
        EXPECT_TRUE(r.calls.empty()) << w.name;   // no primitive is open
    }
}

TEST_F(RsxDispatch, TheImmediateVertexSinkRunsOnTheWordThatCompletesAttributeZero)
{
    struct row {
        std::vector<std::pair<uint32_t, uint32_t>> words;
        size_t calls_after_first;
    };
    const row rows[] = {
        {{{0x1880, fb(5.0f)}, {0x1884, fb(6.0f)}}, 0},                          // two floats
        {{{0x1500, fb(1.0f)}, {0x1504, fb(2.0f)}, {0x1508, fb(3.0f)}}, 0},      // three floats
        {{{0x1C00, 0}, {0x1C04, 0}, {0x1C08, 0}, {0x1C0C, 0x3F800000u}}, 0},       // canonical
        {{{0x1980, 1}, {0x1984, 2}}, 0},
        {{{0x0A80, 1}, {0x0A84, 2}}, 0},
        {{{0x1E40, fb(1.0f)}}, 1},
        {{{0x1900, 1}}, 1},
        {{{0x1940, 1}}, 1},
    };
    for (const row& w : rows) {
        SetUp();
        // A non-zero value opens a primitive. It has to be open, since the same forms outside
        // begin/end reach no sink.
        method(0x1808, 5);
        ASSERT_EQ(r.calls, std::vector<std::string>{"begin 5"});
        for (size_t i = 0; i < w.words.size(); ++i) {
            method(w.words[i].first, w.words[i].second);
            // The begin is call one, so the count must stay at 1 until the last word of the form
            // brings it to 2.
            const size_t want = i + 1 == w.words.size() ? 2 : 1;
            EXPECT_EQ(r.calls.size(), want) << std::hex << w.words[i].first;
        }
        EXPECT_EQ(r.calls.back(), "immediate_vertex");
    }
    // The sink sees the block already updated.
    SetUp();
    method(0x1808, 5);
    method(0x1880, fb(5.0f));
    method(0x1884, fb(6.0f));
    EXPECT_EQ(std::vector<float>(r.attr0_at_vertex, r.attr0_at_vertex + 4),
              (std::vector<float>{5.0f, 6.0f, 0.0f, 1.0f}));
    // Attribute 1's forms never call it.
    method(0x1E44, fb(1.0f));
    // This is the second, completing word of attribute 1's pair, the place where attribute 0 would
    // have fired. The two calls counted below are the begin and the vertex from 0x1884.
    method(0x188C, fb(1.0f));
    EXPECT_EQ(r.calls.size(), 2u);
}

TEST_F(RsxDispatch, ProgramAndConstantUploadsStopAtTheirTables)
{
    // Eight instructions from slot 540: 540 to 543 are kept, the slot still advances.
    method(0x1E9C, 540);
    // Four words make an instruction, so 32 words are eight and the slot moves from 540 to 548,
    // past the end of the table.
    for (uint32_t w = 0; w < 32; ++w)
        method(0x0B80 + 4 * (w % 32), 0x100 + w);
    EXPECT_EQ(reg(0x1E9C), 548u);
    // Only the first 16 words have a home, at program[2160] to program[2175]; the other 16 must be
    // dropped without disturbing them.
    for (uint32_t w = 0; w < 16; ++w)
        EXPECT_EQ(s->program[4 * 540 + w], 0x100 + w);
    // A burst of eight constants from slot 510: 510 and 511 kept, the slot not advanced.
    method(0x1EFC, 510);
    // The constant is the load slot plus the word index over four. Words 0 to 3 go to 510 and
    // words 4 to 7 to 511, so 0x207 ends up in c[511].w, and the rest are dropped.
    for (uint32_t w = 0; w < 32; ++w)
        method(0x1F00 + 4 * w, 0x200 + w);
    EXPECT_EQ(reg(0x1EFC), 510u);
    EXPECT_EQ(s->constants[510][0], 0x200u);
    EXPECT_EQ(s->constants[511][3], 0x207u);
    // A load slot near 2^32 must not wrap onto the first constants.
    method(0x1EFC, 0xFFFFFFFF);
    // 0x1F10 is word 4, one constant past the load slot. In 32-bit arithmetic 0xFFFFFFFF + 1 is 0,
    // so an unguarded sum would pass a range check and overwrite c[0].
    method(0x1F10, 0xDEAD);
    EXPECT_EQ(s->constants[0][0], 0u);
    EXPECT_EQ(s->constants[1][0], 0u);
}

TEST_F(RsxDispatch, InlineArraysFillTheirBufferExactlyAndCountEachLostWord)
{
    method(0x1808, 8);
    // 16384 words of four bytes fill the 65536-byte buffer to the last byte, which must not yet
    // count as an overflow.
    for (uint32_t i = 0; i < 16384; ++i)
        method(0x1818, 0x01020304 + i);
    EXPECT_EQ(s->inline_len, 65536u);
    // Zero closes the primitive. The pending inline data is delivered first, so a sink receives it
    // while the primitive is still open.
    method(0x1808, 0);
    ASSERT_EQ(r.calls, (std::vector<std::string>{"begin 8", "inline_array 65536", "end"}));
    EXPECT_EQ(r.inline_bytes[0], 0x01);   // big-endian, as the guest wrote it
    EXPECT_EQ(r.inline_bytes[3], 0x04);
    // The last word is 0x01020304 + 0x3FFF = 0x01024303, and its lowest byte, 0x03, comes last in
    // big-endian order.
    EXPECT_EQ(r.inline_bytes[65535], static_cast<uint8_t>(0x04 + 16383));

    // The 16,385th word empties the buffer; an end with nothing after it
    // calls no inline sink.
    r.calls.clear();
    method(0x1808, 8);
    for (uint32_t i = 0; i < 16385; ++i)
        method(0x1818, i);
    EXPECT_EQ(s->inline_overflows, 1u);
    method(0x1808, 0);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"begin 8", "end"}));
    // Words after the overflow are delivered.
    r.calls.clear();
    method(0x1808, 8);
    // Word 16385 finds the buffer full, empties it and is itself lost; word 16386 then starts
    // over, which leaves exactly 4 bytes to deliver. The overflow counter carries on from the
    // previous case and reaches 2.
    for (uint32_t i = 0; i < 16386; ++i)
        method(0x1818, i);
    method(0x1808, 0);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"begin 8", "inline_array 4", "end"}));
    EXPECT_EQ(s->inline_overflows, 2u);
    // A begin while one is open restarts it, discarding what it held.
    r.calls.clear();
    method(0x1808, 8);
    method(0x1818, 1);
    // No end is reported for the abandoned primitive, and the word sent before this begin never
    // reaches the inline sink.
    method(0x1808, 9);
    method(0x1808, 0);
    EXPECT_EQ(r.calls, (std::vector<std::string>{"begin 8", "begin 9", "end"}));
}

TEST_F(RsxDispatch, ActionMethodsCallTheirSinksAndOutOfRangeMethodsAreDropped)
{
    // The top byte holds the count minus one and the low 24 bits the first element, so this is 3
    // vertices from 16. The index draw below has a top byte of 0 and therefore a count of 1.
    method(0x1814, (2u << 24) | 16);
    method(0x1824, 5);
    method(0x1D94, 0xF3);
    method(0xE920, 1);
    method(0xE924, 2);
    method(0xE944, 3);
    method(0x0920, 4);   // subchannel 0's 0x920 is a vertex texture register, not a flip
    method(0x1817, (1u << 24) | 3);   // the low two bits are ignored
    EXPECT_EQ(r.calls, (std::vector<std::string>{"draw_arrays 16 3", "draw_index 5 1", "clear 243", "flip 1",
                                                 "flip 2", "flip 3", "draw_arrays 3 2"}));
    log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        // 0xFFFC is the last register and is stored. The next method up, 0x10000, is the first to
        // be refused.
        method(0xFFFC, 7);
        method(0x10000, 1);
        // The low two bits are cleared before the report, which is why the message names 0xFFFFC.
        method(0xFFFFF, 2);
        method(0x100000 | 0x1D94, 9);   // bits above 19 are ignored: a clear
    });
    EXPECT_EQ(reg(0xFFFC), 7u);
    EXPECT_EQ(text.err,
              "[rsx-dispatch] method 0x10000 (arg 0x00000001) out of range -- dropped\n"
              "[rsx-dispatch] method 0xFFFFC (arg 0x00000002) out of range -- dropped\n");
    EXPECT_EQ(r.calls.back(), "clear 9");
    // Only the first eight of the process are reported.
    text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        for (int i = 0; i < 10; ++i)
            method(0x20000, i);
    });
    // The two reports above already used part of the limit of eight, so ten more bad methods print
    // only six lines.
    EXPECT_EQ(std::count(text.err.begin(), text.err.end(), '\n'), 6);
}

TEST_F(RsxDispatch, WriteCountersStopAtTheTopInsteadOfWrapping)
{
    // One below the top: the first write reaches UINT32_MAX and the second must leave it there.
    s->writes[0x1E44 / 4] = UINT32_MAX - 1;
    // 0x1C10 is attribute 1's x, which each write to 0x1E44 also fills and counts, so the derived
    // counter has to saturate too.
    s->writes[0x1C10 / 4] = UINT32_MAX;
    method(0x1E44, fb(1.0f));
    method(0x1E44, fb(1.0f));
    EXPECT_EQ(writes(0x1E44), UINT32_MAX);
    EXPECT_EQ(writes(0x1C10), UINT32_MAX);
}

TEST_F(RsxDispatch, TheConstantLogPrintsItsRangeOnly)
{
    EnvGuard env({{"RSX_CONST_LOG", "3,4"}});
    // SetUp ran before the variable was set, so the runtime is reset again to make sure the range
    // is read with it in place.
    runtime_reset_for_tests();
    const log_capture_text text = log_capture_run(LOG_CAPTURE_ERR, [&] {
        method(0x1EFC, 2);
        // Sixteen words from slot 2 cover constants 2 to 5, and only words 4 to 11 fall in the
        // range 3 to 4. The id in each message is the load slot, not the constant written.
        for (uint32_t w = 0; w < 16; ++w)
            method(0x1F00 + 4 * w, w);
    });
    EXPECT_EQ(text.err,
              "[const-load] c[3].x = 0x00000004 (method 0x1F10 id=2)\n"
              "[const-load] c[3].y = 0x00000005 (method 0x1F14 id=2)\n"
              "[const-load] c[3].z = 0x00000006 (method 0x1F18 id=2)\n"
              "[const-load] c[3].w = 0x00000007 (method 0x1F1C id=2)\n"
              "[const-load] c[4].x = 0x00000008 (method 0x1F20 id=2)\n"
              "[const-load] c[4].y = 0x00000009 (method 0x1F24 id=2)\n"
              "[const-load] c[4].z = 0x0000000A (method 0x1F28 id=2)\n"
              "[const-load] c[4].w = 0x0000000B (method 0x1F2C id=2)\n");
}

TEST_F(RsxDispatch, AccessorsDecodeTheirRegistersAndAnswerZeroOutOfRange)
{
    method(0x0208, 0x4000 | (2 << 8) | (1 << 5) | 5);   // aa mode 4: both axes sampled twice
    // The high half is the extent and the low half the origin. Both are scaled by the sample
    // factor, so 640 and 8 come back as 1280 and 16.
    method(0x0200, (640u << 16) | 8);
    method(0x0204, (360u << 16) | 4);
    // The low bit of the context word tells main memory from local: this one yields 1 for colour,
    // while 0xFEED0000 yields 0 for depth.
    method(0x0194, 0xFEED0001);
    method(0x0210, 0x100000);
    method(0x020C, 2560);
    method(0x0198, 0xFEED0000);
    rsx_dsp_surface sf{};
    rsx_dsp_get_surface(s.get(), &sf);
    EXPECT_EQ(sf.color_format, 5u);
    EXPECT_EQ(sf.depth_format, 1u);
    EXPECT_EQ(sf.surface_type, 2u);
    EXPECT_EQ(sf.aa_mode, 4u);
    EXPECT_EQ(sf.sample_h, 2u);
    EXPECT_EQ(sf.sample_v, 2u);
    EXPECT_EQ(sf.clip_x, 16u);
    EXPECT_EQ(sf.width, 1280u);
    EXPECT_EQ(sf.clip_y, 8u);
    EXPECT_EQ(sf.height, 720u);
    EXPECT_EQ(sf.color_in_main[0], 1u);
    EXPECT_EQ(sf.color_offset[0], 0x100000u);
    EXPECT_EQ(sf.color_pitch[0], 2560u);
    EXPECT_EQ(sf.zeta_in_main, 0u);
    method(0x0208, 0x3000);   // aa mode 3: horizontal only
    rsx_dsp_get_surface(s.get(), &sf);
    EXPECT_EQ(sf.sample_h, 2u);
    EXPECT_EQ(sf.sample_v, 1u);

    // From the top down: frequency 1, stride 12, size 3, type 2. The word below keeps the location
    // in its top bit and the offset under it.
    method(0x1740 + 4 * 3, (1u << 16) | (12u << 8) | (3u << 4) | 2);
    method(0x1680 + 4 * 3, 0x80001000);
    rsx_dsp_vertex_attr va{};
    rsx_dsp_get_vertex_attr(s.get(), 3, &va);
    EXPECT_EQ(va.type, 2u);
    EXPECT_EQ(va.size, 3u);
    EXPECT_EQ(va.stride, 12u);
    EXPECT_EQ(va.frequency, 1u);
    EXPECT_EQ(va.offset, 0x1000u);
    EXPECT_EQ(va.location, 1u);
    // va still holds attribute 3's values, so zeros here prove that the accessor clears its output
    // for a bad index instead of leaving it alone.
    rsx_dsp_get_vertex_attr(s.get(), 16, &va);
    EXPECT_EQ(va.type | va.size | va.stride | va.offset | va.location, 0u);

    // Unit 15 is the last of the 32-byte texture blocks. A unit 16 would begin at 0x1C00, in the
    // immediate vertex block, and read vertex data as texture state.
    const uint32_t b = 0x1A00 + 32 * 15;
    method(b + 0, 0x80000040);
    // Mip count 3, format 0x85, dimension 2, then the cube bit (4) and a location of 2, which
    // means main memory.
    method(b + 4, (3u << 16) | (0x85u << 8) | (2u << 4) | 4 | 2);
    method(b + 12, 0x80000000);
    method(b + 24, (64u << 16) | 32);
    method(0x1840 + 4 * 15, (1u << 20) | 256);
    rsx_dsp_texture tx{};
    rsx_dsp_get_texture(s.get(), 15, &tx);
    EXPECT_EQ(tx.enabled, 1u);
    EXPECT_EQ(tx.offset, 0x40u);
    EXPECT_EQ(tx.in_main, 1u);
    EXPECT_EQ(tx.format, 0x85u);
    EXPECT_EQ(tx.dimension, 2u);
    EXPECT_EQ(tx.cube, 1u);
    EXPECT_EQ(tx.mip_levels, 3u);
    EXPECT_EQ(tx.width, 64u);
    EXPECT_EQ(tx.height, 32u);
    EXPECT_EQ(tx.pitch, 256u);
    EXPECT_EQ(tx.depth, 1u);
    rsx_dsp_get_texture(s.get(), 16, &tx);
    EXPECT_EQ(tx.enabled | tx.format | tx.width | tx.control0, 0u);
    rsx_dsp_vertex_texture vt{};
    method(0x0900 + 32 * 3 + 12, 0x80000000);
    method(0x0900 + 32 * 3 + 16, (2u << 20) | 128);
    rsx_dsp_get_vertex_texture(s.get(), 3, &vt);
    EXPECT_EQ(vt.enabled, 1u);
    EXPECT_EQ(vt.pitch, 128u);
    EXPECT_EQ(vt.depth, 2u);
    rsx_dsp_get_vertex_texture(s.get(), 4, &vt);
    EXPECT_EQ(vt.enabled | vt.pitch, 0u);

    method(0x181C, 0x2000);
    // The low bit is the location and the 0x10 bit selects 16-bit indices, so is32 turns to 1 when
    // that bit is clear.
    method(0x1820, 0x11);
    rsx_dsp_index_array ia{};
    rsx_dsp_get_index_array(s.get(), &ia);
    EXPECT_EQ(ia.offset, 0x2000u);
    EXPECT_EQ(ia.location, 1u);
    EXPECT_EQ(ia.is32, 0u);
    method(0x1820, 0x1);
    rsx_dsp_get_index_array(s.get(), &ia);
    EXPECT_EQ(ia.is32, 1u);

    // An immediate value of all zeros is no value.
    float d[4];
    method(0x1C20, 0);
    rsx_dsp_vertex_default(s.get(), 2, d);
    EXPECT_EQ(std::vector<float>(d, d + 4), (std::vector<float>{0, 0, 0, 1}));
    method(0x1E48, fb(0.5f));
    rsx_dsp_vertex_default(s.get(), 2, d);
    EXPECT_EQ(std::vector<float>(d, d + 4), (std::vector<float>{0.5f, 0, 0, 1}));
    // An attribute out of range answers 0, 0, 0, 1 like an unset one, not four zeros as the other
    // accessors do.
    rsx_dsp_vertex_default(s.get(), 16, d);
    EXPECT_EQ(std::vector<float>(d, d + 4), (std::vector<float>{0, 0, 0, 1}));

    method(0x08E4, 0x12340002);
    // Starts at a value the accessor never returns, so a missing write would show.
    uint32_t in_main = 7;
    EXPECT_EQ(rsx_dsp_fragment_program(s.get(), &in_main), 0x12340000u);
    EXPECT_EQ(in_main, 1u);
    method(0x08E4, 0x12340001);
    EXPECT_EQ(rsx_dsp_fragment_program(s.get(), &in_main), 0x12340000u);
    EXPECT_EQ(in_main, 0u);

    method(0x1DAC, 1);
    // 0x10000 cannot occur in a 16-bit index, so restart is reported off for 16-bit indices (0)
    // and on for 32-bit ones (1). 0xFFFF fits both.
    method(0x1DB0, 0x10000);
    EXPECT_EQ(rsx_dsp_restart_index_enabled(s.get(), 0), 0u);
    EXPECT_EQ(rsx_dsp_restart_index_enabled(s.get(), 1), 1u);
    method(0x1DB0, 0xFFFF);
    EXPECT_EQ(rsx_dsp_restart_index_enabled(s.get(), 0), 1u);
    EXPECT_EQ(rsx_dsp_restart_index(s.get()), 0xFFFFu);

    method(0x0A00, (1280u << 16) | 10);
    method(0x0A04, (720u << 16) | 20);
    method(0x0A30, fb(640.0f));
    method(0x0A2C, fb(0.5f));
    rsx_dsp_viewport vp{};
    rsx_dsp_get_viewport(s.get(), &vp);
    EXPECT_EQ(vp.x, 10u);
    EXPECT_EQ(vp.width, 1280u);
    EXPECT_EQ(vp.y, 20u);
    EXPECT_EQ(vp.height, 720u);
    // Scale and offset come back as raw register bits, hence the comparison with fb().
    EXPECT_EQ(vp.scale[0], fb(640.0f));
    EXPECT_EQ(vp.offset[3], fb(0.5f));
}

TEST_F(RsxDispatch, SeedsCopyAtMostTheirTablesAndCountNoWrite)
{
    // 0x5000 words is more than the 16384 registers and the 2176 program words, so both copies
    // have to be cut short.
    std::vector<uint32_t> words(0x5000, 0xAB);
    rsx_dispatch_seed_registers(s.get(), words.data(), static_cast<uint32_t>(words.size()));
    rsx_dispatch_seed_transform_program(s.get(), words.data(), static_cast<uint32_t>(words.size()));
    // Three words end in the middle of a constant: x, y and z are set and w keeps its zero.
    rsx_dispatch_seed_transform_constants(s.get(), words.data(), 3);
    EXPECT_EQ(reg(0xFFFC), 0xABu);
    EXPECT_EQ(writes(0xFFFC), 0u);
    EXPECT_EQ(s->program[2175], 0xABu);
    EXPECT_EQ(s->constants[0][2], 0xABu);
    EXPECT_EQ(s->constants[0][3], 0u);
    EXPECT_EQ(s->inline_len, 0u);   // the field after the program is untouched
}

} // namespace
