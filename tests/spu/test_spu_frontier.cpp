// The frontier trace ring: configuration modes, arming, the filters, the
// numbered dumps and their limits, the binary file byte for byte, the text
// file's sequence walk, and emitters racing a dump.
#include "runtime/spu/spu_frontier.h"
#include "runtime/spu/spu_frontier_probe.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string read_file(const std::string& path)
{
    return log_capture_read_file(path);
}

// Reads n bytes starting at offset at as a little-endian number, working from the highest byte
// down. The cast to uint8_t stops a byte of 0x80 or more from being sign-extended over the bytes
// already shifted in. Nothing checks the range, so callers assert the file's size first or stay
// within the header and records. n may be at most 8.
uint64_t le(const std::string& bytes, size_t at, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// Splits at newlines. A closing newline adds no empty element, so the size of a dump's text is one
// header line plus one line for each record. Empty text gives an empty vector.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The ring is global state behind free functions, so a test starts with configure, then arms,
// emits or reports frames, then dumps and reads back the files under prefix(). Calling configure
// again in a loop begins a new round with an empty ring and dump numbers starting from 1.
class SpuFrontier : public RuntimeTest {
protected:
    // Configures the ring with PS3_FRONTIER_RING = mode and the given extra
    // switches, its dumps under the test's folder; returns init's answer and
    // keeps its lines.
    int configure(const char* mode, std::initializer_list<std::pair<const char*, const char*>> extra = {})
    {
        env_.set("PS3_FRONTIER_RING", mode);
        env_.set("PS3_FRONTIER_RING_PATH", prefix().c_str());
        env_.apply(extra);
        // The reset comes after the switches are set and before init, so that init starts from a
        // clean ring and sees this round's environment.
        runtime_reset_for_tests();
        int answer = 0;
        // log_capture_run hands back the captured text, so init's own result has to leave through
        // the reference captured by the lambda.
        init_lines_ = log_capture_run(LOG_CAPTURE_ERR, [&] { answer = kq_frontier_trace_init(); }).err;
        return answer;
    }
    // The path has no extension: a single dump adds .bin and .tsv to it, while numbered mode adds
    // _d1, _d2 and so on before the extension.
    std::string prefix() const { return dir_.path() + "/ring"; }
    // Returns 1 when the dump was accepted and 0 when it was refused. The log line is captured
    // either way and handed over only if the caller asks for it.
    int dump(uint32_t reason, std::string* line = nullptr)
    {
        int answer = 0;
        const std::string err = log_capture_run(LOG_CAPTURE_ERR, [&] { answer = kq_frontier_trace_dump(reason); }).err;
        if (line)
            *line = err;
        return answer;
    }
    static void emit(uint32_t type, uint32_t actor = 7, uint32_t pc = 0x100)
    {
        kq_frontier_trace_emit(type, actor, pc, 1, 2, 3, 4, 5, 6);
    }

    TempDir dir_;
    EnvGuard env_;
    std::string init_lines_;
};

TEST_F(SpuFrontier, UnsetOrZeroLeavesTheRingOffAndEveryCallQuiet)
{
    // "0x" counts as off just like "0", while a word such as "yes" turns the ring on, as the next
    // test shows.
    for (const char* mode : {"", "0", "0x"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(configure(mode), 0);
        EXPECT_EQ(init_lines_, "");
        EXPECT_EQ(kq_frontier_trace_enabled(), 0);
        kq_frontier_trace_arm(1, 2, 3, 4, 5, 6);
        emit(5);
        // Frame 400 is past the frame at which mode 3 arms, so this shows that progress cannot arm
        // a ring that is off.
        kq_frontier_trace_progress(400);
        EXPECT_EQ(kq_frontier_trace_is_armed(), 0);
        EXPECT_EQ(dump(1), 0);
    }
    EXPECT_EQ(read_file(prefix() + ".bin"), "");
}

TEST_F(SpuFrontier, ConfigurationLinesAndArmingByMode)
{
    struct row {
        const char* mode;
        const char* extra_name;
        const char* extra_value;
        const char* lines;
        int armed;
    };
    // The size in the messages is the capacity times the record size: 131072 * 56 = 7340032 bytes.
    // Only mode 2 is armed when init returns; the others stay dormant.
    const row rows[] = {
        {"1", nullptr, nullptr,
         "[frontier-ring] configured dormant capacity=131072 bytes=7340032 compact=0 parity=0\n", 0},
        {"yes", "PS3_FRONTIER_RING_COMPACT", "1",
         "[frontier-ring] configured dormant capacity=131072 bytes=7340032 compact=1 parity=0\n", 0},
        {"2", "PS3_FRONTIER_RING_TSV", "1",
         "[frontier-ring] configured dormant capacity=131072 bytes=7340032 compact=0 parity=0\n"
         "[frontier-ring] armed at init (PS3_FRONTIER_RING=2, numbered dumps, re-arm, cap 8, stall dumps gated until "
         "frame 300, tsv=1)\n",
         1},
        {"3", "PS3_FRONTIER_RING_PARITY", "1",
         "[frontier-ring] configured dormant capacity=131072 bytes=7340032 compact=0 parity=1\n"
         "[frontier-ring] dormant until frame 300 (PS3_FRONTIER_RING=3; bootstrap emits disabled \xE2\x80\x94 the "
         "armed-at-init ring correlated 5/5 with the early freeze, boots 49-53)\n",
         0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.mode);
        // Lives for one row only, so that a switch such as PS3_FRONTIER_RING_COMPACT does not
        // carry over into the next row, which expects compact=0.
        EnvGuard extra;
        if (r.extra_name)
            extra.set(r.extra_name, r.extra_value);
        EXPECT_EQ(configure(r.mode), 1);
        EXPECT_EQ(init_lines_, r.lines);
        EXPECT_EQ(kq_frontier_trace_enabled(), 1);
        EXPECT_EQ(kq_frontier_trace_is_armed(), r.armed);
    }
}

TEST_F(SpuFrontier, ModeThreeArmsAtFrameThreeHundredOnce)
{
    ASSERT_EQ(configure("3"), 1);
    // 299 is the last frame below the threshold, for both the arming and the gate on reason 1.
    kq_frontier_trace_progress(299);
    EXPECT_EQ(kq_frontier_trace_is_armed(), 0);
    EXPECT_EQ(dump(1), 0) << "reason 1 before frame 300";
    std::string line;
    EXPECT_EQ(dump(3, &line), 1) << "reason 3 is always accepted";
    EXPECT_NE(line.find("dumped n=1 reason=3 records=0 retained=0"), std::string::npos) << line;
    EXPECT_EQ(kq_frontier_trace_is_armed(), 0) << "a dump re-arms only a ring it found armed";
    const std::string armed =
        log_capture_run(LOG_CAPTURE_ERR, [] { kq_frontier_trace_progress(300); }).err;
    EXPECT_EQ(kq_frontier_trace_is_armed(), 1);
    const std::string again = log_capture_run(LOG_CAPTURE_ERR, [] { kq_frontier_trace_progress(301); }).err;
    EXPECT_EQ(again, "");
    EXPECT_EQ(dump(1, &line), 1) << "past frame 300 any reason";
    // The earlier dump with reason 3 took number 1, so this one is n=2. The single record is the
    // one written by arming at frame 300.
    EXPECT_NE(line.find("dumped n=2 reason=1 records=1 retained=1"), std::string::npos) << line;
    // The dump re-armed the ring (numbered mode); the arm record was the automatic one.
    EXPECT_EQ(kq_frontier_trace_is_armed(), 1);
    EXPECT_EQ(armed, "[frontier-ring] armed at frame 300 (mode 3 progress arm)\n");
}

TEST_F(SpuFrontier, NumberedDumpsRearmSevenTimesAndStopAtEight)
{
    ASSERT_EQ(configure("2"), 1);
    // No progress call has reported frame 300, so reason 1 is refused. The refusal uses up no
    // number: the first accepted dump below still writes _d1.
    EXPECT_EQ(dump(1), 0) << "the frame gate";
    for (int d = 1; d <= 8; ++d) {
        SCOPED_TRACE(d);
        std::string line;
        ASSERT_EQ(dump(3, &line), 1);
        const std::string bin = prefix() + "_d" + std::to_string(d) + ".bin";
        EXPECT_NE(line.find("binary=" + bin + " text=" + prefix() + "_d" + std::to_string(d) + ".tsv\n"),
                  std::string::npos)
            << line;
        // The binary has a fixed size, 48 + 7340032 = 7340080 bytes, however few records the ring
        // holds, because unused slots are written too.
        EXPECT_EQ(read_file(bin).size(), 48u + 131072u * 56u);
        EXPECT_EQ(read_file(prefix() + "_d" + std::to_string(d) + ".tsv"), "") << "no text without PS3_FRONTIER_RING_TSV";
        // Dumps 1 to 7 leave the ring armed again; the eighth leaves it dormant, and after that
        // even reason 3 is refused.
        EXPECT_EQ(kq_frontier_trace_is_armed(), d < 8 ? 1 : 0);
    }
    EXPECT_EQ(dump(3), 0) << "the ninth";
}

TEST_F(SpuFrontier, FiltersOfCompactAndParityModes)
{
    struct row {
        const char* name;
        uint32_t type;
        uint64_t records;   // the arm record included
    };
    // Arming writes one record here, so a count of 1 means the emitted type was filtered out and 2
    // means it was kept.
    const row compact[] = {{"spu-halt", 12, 1}, {"fifo-park", 15, 1}, {"stall", 14, 2}};
    for (const row& r : compact) {
        SCOPED_TRACE(r.name);
        EnvGuard g{{"PS3_FRONTIER_RING_COMPACT", "1"}};
        ASSERT_EQ(configure("1"), 1);
        kq_frontier_trace_arm(0, 0, 0, 0, 0, 0);
        emit(r.type);
        std::string line;
        ASSERT_EQ(dump(0, &line), 1);
        // The space after the number is part of the match, so that an expected 1 cannot be
        // satisfied by 10 or 131073.
        EXPECT_NE(line.find("records=" + std::to_string(r.records) + " "), std::string::npos) << line;
    }
    // In parity mode arming leaves no record, so the counts shift by one against the compact rows:
    // 1 means the emitted type was kept and 0 means it was dropped.
    const row parity[] = {{"parity-motion", 42, 1}, {"spu-job-select", 5, 0}, {"parity-cb-recycle", 48, 1},
                          {"parity-flip", 41, 1}, {"autopsy", 38, 0}};
    for (const row& r : parity) {
        SCOPED_TRACE(r.name);
        EnvGuard g{{"PS3_FRONTIER_RING_PARITY", "1"}};
        ASSERT_EQ(configure("1"), 1);
        kq_frontier_trace_arm(0, 0, 0, 0, 0, 0);
        EXPECT_EQ(kq_frontier_trace_is_armed(), 1) << "armed without an arm record";
        emit(r.type);
        std::string line;
        ASSERT_EQ(dump(0, &line), 1);
        EXPECT_NE(line.find("records=" + std::to_string(r.records) + " "), std::string::npos) << line;
    }
}

TEST_F(SpuFrontier, AWrappedRingDumpsItsLastCapacityRecordsInOrder)
{
    ASSERT_EQ(configure("1"), 1);
    kq_frontier_trace_arm(0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6);   // sequence 0
    // Arming already used one slot, so these 131072 emits bring the total to 131073, one more than
    // the capacity. Exactly one record, the arm, is overwritten.
    for (uint32_t i = 1; i <= 131072; ++i)
        kq_frontier_trace_emit(2, i, i * 4, i, i + 1, i + 2, i + 3, i + 4, i + 5);
    EXPECT_EQ(kq_frontier_trace_is_armed(), 1);
    std::string line;
    ASSERT_EQ(dump(9, &line), 1);
    EXPECT_EQ(kq_frontier_trace_is_armed(), 0) << "dormant for good after the single dump";
    EXPECT_EQ(line, "[frontier-ring] dumped n=1 reason=9 records=131073 retained=131072 binary=" + prefix() +
                        ".bin text=" + prefix() + ".tsv\n");
    EXPECT_EQ(dump(9), 0) << "one dump outside numbered mode";

    const std::string bin = read_file(prefix() + ".bin");
    ASSERT_EQ(bin.size(), 48u + 131072u * 56u);
    // The length is passed explicitly because the eighth byte is a NUL, which would otherwise end
    // the string at seven.
    EXPECT_EQ(bin.substr(0, 8), std::string("KQFTRC1\0", 8));
    EXPECT_EQ(le(bin, 8, 4), 1u);
    EXPECT_EQ(le(bin, 12, 4), 56u);
    EXPECT_EQ(le(bin, 16, 4), 131072u);
    EXPECT_EQ(le(bin, 20, 4), 9u);
    EXPECT_EQ(le(bin, 24, 8), 131073u);
    EXPECT_EQ(le(bin, 32, 8), 1u);
    EXPECT_EQ(le(bin, 40, 8), 1000000000u);
    // Slot 0 was taken again by sequence 131072 (actor 131072); slot 1 holds sequence 1.
    const size_t slot0 = 48;
    // A slot starts with a stamp equal to its sequence plus one, so sequence 131072 reads as
    // 131073, and sequence 1 in the next slot, 56 bytes on, reads as 2. This leaves 0 free to mean
    // that the record was not published.
    EXPECT_EQ(le(bin, slot0, 8), 131073u);
    EXPECT_EQ(le(bin, slot0 + 16, 4), 2u);
    EXPECT_EQ(le(bin, slot0 + 20, 4), 131072u);
    EXPECT_EQ(le(bin, slot0 + 24, 4), 131072u * 4);
    EXPECT_EQ(le(bin, slot0 + 28, 4), 131072u);
    EXPECT_EQ(le(bin, slot0 + 48, 4), 131072u + 5);
    EXPECT_EQ(le(bin, slot0 + 52, 4), 0u) << "padding";
    EXPECT_EQ(le(bin, slot0 + 56, 8), 2u);

    const std::vector<std::string> text = lines_of(read_file(prefix() + ".tsv"));
    ASSERT_EQ(text.size(), 1u + 131072u);
    EXPECT_EQ(text[0], "sequence\tqpc\ttype\tname\tactor\tpc\ta0\ta1\ta2\ta3\ta4\ta5");
    // The text runs in sequence order, unlike the binary, which keeps slot order. The oldest
    // record retained is 131073 - 131072 = 1, so the walk starts in slot 1 and ends with slot 0.
    EXPECT_EQ(text[1].substr(0, 2), "1\t");
    EXPECT_NE(text[1].find("\t2\tppu-site\t00000001\t00000004\t00000001\t00000002\t00000003\t00000004\t00000005\t"
                           "00000006"),
              std::string::npos)
        << text[1];
    EXPECT_EQ(text.back().substr(0, 7), "131072\t");
}

TEST_F(SpuFrontier, AnUnpublishedRecordIsLeftOutOfTheText)
{
    ASSERT_EQ(configure("1"), 1);
    kq_frontier_trace_arm(1, 0, 0, 0, 0, 0);                  // 0
    emit(6, 2);                                               // 1
    kq_frontier_trace_emit_unpublished_for_tests(6, 3, 0);    // 2: stamp stays 0
    emit(6, 4);                                               // 3
    ASSERT_EQ(dump(0), 1);
    const std::vector<std::string> text = lines_of(read_file(prefix() + ".tsv"));
    // The header and three records: the walk skips sequence 2 and carries on with 3 instead of
    // stopping at the gap.
    ASSERT_EQ(text.size(), 4u);
    EXPECT_EQ(text[1].substr(0, 2), "0\t");
    EXPECT_EQ(text[2].substr(0, 2), "1\t");
    EXPECT_EQ(text[3].substr(0, 2), "3\t");
    const std::string bin = read_file(prefix() + ".bin");
    // The binary still carries the skipped slot. It begins at 48 + 2 * 56 = 160 with a zero stamp,
    // and its actor is 20 bytes further on.
    EXPECT_EQ(le(bin, 48 + 2 * 56, 8), 0u);
    EXPECT_EQ(le(bin, 48 + 2 * 56 + 20, 4), 3u) << "its fields were written";
}

// Checks both ends of the named range, 1 and 48, and the values just outside it, which get a
// printable "unknown".
TEST(SpuFrontierNames, TypeNamesAndUnknown)
{
    EXPECT_STREQ(kq_frontier_type_name(1), "arm");
    EXPECT_STREQ(kq_frontier_type_name(17), "fifo-publication");
    EXPECT_STREQ(kq_frontier_type_name(33), "completion");
    EXPECT_STREQ(kq_frontier_type_name(48), "parity-cb-recycle");
    EXPECT_STREQ(kq_frontier_type_name(0), "unknown");
    EXPECT_STREQ(kq_frontier_type_name(49), "unknown");
}

// Emitters keep appending while the ring is dumped: every record in the text
// file is whole (its arguments agree with its actor and pc).
TEST_F(SpuFrontier, EmittersRacingADumpLeaveOnlyWholeRecords)
{
    ASSERT_EQ(configure("1"), 1);
    kq_frontier_trace_arm(0, 0, 0, 0, 0, 0);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> emitted{0};
    std::vector<std::thread> writers;
    for (uint32_t w = 1; w <= 4; ++w)
        writers.emplace_back([w, &stop, &emitted] {
            for (uint32_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                // Each argument is computed from w and i, so a record mixing the fields of two
                // emits would break at least one of the checks below. The formulas here and there
                // have to change together.
                kq_frontier_trace_emit(3, w, i, w ^ i, w + i, w * 3 + i, i - w, ~i, w << 8 | (i & 0xFF));
                emitted.fetch_add(1, std::memory_order_relaxed);
            }
        });
    // Let the ring wrap once before the dump, so slots are claimed again under it.
    while (emitted.load(std::memory_order_relaxed) < 150000)
        std::this_thread::yield();
    ASSERT_EQ(dump(0), 1);
    // The writers hold references to stop and emitted, so they must be stopped and joined before
    // these locals go away.
    stop = true;
    for (std::thread& t : writers)
        t.join();
    const std::vector<std::string> text = lines_of(read_file(prefix() + ".tsv"));
    ASSERT_GT(text.size(), 1u);
    for (size_t n = 2; n < text.size(); ++n) {
        unsigned long long seq = 0, qpc = 0;
        unsigned type = 0, actor = 0, pc = 0, a[6] = {};
        char name[32] = {};
        // The width 31 leaves room for the terminator in name[32], and requiring all 12 fields
        // makes a truncated line fail.
        ASSERT_EQ(std::sscanf(text[n].c_str(), "%llu\t%llu\t%u\t%31s\t%X\t%X\t%X\t%X\t%X\t%X\t%X\t%X", &seq, &qpc, &type,
                              name, &actor, &pc, &a[0], &a[1], &a[2], &a[3], &a[4], &a[5]),
                  12)
            << text[n];
        // Recovers the writer's inputs from the record itself. Actor 2 with pc 5 must carry 7, 7,
        // 11, 3, FFFFFFFA and 205 in hex as B for the third. Unsigned 32-bit arithmetic lets i - w
        // wrap the same way on both sides when i is below w.
        const uint32_t w = actor, i = pc;
        EXPECT_EQ(type, 3u);
        EXPECT_EQ(a[0], w ^ i);
        EXPECT_EQ(a[1], w + i);
        EXPECT_EQ(a[2], w * 3 + i);
        EXPECT_EQ(a[3], i - w);
        EXPECT_EQ(a[4], ~i);
        EXPECT_EQ(a[5], (w << 8) | (i & 0xFF)) << text[n];
    }
}

}   // namespace
