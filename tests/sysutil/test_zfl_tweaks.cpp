// The tweak file: its reader against a strict JSON library and on the wider
// language tweak files use, the nesting limit, address expressions, the
// listing, boot/once/frame writes with their rewrite lines, conditions and
// flip windows, watches, dumps, the instruction guards, values out of range,
// and pad threads ticking at once.
#include "src/patches/zfl_patches.h"
#include "src/patches/zfl_tweaks_json.h"

#include "runtime/gcm/gcm_display.h"
#include "runtime/ppu/ppu_recomp.h"
#include "tests/kit/env_guard.h"
#include "tests/kit/guest_memory.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/runtime_reset.h"
#include "tests/kit/temp_dir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The reader's tree as text, in the shape nlohmann's dump would give for strict JSON.
std::string shape(const zfl_json_doc& d, const zfl_json_node* n)
{
    // Numbers and strings are printed by nlohmann itself, so both sides share its number format
    // and escaping, and a mismatch can only come from what was read. A boolean is kept in the
    // number field, where any nonzero value means true.
    switch (n->kind) {
    case zfl_json_kind::null: return "null";
    case zfl_json_kind::boolean: return n->number != 0 ? "true" : "false";
    case zfl_json_kind::number: return nlohmann::json(n->number).dump();
    case zfl_json_kind::string: return nlohmann::json(n->text).dump();
    case zfl_json_kind::array:
    case zfl_json_kind::object: {
        // Arrays and objects share one loop, because both keep their members as a chain of
        // siblings and differ just in brackets and keys.
        const bool object = n->kind == zfl_json_kind::object;
        std::string s = object ? "{" : "[";
        // Links are handed to d.at(), which yields null past the last sibling. That null ends the
        // loop, and an empty container never enters it.
        for (const zfl_json_node* c = d.at(n->first); c; c = d.at(c->next)) {
            // The string starts as the opening bracket alone, so a size above 1 means a member has
            // already been written and a comma is due.
            if (s.size() > 1)
                s += ",";
            if (object)
                s += nlohmann::json(c->key).dump() + ":";
            s += shape(d, c);
        }
        return s + (object ? "}" : "]");
    }
    }
    return "?";
}

// nlohmann's dump with numbers as doubles (the reader keeps every number as one).
std::string oracle(const std::string& text)
{
    // ordered_json keeps members in the order of the text, which is the order shape() walks them
    // in. The default json type would sort the keys and break the comparison.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(text);
    // A plain lambda cannot name itself, so it is held in a std::function to recurse into nested
    // arrays and objects.
    std::function<void(nlohmann::ordered_json&)> as_double = [&](nlohmann::ordered_json& v) {
        // An integer such as 1 would dump as 1, while the same value as a double dumps as 1.0,
        // which is what shape() prints.
        if (v.is_number())
            v = v.get<double>();
        if (v.is_structured())
            for (auto& c : v)
                as_double(c);
    };
    as_double(j);
    return j.dump();
}

TEST(ZflTweaksReader, StrictJsonReadsAsAStrictLibraryReadsIt)
{
    const char* docs[] = {
        R"({"a": 1, "b": [true, false, null, "x\ty"], "c": {"d": -2.5e3, "e": []}})",
        R"([1, 2.25, "three", {"four": 4}])",
        R"({"nested": [[[[["deep"]]]]], "empty": {}})",
        R"("just a string")",
        R"({"esc": "a\\b\"c\nd"})",
    };
    for (const char* text : docs) {
        SCOPED_TRACE(text);
        const zfl_json_doc d = zfl_json_parse(text);
        // This must be an ASSERT: shape() dereferences the node it gets, so a null root would
        // crash the run instead of failing the test.
        ASSERT_NE(d.root(), nullptr);
        EXPECT_EQ(shape(d, d.root()), oracle(text));
    }
}

TEST(ZflTweaksReader, TheWiderLanguageOfTweakFiles)
{
    struct row {
        const char* text;
        const char* shape;
    };
    // The rows pin what is forgiven: comments, hex numbers, missing colons and commas, surplus
    // commas, and an array closed by the wrong bracket or by the end of the text. The misspelt
    // fals still reads as false, and the unknown escape \q loses its backslash. The largest 64-bit
    // hex number has no exact double, so it comes out rounded to 2^64, printed as
    // 1.8446744073709552e+19.
    const row rows[] = {
        {"{ // a comment\n \"a\": 0x10 // another\n}", R"({"a":16.0})"},
        {R"({"a" 1 "b" 2})", R"({"a":1.0,"b":2.0})"},
        {R"({"a": [1 2 3)", R"({"a":[1.0,2.0,3.0]})"},
        {R"({"t": true, "f": fals, "n": null})", R"({"t":true,"f":false,"n":null})"},
        {R"({"a": "x\qy"})", R"({"a":"xqy"})"},
        {R"({"a": 0xFFFFFFFFFFFFFFFF})", R"({"a":1.8446744073709552e+19})"},
        {R"({,, "a": 1,,})", R"({"a":1.0})"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        const zfl_json_doc d = zfl_json_parse(r.text);
        ASSERT_NE(d.root(), nullptr);
        // Keyless members (a character that starts no value) have no key and are left out here.
        std::string s = shape(d, d.root());
        EXPECT_EQ(s, r.shape);
    }
}

TEST(ZflTweaksReader, NestingPastTheLimitIsRefusedNotRecursedInto)
{
    // Nesting this deep would exhaust the stack of a reader that recursed without a bound. The
    // refusal leaves no partial tree, so root() is null.
    const zfl_json_doc deep = zfl_json_parse(std::string(100000, '['));
    EXPECT_FALSE(deep.ok);
    EXPECT_EQ(deep.root(), nullptr);
    // Exactly the limit is still accepted, so the bound is inclusive. The brackets are never
    // closed, which the reader tolerates as it does in the row with the wrong closer.
    const zfl_json_doc fine = zfl_json_parse(std::string(kZflJsonDepthMax, '['));
    EXPECT_TRUE(fine.ok);
    // Address expressions nest through brackets too and are held to the same rule. The parse
    // result may be passed straight to the evaluator, which then reports failure through its
    // return value.
    std::string expr;
    for (int i = 0; i < 100000; ++i)
        expr += "[";
    uint32_t ea = 0;
    EXPECT_FALSE(zfl_expr_eval(zfl_expr_parse(expr), &ea));
}

// Fixture for the tests that need guest memory. The usual order is file(), then pokes into guest
// memory, then boot() and tick(), because file() resets the runtime and would undo earlier pokes.
class ZflTweaks : public GuestMemoryTest {
protected:
    // Writes the file, points ZFL_TWEAKS at it and starts from a fresh runtime.
    void file(const std::string& text)
    {
        // The same path is reused by each call, so a test can replace the file midway. The
        // variable is set before the reset, so whichever of boot() or tick() runs next finds the
        // new file.
        path_ = dir_.path() + "/tweaks.json";
        std::ofstream(path_, std::ios::binary) << text;
        env_.set("ZFL_TWEAKS", path_.c_str());
        runtime_reset_for_tests();
    }
    // Runs the boot pass and returns what it wrote to stderr, which lets a test compare whole log
    // lines. tick() does the same for one frame pass.
    static std::string boot() { return log_capture_run(LOG_CAPTURE_ERR, [] { zfl_tweaks_boot(); }).err; }
    static std::string tick() { return log_capture_run(LOG_CAPTURE_ERR, [] { zfl_tweaks_tick(); }).err; }
    static void flips(int n)
    {
        // Each marker advances the flip count by one. That count is what from_flip, to_flip and
        // at_flip are measured against, and nothing here ticks the tweaks.
        for (int i = 0; i < n; ++i)
            gcm_flip_marker_reached(0);
    }

    TempDir dir_;
    EnvGuard env_;
    std::string path_;
};

TEST_F(ZflTweaks, AddressExpressions)
{
    runtime_reset_for_tests();
    // These two words form a pointer chain: 0x00DB8D68 holds 0x00E00000, and the word 0x10 past
    // that holds 0x00E01000.
    poke_be32(0x00DB8D68, 0x00E00000);
    poke_be32(0x00E00010, 0x00E01000);
    struct row {
        const char* text;
        bool resolves;
        uint32_t ea;
    };
    // Brackets load a guest word. In the second row the inner load gives 0x00E00000, adding 0x10
    // and loading again gives 0x00E01000, and minus 4 leaves 0x00E00FFC. A leading zero means
    // octal, so 0x100 + 010 + 10 is 256 + 8 + 10 = 0x112. Sums wrap at 32 bits, so 0xFFFFFFFF + 2
    // is 1. A failed inner load fails the whole expression, and text that is no term ends it, so
    // the last row gives 12 and not 16.
    const row rows[] = {
        {"[0x00DB8D68] + 12", true, 0x00E0000C},
        {"[[0x00DB8D68] + 0x10] - 4", true, 0x00E00FFC},
        {"0x100 + 010 + 10", true, 0x112},
        {"0xFFFFFFFF + 2", true, 1},
        {"[0] + 4", false, 0},
        {"[0x10000 + [0]]", false, 0},
        {"[0xF0000000]", false, 0},
        {"[0x00DB8D6C]", false, 0},   // reads 0
        {"12 junk + 4", true, 12},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        uint32_t ea = 0;
        EXPECT_EQ(zfl_expr_eval(zfl_expr_parse(r.text), &ea), r.resolves);
        // The address is compared only for rows that resolve; for the others the return value is
        // the whole contract tested here.
        if (r.resolves) {
            EXPECT_EQ(ea, r.ea);
        }
    }
}

TEST_F(ZflTweaks, TheFileIsRefusedWhenItCannotBeReadOrIsNoObject)
{
    env_.set("ZFL_TWEAKS", (dir_.path() + "/missing.json").c_str());
    runtime_reset_for_tests();
    EXPECT_EQ(boot(), "[TWEAK] ZFL_TWEAKS=" + dir_.path() + "/missing.json: cannot open; tweaks off\n");
    // A failed open counts as the one read, so the complaint is not repeated on each frame.
    EXPECT_EQ(tick(), "") << "read once";
    // No boot() follows this file, so the tick itself has to load it. A root that is an array is
    // refused even though it is well-formed and holds an object with a tweaks key.
    file(R"([{"tweaks": []}])");
    EXPECT_EQ(tick(), "[TWEAK] " + path_ + ": not a JSON object; tweaks off\n");
    // The depth limit leaves no root at all, and that gets the same message as a root of the wrong
    // kind.
    file(std::string(100000, '{'));
    EXPECT_EQ(tick(), "[TWEAK] " + path_ + ": not a JSON object; tweaks off\n") << "too deep";
}

TEST_F(ZflTweaks, AFrameTweakThroughAPointerRewritesOnlyWhenTheTitleChangesIt)
{
    file(R"({"tweaks": [{"addr": "[0x00DB8D68] + 12", "value": 0x49, "name": "sequence"}]})");
    poke_be32(0x00DB8D68, 0x00E00000);
    poke_be32(0x00E0000C, 7);
    // The entry gives no type, moment or window, so this line pins the defaults: u32, frame and
    // flips[0,0). An upper bound of 0 means no end, since the tweak does apply at flip 0 below.
    // The value is printed in decimal, 0x49 being 73.
    EXPECT_EQ(boot(), "[TWEAK] ZFL_TWEAKS=" + path_ + ": 1 tweaks, 0 dumps, 0 insn entries\n"
                      "[TWEAK]   #0 'sequence' [0x00DB8D68] + 12 u32 = 73 when=frame flips[0,0)\n");
    // The line shows the expression as written, the address it resolved to, and the old and new
    // values.
    EXPECT_EQ(tick(), "[TWEAK] frame 'sequence' [0x00DB8D68] + 12=0x00E0000C u32 0x7 -> 0x49 (flip 0)\n");
    EXPECT_EQ(peek_be32(0x00E0000C), 0x49u);
    EXPECT_EQ(tick(), "") << "already there";
    std::string lines;
    // Nine changes by the title need nine rewrites. The peek in each round shows that the word is
    // still forced after the log has gone quiet.
    for (int i = 0; i < 9; ++i) {
        poke_be32(0x00E0000C, 100 + i);   // the title changes the word
        lines += tick();
        EXPECT_EQ(peek_be32(0x00E0000C), 0x49u);
    }
    size_t n = 0;
    for (size_t at = lines.find('\n'); at != std::string::npos; at = lines.find('\n', at + 1))
        ++n;
    // The first tick above already printed one line, so a cap of eight leaves seven for this loop.
    // The seventh comes at i = 6, where the old value is 106 = 0x6A, and it carries the notice
    // that later rewrites are silent.
    EXPECT_EQ(n, 7u) << "eight lines in all";
    EXPECT_NE(lines.find("0x6A -> 0x49 (flip 0) [further rewrites not logged]\n"), std::string::npos) << lines;
}

TEST_F(ZflTweaks, BootOnceConditionsAndFlipWindows)
{
    // Ten entries, of which five are kept. The two with enable set to false or to a string are
    // dropped, as are the unknown type, the entry without an address and the one without a value.
    file(R"({"tweaks": [
        {"addr": 0x00E00000, "value": 1, "when": "boot", "type": "u8"},
        {"addr": "[0] + 4", "value": 1, "when": "boot", "name": "nowhere"},
        {"addr": 0x00E00010, "value": "-0x2", "when": "once", "type": "s16"},
        {"addr": 0x00E00020, "value": 2.5, "type": "f32", "if": {"addr": 0x00DB8D84, "type": "u8", "ne": 0}},
        {"addr": 0x00E00030, "value": 9, "from_flip": 50, "to_flip": 100},
        {"addr": 0x00E00040, "value": 1, "enable": false},
        {"addr": 0x00E00050, "value": 1, "enable": "yes"},
        {"addr": 0x00E00060, "value": 1, "type": "u128"},
        {"value": 1},
        {"addr": 0x00E00070}
    ]})");
    const std::string b = boot();
    EXPECT_NE(b.find(": 5 tweaks, 0 dumps"), std::string::npos) << b;
    // Kept entries are numbered from 0, so the f32 entry is #3. Without a name of its own it is
    // labelled with its address.
    EXPECT_NE(b.find("[TWEAK]   #3 '0xE00020' 0xE00020 f32 = 2.5 when=frame flips[0,0) (conditional)\n"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("[TWEAK] 0xE00060: unknown type 'u128' skipped\n"), std::string::npos) << b;
    EXPECT_NE(b.find("[TWEAK] entry without addr skipped\n"), std::string::npos) << b;
    EXPECT_NE(b.find("[TWEAK] 0xE00070: no value, skipped\n"), std::string::npos) << b;
    EXPECT_NE(b.find("[TWEAK] boot 'nowhere': address [0] + 4 did not resolve\n"), std::string::npos) << b;
    // Checked before any tick, so it was the boot pass that wrote this byte.
    EXPECT_EQ(vm_base[0x00E00000], 1);
    tick();
    // Guest words are big-endian, so a 16-bit store at the word's address fills its upper half.
    // The value was given as the string "-0x2", and -2 in 16 bits is 0xFFFE.
    EXPECT_EQ(peek_be32(0x00E00010) >> 16, 0xFFFEu);
    // Clearing the word gives a repeated write something to change; without that, a tweak that ran
    // again would go unnoticed.
    poke_be32(0x00E00010, 0);
    tick();
    EXPECT_EQ(peek_be32(0x00E00010), 0u) << "once";
    EXPECT_EQ(peek_be32(0x00E00020), 0u) << "the condition's byte is 0";
    // The condition is tested again at each tick, so changing the byte is enough to let the f32
    // tweak through without a reload.
    vm_base[0x00DB8D84] = 3;
    tick();
    EXPECT_EQ(std::bit_cast<float>(peek_be32(0x00E00020)), 2.5f);
    EXPECT_EQ(peek_be32(0x00E00030), 0u) << "flip 0 is before the window";
    flips(50);
    tick();
    EXPECT_EQ(peek_be32(0x00E00030), 9u) << "flip 50";
    // The word is cleared before each probe so that a 9 found afterwards must come from the latest
    // tick. The window includes its start and excludes its end: 50 and 99 write, 100 does not.
    poke_be32(0x00E00030, 0);
    flips(49);
    tick();
    EXPECT_EQ(peek_be32(0x00E00030), 9u) << "flip 99";
    poke_be32(0x00E00030, 0);
    flips(1);
    tick();
    EXPECT_EQ(peek_be32(0x00E00030), 0u) << "flip 100 is past the window";
    EXPECT_EQ(peek_be32(0x00E00040) | peek_be32(0x00E00050), 0u) << "disabled entries";
}

TEST_F(ZflTweaks, ValuesOutOfRangeSaturateOrAreRefused)
{
    // Numbers arrive as doubles and are clamped to their target. The value 1e30 stops at the
    // signed 64-bit maximum, about 9.22e18, even for u64, from_flip 1e20 stops at 4294967295, and
    // to_flip -5 becomes 0, which means no end.
    file(R"({"tweaks": [{"addr": 0x00E00000, "value": 1e30, "type": "u64", "from_flip": 1e20},
                        {"addr": 0x00E00010, "value": -1e30, "type": "s32", "to_flip": -5}],
             "dumps": [{"addr": 0x00E00000, "len": -1e12, "file": "x.bin"},
                       {"addr": 0xFFFFFFF0, "len": 64, "file": ")" + dir_.path() + R"(/end.bin"}]})");
    const std::string b = boot();
    // A bad length is caught while the file is loaded, so this refusal comes from boot. The other
    // dump has a valid length and is refused at the tick, when its range is checked.
    EXPECT_NE(b.find("[TWEAK] dump x.bin: length -1e+12 is not a length inside the guest space; refused\n"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("#0 '0xE00000' 0xE00000 u64 = 9.22337204e+18 when=frame flips[4294967295,0)"),
              std::string::npos)
        << b;
    const std::string t = tick();
    EXPECT_EQ(peek_be32(0x00E00000), 0u) << "the window starts at flip 4294967295";
    // -1e30 saturates at the 64-bit low end, whose low 32 bits are written.
    EXPECT_EQ(peek_be32(0x00E00010), 0u);
    // The s32 tweak is logged although the word already held 0, which proves that to_flip -5 did
    // not shut its window.
    EXPECT_NE(t.find("s32 0 -> 0 (flip 0)"), std::string::npos) << t;
    // 0xFFFFFFF0 + 0x40 is 0x100000030, beyond the 32-bit guest space.
    EXPECT_NE(t.find("[TWEAK] dump 0xFFFFFFF0+0x40 -> " + dir_.path() + "/end.bin: past the guest space; refused\n"),
              std::string::npos)
        << t;
}

TEST_F(ZflTweaks, AnAddressTextLongerThanTheOldRecordIsKeptWhole)
{
    // The padding adds nothing to the address, and the part that matters comes last. If the text
    // were cut short, + 0x20 would be lost and the word at 0x00E00020 would stay 0.
    std::string addr = "0x00E00000";
    while (addr.size() < 200)
        addr += " + 0";
    addr += " + 0x20";
    // The raw literal ends at the bracket and quote pair, so the quote before the bracket belongs
    // to the JSON and opens the address string. The next literal starts with the closing one.
    file(R"({"tweaks": [{"addr": ")" + addr + R"(", "value": 5, "when": "once"}]})");
    boot();
    tick();
    EXPECT_EQ(peek_be32(0x00E00020), 5u);
}

TEST_F(ZflTweaks, WatchesAndDumps)
{
    const std::string out = dir_.path() + "/dump.bin";
    // The second watch has no address and produces no reading. The first dump waits for flip 2,
    // while the second has no at_flip and is due at the first tick.
    file(R"({"watch": [{"addr": "[0x00DB8D68]", "type": "s8", "name": "w"}, {"type": "u8"}],
             "dumps": [{"addr": 0x00E00100, "len": 8, "file": ")" + out + R"(", "at_flip": 2},
                       {"addr": 0x00E00100, "len": 8, "file": ")" + dir_.path() + R"(/no/such/dir.bin"}]})");
    boot();
    // At this point the pointer word is still 0, so the watch stays silent instead of reading
    // address 0. The failed dump is not tried again, as the next tick prints just the watch line.
    EXPECT_EQ(tick(), "[TWEAK] dump " + dir_.path() + "/no/such/dir.bin: cannot write\n") << "unresolved watch: skipped";
    poke_be32(0x00DB8D68, 0x00E00000);
    // The byte 0xFF read as s8 is -1. A watch reports its first reading and then stays quiet while
    // the value is unchanged.
    vm_base[0x00E00000] = 0xFF;
    EXPECT_EQ(tick(), "[TWEAK] watch 'w' 0x00E00000 = -1 (flip 0)\n");
    EXPECT_EQ(tick(), "");
    // The bytes are written after two ticks have passed, so finding them in the file shows that
    // the dump read memory at flip 2 and not earlier.
    for (uint32_t i = 0; i < 8; ++i)
        vm_base[0x00E00100 + i] = static_cast<uint8_t>(0xA0 + i);
    flips(2);
    EXPECT_EQ(tick(), "[TWEAK] dump 0x00E00100+0x8 -> " + out + " (flip 2)\n");
    EXPECT_EQ(log_capture_read_file(out), "\xA0\xA1\xA2\xA3\xA4\xA5\xA6\xA7");
    EXPECT_EQ(tick(), "") << "once";
}

TEST_F(ZflTweaks, TheInstructionGuards)
{
    file(R"({"insn": [{"addr": 0x0001C0C8, "enable": false}, {"addr": 0x0001C4C8, "value": 0x38800034},
                      {"addr": 0x00012345, "value": 0x60000000}]})");
    // The guard is raised beforehand, so the zero checked below has to come from the file's
    // enable: false.
    g_zfl_tw_insn_0001C0C8 = 1;
    const std::string b = boot();
    EXPECT_NE(b.find("[TWEAK] insn 0x0001C0C8 38800036 -> 38800034 guard off (boot sequence FIRST -> "
                     "DBG_START_MENU; live only in a build lifted with its --insn-patches line)\n"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("[TWEAK] insn 0x0001C4C8 38800036 -> 38800034 guard ON (boot sequence (new save) FIRST -> "
                     "DBG_START_MENU; live only"),
              std::string::npos)
        << b;
    // An address with no compiled guard is reported and otherwise ignored, as there is no flag to
    // set for it.
    EXPECT_NE(b.find("[TWEAK] insn 0x00012345 value 0x60000000: not compiled in"), std::string::npos) << b;
    EXPECT_EQ(g_zfl_tw_insn_0001C0C8.load(), 0);
    EXPECT_EQ(g_zfl_tw_insn_0001C4C8.load(), 1);
    EXPECT_EQ(tick(), "") << "applied once";
    // The guard is a global that outlives the test, so it is lowered again for whatever runs next
    // in this process.
    g_zfl_tw_insn_0001C4C8 = 0;
}

// Pad threads ticking at once: a once tweak applies once, a dump is made once.
TEST_F(ZflTweaks, PadThreadsTickingAtOnceApplyOnceWorkOnce)
{
    // The once tweak and the dump are the entries at risk: two threads could both find them
    // pending. The frame tweak may be attempted any number of times with the same result.
    file(R"({"tweaks": [{"addr": 0x00E00000, "value": 1, "when": "once"},
                        {"addr": 0x00E00010, "value": 2}],
             "dumps": [{"addr": 0x00E00000, "len": 4, "file": ")" + dir_.path() + R"(/d.bin"}]})");
    boot();
    // The capture surrounds the whole run, joins included, so lines from each thread land in one
    // string.
    const std::string lines = log_capture_run(LOG_CAPTURE_ERR, [] {
                                  // The title flips 10,000 times while four pad threads tick.
                                  std::atomic<bool> done{false};
                                  std::vector<std::thread> pads;
                                  for (int t = 0; t < 4; ++t)
                                      pads.emplace_back([&done] {
                                          // The do-while guarantees at least one tick per thread
                                          // even if the flips end before it starts. Relaxed order
                                          // is enough, since the flag only stops the loop and the
                                          // joins order everything read afterwards.
                                          do
                                              zfl_tweaks_tick();
                                          while (!done.load(std::memory_order_relaxed));
                                      });
                                  for (int f = 0; f < 10000; ++f)
                                      gcm_flip_marker_reached(0);
                                  done = true;
                                  for (std::thread& t : pads)
                                      t.join();
                              }).err;
    size_t once = 0, dumps = 0;
    // The lines are counted by the word that opens each kind of report, so a second application or
    // dump from another thread would raise the count above 1.
    for (size_t at = lines.find("once '"); at != std::string::npos; at = lines.find("once '", at + 1))
        ++once;
    for (size_t at = lines.find("] dump "); at != std::string::npos; at = lines.find("] dump ", at + 1))
        ++dumps;
    EXPECT_EQ(once, 1u) << lines;
    EXPECT_EQ(dumps, 1u) << lines;
    EXPECT_EQ(peek_be32(0x00E00010), 2u);
}


// Tweaks and watches of 32-bit words with short address shapes run from the
// packed records; the same entries with an address the general path must
// evaluate ("+ 0 + 0") give the same writes, the same lines and the same watch
// readings, tick by tick, while the title changes the words.
TEST_F(ZflTweaks, ThePackedRoadDoesWhatTheGeneralRoadDoes)
{
    // Plays one scripted scenario with the tail added to each address, and returns a trace of line
    // counts and word values per step.
    auto run = [&](const char* tail) {
        const std::string t = tail;
        file(R"({"tweaks": [
            {"addr": "[0x00DB8D68] + 12)" + t + R"(", "value": 0x49, "name": "a"},
            {"addr": "0x00E00020)" + t + R"(", "value": -3, "type": "s32", "name": "b",
             "if": {"addr": "[0x00DB8D68] + 16)" + t + R"(", "eq": 1}},
            {"addr": "0x00E00030)" + t + R"(", "value": 7, "name": "c", "if": {"addr": "0x00E00040)" + t + R"(", "ne": 0}},
            {"addr": "[0x00DB8D6C])" + t + R"(", "value": 1, "name": "d"},
            {"addr": "0x00E00050)" + t + R"(", "value": 5, "when": "once", "name": "e", "from_flip": 2}
          ], "watch": [{"addr": "[0x00DB8D68] + 12)" + t + R"(", "name": "w"}]})");
        // The pointer is set after file(), whose reset clears guest memory. Words a and w follow
        // it, and b's condition reads 0x00E00010 through it.
        poke_be32(0x00DB8D68, 0x00E00000);
        boot();
        std::string trace;
        // One tick and one flip per step keep the flip number equal to the step, so e, with
        // from_flip 2, is first written at step 2.
        for (int step = 0; step < 12; ++step) {
            if (step == 3)
                poke_be32(0x00E00010, 1);   // b's condition holds from here
            if (step == 5)
                poke_be32(0x00E00040, 9);   // c's condition holds from here
            if (step == 7)
                poke_be32(0x00E0000C, 100); // the title changes a's word
            if (step == 9)
                poke_be32(0x00DB8D6C, 0x00E00060);   // d's pointer appears
            const std::string lines = tick();
            // The lines are counted and not compared as text, because they quote the address
            // expression, which differs between the two runs.
            size_t n = 0;
            for (char c : lines)
                n += c == '\n';
            trace += std::to_string(n) + ":";
            // These are the target words of a, b, c, e and d, in that order; w watches the same
            // word as a.
            for (uint32_t ea : {0x00E0000Cu, 0x00E00020u, 0x00E00030u, 0x00E00050u, 0x00E00060u})
                trace += std::to_string(peek_be32(ea)) + ",";
            trace += " ";
            flips(1);
        }
        return trace;
    };
    const std::string packed = run("");
    const std::string general = run(" + 0 + 0");
    EXPECT_EQ(packed, general);
    // Equal traces would also result if neither run wrote anything. Finding -3 as an unsigned
    // word, 2^32 - 3 = 4294967293, shows that b's condition held and its write took place.
    EXPECT_NE(packed.find("4294967293"), std::string::npos) << packed;   // b wrote -3
}

}   // namespace
