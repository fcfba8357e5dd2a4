// cellKb and cellKey2Char through the title's firmware table: the answers of
// every entry around Init and End, the data records in both read modes and
// code types with keys fed through the host entry, and the conversion of every
// key code against the US layout's characters.
#include "runtime/sysutil/cell_kb.h"
#include "runtime/sysutil/cell_key2char.h"

#include "runtime/ppu/ppu_hle.h"
#include "tests/kit/firmware_imports.h"
#include "tests/kit/log_capture.h"
#include "tests/kit/ppu_context_builder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Answers are compared as the full 64-bit r3, where a negative 32-bit code has its upper word set:
// 0x80000000 would become 0xFFFFFFFF80000000.
constexpr uint64_t sext(uint32_t code)
{
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(code)));
}

constexpr uint64_t kInvalid = sext(CELL_KB_ERROR_INVALID_PARAMETER);
constexpr uint64_t kAlready = sext(CELL_KB_ERROR_ALREADY_INITIALIZED);
constexpr uint64_t kUninit = sext(CELL_KB_ERROR_UNINITIALIZED);
constexpr uint64_t kNoDevice = sext(CELL_KB_ERROR_NO_DEVICE);
constexpr uint64_t kNoContext = sext(CELL_K2C_ERROR_NO_FREE_CONTEXT);
constexpr uint64_t kBadHandle = sext(CELL_K2C_ERROR_BAD_HANDLE);
constexpr uint64_t kNull = sext(CELL_K2C_ERROR_NULL_POINTER);

constexpr uint32_t kOut = 0x00A10000;
constexpr uint32_t kFill = 0xEEEEEEEE;
// Ports 0 and 1 are the only ones possible, so 2 is the first bad one. The last value has 2 in its
// low word and must be refused on that word alone.
constexpr uint64_t kBadPorts[] = {2, 4, 8, 16, 0xFFFFFFFF, 0xFFFFFFFF00000000ull | 2};

class CellKb : public FirmwareImportsTest {
protected:
    void SetUp() override
    {
        FirmwareImportsTest::SetUp();
        // Covers both records of the thread test, at kOut and kOut + 0x200, and the conversion
        // outputs at kOut + 0x100 and up.
        std::memset(vm_base + kOut, 0xEE, 0x400);
    }

    static uint64_t r3(const char* import, std::initializer_list<uint64_t> args)
    {
        uint64_t v = 0;
        log_capture_run(LOG_CAPTURE_OUT, [&] { v = call_r3(import, args); });
        return v;
    }

    struct kb_data {
        uint32_t led, modifiers, count;
        std::vector<uint16_t> codes;   // all 62 slots
    };
    // Decodes the big-endian record: three words, then the 16-bit codes from offset 12, high byte
    // first. Slot 61 ends at 12 + 2 * 62 = 136 bytes.
    static kb_data data_at(uint32_t ea)
    {
        kb_data d{peek_be32(ea), peek_be32(ea + 4), peek_be32(ea + 8), {}};
        for (uint32_t i = 0; i < CELL_KB_MAX_KEYCODES; ++i)
            d.codes.push_back(static_cast<uint16_t>(vm_base[ea + 12 + 2 * i] << 8 | vm_base[ea + 13 + 2 * i]));
        return d;
    }
    // Refills the record and one guard word before each read, so that what comes back was written
    // by this call. The record is returned for an error answer too, as CELL_KB_ERROR_NO_DEVICE
    // also writes one. Whatever a test kept at kOut is lost.
    static kb_data get_data(uint32_t port, uint64_t expect = 0)
    {
        std::memset(vm_base + kOut, 0xEE, CELL_KB_DATA_BYTES + 4);
        EXPECT_EQ(r3("cellKbGetData", {port, kOut}), expect);
        EXPECT_EQ(peek_be32(kOut + CELL_KB_DATA_BYTES), kFill) << "nothing past the record";
        return data_at(kOut);
    }
    // The codes the record reports, in order.
    static std::vector<uint16_t> reported(const kb_data& d)
    {
        // The bound keeps the end iterator inside the 62 slots when the count is wrong, for
        // example the untouched fill 0xEEEEEEEE.
        return std::vector<uint16_t>(d.codes.begin(), d.codes.begin() + std::min<uint32_t>(d.count, 62));
    }
};

TEST_F(CellKb, EveryEntryButInitAnswersNotInitialisedBeforeInitAndAfterEnd)
{
    // The null address and port 0xFFFFFFFF rows expect the same answer as the good ones: the
    // initialisation check comes before any argument check.
    const struct {
        const char* import;
        std::vector<uint64_t> args;
    } entries[] = {
        {"cellKbEnd", {}},
        {"cellKbGetInfo", {kOut}},
        {"cellKbGetInfo", {0}},
        {"cellKbGetData", {0, kOut}},
        {"cellKbGetData", {0xFFFFFFFF, 0}},
        {"cellKbSetReadMode", {0, 1}},
        {"cellKbSetCodeType", {0, 0}},
        {"cellKbClearBuf", {0}},
    };
    // The Init and End at the bottom of the first round create the state the second round tests,
    // so the rounds depend on each other.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "before Init" : "after End");
        std::memset(vm_base + kOut, 0xEE, 0x400);
        for (const auto& e : entries) {
            uint64_t v = 0;
            log_capture_run(LOG_CAPTURE_OUT, [&] {
                // The arguments are a vector, which cannot be passed as the initializer_list that
                // r3 takes, so the registers are filled one by one from r3 up.
                PpuContextBuilder b;
                for (size_t i = 0; i < e.args.size(); ++i)
                    b.r(3 + static_cast<int>(i), e.args[i]);
                ppu_context ctx = b.build();
                call(e.import, &ctx);
                v = ctx.gpr[3];
            });
            EXPECT_EQ(v, kUninit) << e.import;
        }
        // Key events are dropped while the library is not initialised.
        EXPECT_EQ(r3("cellKb_keyEvent", {0, 4, 1}), 0u);
        // Had this event been kept, port 1 would count as connected after Init, and the kNoDevice
        // check below would fail.
        cell_kb_key_event(1, 5, true);
        EXPECT_EQ(peek_be32(kOut), kFill) << "nothing written";
        ASSERT_EQ(r3("cellKbInit", {2}), 0u);
        if (round == 0) {
            EXPECT_EQ(get_data(0).count, 0u) << "the keys sent before Init are gone";
            get_data(1, kNoDevice);
        }
        EXPECT_EQ(r3("cellKbEnd", {}), 0u);
    }
}

TEST_F(CellKb, InitTakesOneOrTwoPortsAndInfoReportsPortZeroConnected)
{
    const struct {
        uint64_t max;
        uint64_t answer;
    } inits[] = {{0, kInvalid}, {3, kInvalid}, {127, kInvalid}, {0xFFFFFFFF, kInvalid}, {0x100000001ull, 0}};
    for (const auto& c : inits) {
        EXPECT_EQ(r3("cellKbInit", {c.max}), c.answer) << std::hex << c.max;
        if (c.answer == 0) {
            EXPECT_EQ(r3("cellKbInit", {1}), kAlready);
        }
    }
    EXPECT_EQ(r3("cellKbGetInfo", {0}), kInvalid);
    ASSERT_EQ(r3("cellKbGetInfo", {kOut}), 0u);
    // The info record starts with the maximum, the number of connected ports and a zero word; from
    // offset 12 there is one status byte per port, up to the maximum.
    EXPECT_EQ(peek_be32(kOut), 1u);
    EXPECT_EQ(peek_be32(kOut + 4), 1u);
    EXPECT_EQ(peek_be32(kOut + 8), 0u);
    EXPECT_EQ(vm_base[kOut + 12], 1);
    EXPECT_EQ(vm_base[kOut + 13], 0xEE) << "no status byte past the maximum";

    ASSERT_EQ(r3("cellKbEnd", {}), 0u);
    ASSERT_EQ(r3("cellKbInit", {2}), 0u);
    ASSERT_EQ(r3("cellKbGetInfo", {kOut}), 0u);
    EXPECT_EQ(peek_be32(kOut), 2u);
    EXPECT_EQ(peek_be32(kOut + 4), 1u);
    EXPECT_EQ(vm_base[kOut + 12], 1);
    // The byte is 0 and not the 0xEE of the fill, so the status of an unconnected port below the
    // maximum is written.
    EXPECT_EQ(vm_base[kOut + 13], 0);
    // A key on port 1 connects it.
    cell_kb_key_event(1, 4, true);
    ASSERT_EQ(r3("cellKbGetInfo", {kOut}), 0u);
    EXPECT_EQ(peek_be32(kOut + 4), 2u);
    EXPECT_EQ(vm_base[kOut + 13], 1);
}

TEST_F(CellKb, DataOfPortsOutsideTheMaximumAndOfAPortWithoutAKeyboard)
{
    ASSERT_EQ(r3("cellKbInit", {2}), 0u);
    for (uint64_t port : kBadPorts)
        EXPECT_EQ(r3("cellKbGetData", {port, kOut}), kInvalid) << std::hex << port;
    EXPECT_EQ(r3("cellKbGetData", {0, 0}), kInvalid);
    // Only 128 bytes are left from 0xFFFFFF80 to the end of the 32-bit space, while the code slots
    // alone reach offset 136.
    EXPECT_EQ(r3("cellKbGetData", {0, 0xFFFFFF80u}), kInvalid) << "a record past the guest space";
    EXPECT_EQ(peek_be32(kOut), kFill);

    // Port 1 is below the maximum but has no keyboard: a zeroed record.
    const kb_data none = get_data(1, kNoDevice);
    // The three words are combined with OR, so the result is 0 only if each of them is 0.
    EXPECT_EQ(none.led | none.modifiers | none.count, 0u);
    for (uint16_t c : none.codes)
        ASSERT_EQ(c, 0);
    // Port 0 is a keyboard without keys.
    const kb_data idle = get_data(0);
    EXPECT_EQ(idle.count, 0u);
    for (uint16_t c : idle.codes)
        ASSERT_EQ(c, 0) << "the whole record is written";

    ASSERT_EQ(r3("cellKbEnd", {}), 0u);
    ASSERT_EQ(r3("cellKbInit", {1}), 0u);
    // With a maximum of 2 the same port answered kNoDevice and got a zeroed record, so the maximum
    // decides between the two errors.
    EXPECT_EQ(r3("cellKbGetData", {1, kOut}), kInvalid) << "port 1 is past a maximum of 1";
}

TEST_F(CellKb, HeldKeysAscendUpToSixtyTwoInBothCodeTypes)
{
    ASSERT_EQ(r3("cellKbInit", {1}), 0u);
    // Keys down out of order, through the host call and the event row; 300 has no flag.
    for (uint32_t code : {44u, 4u, 225u, 39u, 30u, 300u, 100u})
        cell_kb_key_event(0, code, true);
    // The row takes port, code and pressed state; the code is the low word, here 5.
    EXPECT_EQ(r3("cellKb_keyEvent", {0, 0xFFFFFFFF00000000ull | 5, 1}), 0u);
    cell_kb_key_event(0, 100, false);

    // Code type 1 from Init: characters, with shift held (225 is left shift).
    kb_data d = get_data(0);
    EXPECT_EQ(d.modifiers, 0x02u);
    // Order follows the key codes 4, 5, 30, 39, 44 and 225, not the order of the presses. Shift
    // turns 30 from '1' into '!' and 39 from '0' into ')'. Code 225 has no character and stays a
    // code; it also sets modifier bit 225 - 224 = 1, which is 0x02.
    EXPECT_EQ(reported(d), (std::vector<uint16_t>{'A', 'B', '!', ')', ' ', 225}));
    cell_kb_key_event(0, 225, false);
    d = get_data(0);
    EXPECT_EQ(d.modifiers, 0u);
    EXPECT_EQ(reported(d), (std::vector<uint16_t>{'a', 'b', '1', '0', ' '})) << "held keys stay until released";

    ASSERT_EQ(r3("cellKbSetCodeType", {0, 0}), 0u);
    EXPECT_EQ(reported(get_data(0)), (std::vector<uint16_t>{4, 5, 30, 39, 44}));

    // Seventy keys down: the first 62 codes in ascending order.
    for (uint32_t code = 100; code < 170; ++code)
        cell_kb_key_event(0, code, true);
    d = get_data(0);
    ASSERT_EQ(d.count, 62u);
    // Five keys are still held from above, so 75 are down in all. The record has room for those
    // five and 57 more, codes 100 to 156; 157 to 169 are left out.
    std::vector<uint16_t> want = {4, 5, 30, 39, 44};
    for (uint16_t code = 100; want.size() < 62; ++code)
        want.push_back(code);
    EXPECT_EQ(reported(d), want);

    // The keys were not released, so the clear itself has to drop the held state for the count to
    // become 0.
    ASSERT_EQ(r3("cellKbClearBuf", {0}), 0u);
    EXPECT_EQ(get_data(0).count, 0u);
}

// A record in place and one through the runtime store sequence (a watched
// byte in it) hold the same bytes, and the watched store is reported.
TEST_F(CellKb, AWatchedRecordGoesThroughTheStoreSequenceWithTheSameBytes)
{
    ASSERT_EQ(r3("cellKbInit", {1}), 0u);
    for (uint32_t code : {4u, 225u, 30u})
        cell_kb_key_event(0, code, true);
    // The address ends in 0x3C, so the line boundary at 0x80 falls 68 bytes into the record.
    const uint32_t ea = kOut + 0x3C;   // across a 128-byte line
    // Windows that begin where a store of the sequence begins: its first byte,
    // the count word, the last eight bytes.
    for (const auto& w : {std::pair{0u, 1u}, std::pair{8u, 12u}, std::pair{CELL_KB_DATA_BYTES - 8, CELL_KB_DATA_BYTES}}) {
        std::memset(vm_base + ea, 0xAA, CELL_KB_DATA_BYTES);
        // Called directly and with no window set, this gives the reference bytes. The host
        // function takes eight register arguments, of which the port and the address are the ones
        // set here.
        ASSERT_EQ(cellKbGetData(0, ea, 0, 0, 0, 0, 0, 0), 0u);
        const std::vector<uint8_t> direct(vm_base + ea, vm_base + ea + CELL_KB_DATA_BYTES);
        // Without a new fill the bytes of the direct call would still be there, and the comparison
        // would pass even if the watched call stored nothing.
        std::memset(vm_base + ea, 0xAA, CELL_KB_DATA_BYTES);
        g_ww_lo = ea + w.first;
        g_ww_hi = ea + w.second;
        uint64_t rc = 1;
        const log_capture_text seen =
            log_capture_run(LOG_CAPTURE_BOTH, [&] { rc = cellKbGetData(0, ea, 0, 0, 0, 0, 0, 0); });
        // The window is global, so it is closed before the first ASSERT: a failing ASSERT leaves
        // the test at once and would leave the window set for later tests.
        g_ww_lo = 0;
        g_ww_hi = 0;
        ASSERT_EQ(rc, 0u);
        EXPECT_NE(seen.err.find("[ww-hle]"), std::string::npos) << w.first;
        EXPECT_EQ(std::vector<uint8_t>(vm_base + ea, vm_base + ea + CELL_KB_DATA_BYTES), direct) << w.first;
    }
    EXPECT_EQ(peek_be32(ea + 8), 3u);
    // Codes 4 and 30 with shift held are 'A' and '!', two big-endian u16 values read as one word:
    // 0x00410021.
    EXPECT_EQ(peek_be32(ea + 12), uint32_t{'A'} << 16 | '!');
}

TEST_F(CellKb, EventListReportsPressesInOrderOnceAndCapsAtSixtyTwo)
{
    ASSERT_EQ(r3("cellKbInit", {2}), 0u);
    ASSERT_EQ(r3("cellKbSetReadMode", {0, CELL_KB_READ_MODE_EVENTS}), 0u);
    // Shift, code 229, goes down only after 29 and 4, yet both come out as capitals, since the
    // conversion happens at the read. Its modifier bit is 229 - 224 = 5, which is 0x20.
    for (uint32_t code : {29u, 4u, 229u, 45u})
        cell_kb_key_event(0, code, true);
    cell_kb_key_event(0, 4, false);   // a release queues nothing
    kb_data d = get_data(0);
    EXPECT_EQ(d.modifiers, 0x20u) << "right shift";
    // Converted with the shift held at the read; the punctuation key stays a code.
    EXPECT_EQ(reported(d), (std::vector<uint16_t>{'Z', 'A', 229, 45}));
    EXPECT_EQ(get_data(0).count, 0u) << "the list was emptied";

    ASSERT_EQ(r3("cellKbSetCodeType", {0, 0}), 0u);
    // Codes 4 to 73 are pressed. The list keeps the oldest 62, 4 to 65, and the empty read
    // afterwards shows that the rest were dropped, not held back. Codes 29 and 45 were not
    // released earlier, so a repeated press of a held key is queued again.
    for (uint32_t i = 0; i < 70; ++i)
        cell_kb_key_event(0, 4 + i, true);
    d = get_data(0);
    ASSERT_EQ(d.count, 62u);
    for (uint32_t i = 0; i < 62; ++i)
        EXPECT_EQ(d.codes[i], 4 + i);
    EXPECT_EQ(get_data(0).count, 0u);

    // Port 1's list is its own, and a key connects it.
    ASSERT_EQ(r3("cellKbSetReadMode", {1, CELL_KB_READ_MODE_EVENTS}), 0u);
    cell_kb_key_event(1, 40, true);
    d = get_data(1);
    EXPECT_EQ(reported(d), (std::vector<uint16_t>{40})) << "port 1 keeps raw codes (code type 0)";
    // With code type 1 the same key 40 now reads as 10, the newline character.
    ASSERT_EQ(r3("cellKbSetCodeType", {1, 1}), 0u);
    cell_kb_key_event(1, 40, true);
    cell_kb_key_event(2, 41, true);   // no port 2
    EXPECT_EQ(reported(get_data(1)), (std::vector<uint16_t>{10}));
    cell_kb_key_event(1, 41, true);
    // The press of 41 is still unread here, so this shows that the clear also empties the event
    // list.
    ASSERT_EQ(r3("cellKbClearBuf", {1}), 0u);
    EXPECT_EQ(get_data(1).count, 0u);
}

TEST_F(CellKb, ModeAndTypeSettersTakePortsAndValuesZeroOrOne)
{
    ASSERT_EQ(r3("cellKbInit", {2}), 0u);
    for (const char* setter : {"cellKbSetReadMode", "cellKbSetCodeType"}) {
        SCOPED_TRACE(setter);
        for (uint64_t port : kBadPorts)
            EXPECT_EQ(r3(setter, {port, 0}), kInvalid) << std::hex << port;
        for (uint64_t v : {2ull, 0xFFFFFFFFull})
            EXPECT_EQ(r3(setter, {0, v}), kInvalid) << v;
        EXPECT_EQ(r3(setter, {1, 1}), 0u);
        // 0x100000000 has 0 in its low word, a valid value, although the whole register is above
        // 1.
        EXPECT_EQ(r3(setter, {0, 0x100000000ull}), 0u) << "the low word is the value";
    }
    for (uint64_t port : kBadPorts)
        EXPECT_EQ(r3("cellKbClearBuf", {port}), kInvalid);
    // The capture wraps call_r3 directly, because r3 would discard the text compared here.
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [] { call_r3("cellKbSetReadMode", {1, 0}); }).out;
    EXPECT_EQ(out, "[cellKb] SetReadMode(port=1, rmode=0)\n");
}

// Host key events and the title's reads share the port records: every read
// sees a whole record (the held keys of one moment, in order) and the event
// list loses no press.
TEST_F(CellKb, HostKeysAndTitleReadsFromTwoThreads)
{
    ASSERT_EQ(r3("cellKbInit", {2}), 0u);
    ASSERT_EQ(r3("cellKbSetReadMode", {1, CELL_KB_READ_MODE_EVENTS}), 0u);
    constexpr uint32_t kRounds = 2000;
    // Presses counted by the reader, which hold the host back. After round 20 the host has sent 21
    // presses and goes on once 12 are counted, so at most 9 are still queued, well below the 62 at
    // which presses would be lost.
    std::atomic<uint32_t> seen{0};
    std::atomic<bool> done{false};
    std::thread host([&] {
        for (uint32_t i = 0; i < kRounds; ++i) {
            // One key is down on port 0 at a time, a letter from 'a' to 't', so a read may find
            // one held key or none. Port 1 gets a press without a release, since only presses are
            // queued.
            cell_kb_key_event(0, 4 + i % 20, true);
            cell_kb_key_event(1, 30, true);
            cell_kb_key_event(0, 4 + i % 20, false);
            // At most a few presses ahead of the reader: the list holds 62.
            while (seen.load(std::memory_order_acquire) + 8 < i)
                std::this_thread::yield();
        }
        done.store(true, std::memory_order_release);
    });
    uint32_t presses = 0;
    bool last = false;
    while (!last) {
        // The flag is read before the data. If it is set, all presses were made earlier and the
        // reads below take the rest; checked after the reads, presses made in between could be
        // missed.
        last = done.load(std::memory_order_acquire);   // then one more read takes what is left
        ASSERT_EQ(cellKbGetData(0, kOut, 0, 0, 0, 0, 0, 0), 0u);
        const uint32_t held = peek_be32(kOut + 8);
        EXPECT_LE(held, 1u);
        if (held) {
            // This is the low byte of the first code. Port 0 converts to characters from Init, so
            // it is at least 'a', 97; a raw code would be 23 at most.
            EXPECT_GE(vm_base[kOut + 13], 'a');
        }
        // Until its first key arrives port 1 has no keyboard and answers an error, so its count is
        // added only on 0.
        if (cellKbGetData(1, kOut + 0x200, 0, 0, 0, 0, 0, 0) == 0)
            presses += peek_be32(kOut + 0x208);
        seen.store(presses, std::memory_order_release);
    }
    host.join();
    // Equality catches both a lost press and one reported by two reads.
    EXPECT_EQ(presses, kRounds);
}

// The characters of the US layout, written out from its key caps.
int expected_char(uint32_t code, bool shift, bool caps)
{
    static const char lower[] = "abcdefghijklmnopqrstuvwxyz";
    static const char digits[] = "1234567890";
    static const char shifted_digits[] = "!@#$%^&*()";
    static const char symbols[] = "-=[]\\#;'`,./";
    static const char shifted_symbols[] = "_+{}|~:\"~<>?";
    // Shift and caps lock cancel each other: with both or neither the letter is lower case, with
    // just one it is the capital, 32 lower in ASCII.
    if (code >= 4 && code <= 29)
        return shift == caps ? lower[code - 4] : lower[code - 4] - 32;
    // Caps lock changes letters only; digits and the symbols below look at shift alone.
    if (code >= 30 && code <= 39)
        return shift ? shifted_digits[code - 30] : digits[code - 30];
    if (code >= 40 && code <= 44)
        return "\n\x1b\b\t "[code - 40];
    // Twelve symbols cover codes 45 to 56, so both tables must keep 12 characters in matching
    // order. Codes 50 and 53 both give '~' with shift.
    if (code >= 45 && code <= 56)
        return shift ? shifted_symbols[code - 45] : symbols[code - 45];
    return -1;
}

// Takes the fixture for its fill and r3 helper. No test here calls cellKbInit, so the conversion
// has to work without the keyboard library being initialised.
class CellKey2Char : public CellKb {
protected:
    uint32_t open_context()
    {
        // The handle is returned through kOut, not in r3, so opening a context overwrites the
        // first word there.
        EXPECT_EQ(r3("cellKey2CharOpen", {0, kOut}), 0u);
        return peek_be32(kOut);
    }
};

TEST_F(CellKey2Char, EveryCodeWithShiftAndCapsLock)
{
    const uint32_t h = open_context();
    const uint32_t ch = kOut + 0x100, count = kOut + 0x104;
    const uint32_t nid = ps3_compute_nid("cellKey2CharKeyCodeToChar");
    uint32_t checked = 0;
    for (uint32_t code = 0; code <= 255; ++code)
        for (uint32_t modifiers : {0x00u, 0x02u, 0x20u, 0x22u, 0xDDu})
            for (uint32_t led : {0x00u, 0x02u, 0xFDu}) {
                // Either shift bit, 0x02 or 0x20, is enough. The values 0xDD and 0xFD set every
                // other bit of the byte, which must count neither as shift nor as caps lock.
                const bool shift = (modifiers & 0x22) != 0, caps = (led & 0x02) != 0;
                poke_be32(ch, kFill);
                poke_be32(count, kFill);
                // Straight through the dispatcher: the conversion logs nothing.
                ppu_context ctx =
                    PpuContextBuilder().stack(0x0FE80000).r(3, h).r(4, modifiers).r(5, led).r(6, code).r(7, ch).r(8, count).build();
                ps3_hle_call(nid, &ctx);
                ASSERT_EQ(ctx.gpr[3], 0u);
                const int want = expected_char(code, shift, caps);
                SCOPED_TRACE(testing::Message() << "code " << code << " modifiers 0x" << std::hex << modifiers
                                                << " led 0x" << led);
                if (want < 0) {
                    EXPECT_EQ(peek_be32(count), 0u);
                    EXPECT_EQ(peek_be32(ch), kFill) << "no character";
                } else {
                    EXPECT_EQ(peek_be32(count), 1u);
                    // Only two bytes are stored, so the lower half of the word keeps the fill: 'a'
                    // reads back as 0x0061EEEE.
                    EXPECT_EQ(peek_be32(ch), static_cast<uint32_t>(want) << 16 | 0xEEEE) << "a big-endian u16";
                }
                ++checked;
            }
    EXPECT_EQ(checked, 256u * 15u);
    // Codes above a byte have no character either.
    poke_be32(count, kFill);
    // The low byte of 0x104 is 4, the code of 'a', so a code cut to a byte would wrongly give a
    // character.
    EXPECT_EQ(r3("cellKey2CharKeyCodeToChar", {h, 0, 0, 0x104, ch, count}), 0u);
    EXPECT_EQ(peek_be32(count), 0u);
}

TEST_F(CellKey2Char, FourContextsAndTheHandleChecksOfEveryEntry)
{
    // The refused open must not use up a context: the loop below still expects handles 0 to 3.
    EXPECT_EQ(r3("cellKey2CharOpen", {0, 0}), kNull);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(open_context(), i);
    EXPECT_EQ(r3("cellKey2CharOpen", {0, kOut}), kNoContext);
    EXPECT_EQ(r3("cellKey2CharClose", {2}), 0u);
    EXPECT_EQ(r3("cellKey2CharClose", {2}), kBadHandle) << "closed already";

    const uint32_t ch = kOut + 0x100, count = kOut + 0x104, mode = kOut + 0x108;
    // Out of range and closed handles: refused by every entry, nothing written.
    for (uint64_t h : {2ull, 4ull, 8ull, 16ull, 0xFFFFFFFFull, 0x100000004ull}) {
        SCOPED_TRACE(testing::Message() << "handle 0x" << std::hex << h);
        poke_be32(mode, kFill);
        poke_be32(count, kFill);
        EXPECT_EQ(r3("cellKey2CharSetMode", {h, 1}), kBadHandle);
        EXPECT_EQ(r3("cellKey2CharGetMode", {h, mode}), kBadHandle);
        // A null result address still gives the handle error, so the handle is checked first; the
        // open handle 3 further down gets kNull for the same address.
        EXPECT_EQ(r3("cellKey2CharGetMode", {h, 0}), kBadHandle);
        EXPECT_EQ(r3("cellKey2CharKeyCodeToChar", {h, 0, 0, 4, ch, count}), kBadHandle);
        EXPECT_EQ(r3("cellKey2CharClose", {h}), kBadHandle);
        EXPECT_EQ(peek_be32(mode), kFill);
        EXPECT_EQ(peek_be32(count), kFill);
    }
    EXPECT_EQ(r3("cellKey2CharSetMode", {0x100000003ull, 7}), 0u) << "the low word is the handle";
    ASSERT_EQ(r3("cellKey2CharGetMode", {3, mode}), 0u);
    // The mode is stored as given; 7 comes back unchanged.
    EXPECT_EQ(peek_be32(mode), 7u);
    EXPECT_EQ(r3("cellKey2CharGetMode", {3, 0}), kNull);
    EXPECT_EQ(r3("cellKey2CharKeyCodeToChar", {3, 0, 0, 4, 0, count}), kNull);
    EXPECT_EQ(r3("cellKey2CharKeyCodeToChar", {3, 0, 0, 4, ch, 0}), kNull);
    // The freed context is taken again, with mode 0.
    EXPECT_EQ(open_context(), 2u);
    ASSERT_EQ(r3("cellKey2CharGetMode", {2, mode}), 0u);
    // Context 3 was set to mode 7 above, so the 0 here also shows that each context has a mode of
    // its own.
    EXPECT_EQ(peek_be32(mode), 0u);
    const std::string out = log_capture_run(LOG_CAPTURE_OUT, [] { call_r3("cellKey2CharClose", {1}); }).out;
    EXPECT_EQ(out, "[cellKey2char] Close(handle=1)\n");
}

} // namespace
