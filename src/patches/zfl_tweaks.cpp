// The tweak file (ZFL_TWEAKS): guest-memory writes at boot, once or on every
// frame within a window of flips and optionally under a condition, watches
// that log guest words when they change, dumps of guest memory at a flip, and
// the two compiled-in instruction guards. Read once, at the first boot or pad
// tick; addresses are parsed once into terms. Ticks run on whichever guest
// thread reads a pad: one try-lock around them (a thread that finds it held
// skips that tick), so once-only work happens once.
#include "src/patches/zfl_patches.h"
#include "src/patches/zfl_tweaks_json.h"

#include "runtime/gcm/gcm_display.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"
#include "runtime/host/host_switch.h"
#include "runtime/ppu/ppu_recomp.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <bit>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

inline constexpr host_log_channel k_log_tweak{"TWEAK", host_log_stream::err};

struct tweak_switches {
    host_switch tweaks{"ZFL_TWEAKS", host_switch_kind::text, host_floor::launcher, "",
                       "path of a tweak file: guest-memory writes, watches and dumps, instruction guards"};
};
HOST_SWITCHES(tweak_switches) s_sw;

// The values index kTypeNames and kTypeBytes directly, so all three lists must keep the same order
// and length.
enum tw_type : int32_t { T_U8, T_U16, T_U32, T_U64, T_S8, T_S16, T_S32, T_F32, T_F64 };
inline constexpr const char* kTypeNames[] = {"u8", "u16", "u32", "u64", "s8", "s16", "s32", "f32", "f64"};
inline constexpr uint32_t kTypeBytes[] = {1, 2, 4, 8, 1, 2, 4, 4, 8};
// These values index kWhenNames in the same way; the names are printed in log lines only, while
// parse_tweaks compares the file's text itself.
enum tw_when : int32_t { W_BOOT, W_ONCE, W_FRAME };
inline constexpr const char* kWhenNames[] = {"boot", "once", "frame"};
// The cap is per tweak and counts refused writes as well as logged ones. It limits log lines, not
// the writes themselves.
inline constexpr int kRewriteLines = 8;
inline constexpr int kWatchLines = 64;
inline constexpr size_t kNameChars = 63;
// The first word is only printed. The second is what an insn entry's value must equal for its
// guard to be accepted.
inline constexpr uint32_t kGuardInsn = 0x38800036;
inline constexpr uint32_t kGuardPatched = 0x38800034;

// Leaves *out untouched when the name is unknown, so a caller that wants a fallback has to set it.
// The match is exact, including case.
bool type_of(const std::string& name, int32_t* out)
{
    static constexpr struct {
        const char* name;
        tw_type type;
    } kNames[] = {{"u8", T_U8},   {"byte", T_U8},  {"bool", T_U8},  {"u16", T_U16},   {"u32", T_U32},
                  {"u64", T_U64}, {"s8", T_S8},    {"s16", T_S16},  {"s32", T_S32},   {"int", T_S32},
                  {"i32", T_S32}, {"f32", T_F32},  {"float", T_F32}, {"f64", T_F64},  {"double", T_F64}};
    for (const auto& n : kNames)
        if (name == n.name) {
            *out = n.type;
            return true;
        }
    return false;
}

bool is_float(int32_t t)
{
    return t == T_F32 || t == T_F64;
}

// A value as the file gives it: its float form and its integer form.
struct tw_value {
    // Float types take their target from f and integer types from i. Both are kept because neither
    // can stand for the other: a double cannot hold every 64-bit integer, and i has lost the
    // fraction.
    double f = 0.0;
    int64_t i = 0;
};

// A double truncated to a 64-bit integer, saturated (NaN gives 0).
int64_t saturate_i64(double d)
{
    // NaN has to go first: it fails both comparisons below, and casting it to an integer is
    // undefined.
    if (std::isnan(d))
        return 0;
    // The literal rounds up to 2^63 as a double, one past the largest int64, so >= stops each
    // value the cast could not represent.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

uint32_t saturate_u32(double d)
{
    // Negative flip numbers and NaN become 0, fractions are cut off, and large values stick at the
    // top: -5 gives 0, 7.9 gives 7, 5e9 gives 0xFFFFFFFF.
    if (std::isnan(d) || d <= 0.0)
        return 0;
    return d >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
}

// A number, boolean or string as a value; false for other kinds.
bool read_value(const zfl_json_node* n, tw_value* out)
{
    // Accepting null lets callers pass an optional member straight in and use the result as
    // "present and readable". On false, *out keeps the default the caller gave it.
    if (!n)
        return false;
    if (n->kind == zfl_json_kind::number || n->kind == zfl_json_kind::boolean) {
        out->f = n->number;
        out->i = saturate_i64(n->number);
        return true;
    }
    if (n->kind != zfl_json_kind::string)
        return false;
    const char* s = n->text.c_str();
    const bool minus = s[0] == '-';
    const char* body = minus ? s + 1 : s;
    // Hexadecimal text is parsed as an integer so that all 64 bits survive; a double would keep
    // only 53.
    if (body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        const uint64_t u = std::strtoull(body + 2, nullptr, 16);
        // Negates in unsigned arithmetic, where wrapping is defined. "-0x10" gives u = 16, v =
        // 2^64 - 16, and so i = -16 and f = -16.0.
        const uint64_t v = minus ? ~u + 1 : u;
        out->i = static_cast<int64_t>(v);
        out->f = minus ? -static_cast<double>(u) : static_cast<double>(u);
        return true;
    }
    // Other text goes through a double, so text that does not begin with a number reads as 0 and
    // still counts as a value.
    out->f = std::strtod(s, nullptr);
    out->i = saturate_i64(out->f);
    return true;
}

// An address given as a number (its hexadecimal text) or as an expression text.
bool read_address_text(const zfl_json_node* n, std::string* out)
{
    if (!n)
        return false;
    if (n->kind == zfl_json_kind::string) {
        *out = n->text;
        return true;
    }
    if (n->kind == zfl_json_kind::number) {
        char buf[32];
        // Turning the number into text lets both spellings go through the one expression parser:
        // 65536 becomes "0x10000".
        std::snprintf(buf, sizeof buf, "0x%" PRIX64, static_cast<uint64_t>(saturate_i64(n->number)));
        *out = buf;
        return true;
    }
    return false;
}

const char* string_or(const zfl_json_node* n, const char* fallback)
{
    // The result may point into the node's own text, so it is usable only while the document it
    // came from lives.
    return n && n->kind == zfl_json_kind::string ? n->text.c_str() : fallback;
}

// The full record of one tweak: what the file said, the parsed expressions and the write history.
// The tick reaches it through the tw_hot entry of the same index, and only when that entry is
// inside its flip window.
struct tw_tweak {
    std::string name;
    std::string addr_text;
    zfl_expr addr;
    int32_t type = T_U32;
    int32_t when = W_FRAME;
    bool cond_active = false;
    std::string cond_text;
    zfl_expr cond_addr;
    int32_t cond_type = T_U32;
    bool cond_ne = false;
    tw_value value;
    tw_value cond_value;
    // The window takes in from_flip and leaves out to_flip; a to_flip of 0 means no end.
    uint32_t from_flip = 0;
    uint32_t to_flip = 0;
    bool done = false;
    // Set by the first store. Until then write_tweak stores even if the value is already there, so
    // each tweak that reaches guest memory gets at least one log line.
    bool written = false;
    int rewrites = 0;
};

// What a tick reads of one tweak, packed so the tick walks one small array.
// Tweaks of 32-bit integer types whose address (and condition) take a short
// shape run from here; any other runs the general path on its record.
struct tw_hot {
    uint32_t from_flip = 0;
    uint32_t to_flip = 0;
    uint32_t addr_base = 0;
    uint32_t addr_offset = 0;
    uint32_t cond_base = 0;
    uint32_t cond_offset = 0;
    uint32_t target = 0;
    uint32_t cond_value = 0;
    // Starts true so that hot_of can return at any point where the short form does not fit and
    // leave a valid entry that takes the general path.
    bool general = true;
    bool skip = false;        // boot tweaks and done once-tweaks
    // A copy of the record's flag, refreshed after each write_tweak, so that a settled tweak can
    // be recognised without using the record.
    bool written = false;
    bool addr_deref = false;
    uint8_t cond = 0;         // 0 none, 1 eq, 2 ne
    bool cond_deref = false;
    bool cond_never_equal = false;   // the value lies outside the condition type's range
};

// One watched guest value. seen tells a first reading from a change, since any bit pattern, 0
// included, can be a real value of last.
struct tw_watch {
    // A 32-bit watch whose address takes a short shape is read without the
    // expression program.
    bool word = false;
    bool deref = false;
    uint32_t base = 0;
    uint32_t offset = 0;
    std::string name;
    std::string addr_text;
    zfl_expr addr;
    int32_t type = T_U32;
    bool seen = false;
    int changes = 0;
    uint64_t last = 0;
};

// One dump of guest memory, tried once. The attempt waits until the flip count reaches at_flip and
// the address resolves.
struct tw_dump {
    uint32_t at_flip = 0;
    int64_t len = 0;
    std::string addr_text;
    zfl_expr addr;
    std::string file;
    bool done = false;
};

struct tweak_state {
    // Read without a lock on every tick. The release store of 1 publishes the vectors below, so
    // they may be read only after an acquire load has returned 1.
    std::atomic<int> state{-1};   // -1 not read yet, 0 off, 1 loaded
    std::mutex load_lock;         // the one load
    std::mutex tick_lock;         // ticks: a thread finding it held skips
    std::string path;
    zfl_json_doc doc;
    std::vector<tw_tweak> tweaks;
    std::vector<tw_hot> hot;   // one per tweak, in the same order
    std::vector<tw_watch> watches;
    std::vector<tw_dump> dumps;
    // Index of the insn array's node in doc.nodes, or -1 without one. apply_guards uses it
    // unchecked, so its callers test it first.
    int insn_node = -1;
    // Set by the load and taken by the first apply_guards, which makes the guards a one-time step
    // although boot and each tick ask for it.
    std::atomic<bool> guards_pending{false};
};
tweak_state s_tw;

void tweaks_reset()
{
    std::lock_guard<std::mutex> g(s_tw.load_lock);
    // Back to "not read", so the next boot or tick reads the switch and the file again.
    s_tw.state.store(-1, std::memory_order_relaxed);
    s_tw.path.clear();
    s_tw.doc = {};
    s_tw.tweaks.clear();
    s_tw.hot.clear();
    s_tw.watches.clear();
    s_tw.dumps.clear();
    s_tw.insn_node = -1;
    s_tw.guards_pending.store(false, std::memory_order_relaxed);
}
HOST_STATE_UNIT(zfl_tweaks, host_floor::launcher, tweaks_reset);

// The guest value at `ea` in type `t`, as raw bits zero- or sign-extended.
inline bool read_guest(uint32_t ea, int32_t t, uint64_t* bits)
{
    const uint32_t n = kTypeBytes[t];
    // The sum is made in 64 bits because a 32-bit one would wrap near the top: 0xFFFFFFFE + 4
    // would become 2 and pass.
    if (uint64_t(ea) + n > VM_GUEST_SPACE)
        return false;
    uint64_t v;
    if (n == 4) {
        v = vm_checked_load32(ea);
    } else if (n == 8) {
        v = vm_checked_load64(ea);
    } else {
        uint8_t b[2] = {};
        vm_checked_load_bytes(b, ea, n);
        // Guest memory is big-endian, so the first byte is the high one: 12 34 reads as 0x1234.
        v = n == 1 ? b[0] : uint64_t(b[0]) << 8 | b[1];
    }
    // Signed types are extended to 64 bits so that conditions can compare them as int64 and
    // format_value can print them: an s8 byte 0xFF becomes -1. Unsigned and float types keep zeros
    // in the upper bits.
    if (t == T_S8)
        v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int8_t>(v)));
    else if (t == T_S16)
        v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int16_t>(v)));
    else if (t == T_S32)
        v = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
    *bits = v;
    return true;
}

double as_double(int32_t t, uint64_t bits)
{
    if (t == T_F32)
        return std::bit_cast<float>(static_cast<uint32_t>(bits));
    if (t == T_F64)
        return std::bit_cast<double>(bits);
    // The signed route is right for the narrower unsigned types too, since read_guest left their
    // upper bits zero. Only u64 can have the top bit set and still mean a positive number.
    return t == T_U64 ? static_cast<double>(bits) : static_cast<double>(static_cast<int64_t>(bits));
}

std::string format_value(int32_t t, uint64_t bits)
{
    char buf[48];
    if (is_float(t))
        std::snprintf(buf, sizeof buf, "%g", as_double(t, bits));
    else if (t == T_S8 || t == T_S16 || t == T_S32)
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(static_cast<int64_t>(bits)));
    else
        std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(bits));
    return buf;
}

// The target's bits in the tweak's width.
uint64_t target_bits(const tw_tweak& tw)
{
    switch (tw.type) {
    case T_F32: return std::bit_cast<uint32_t>(static_cast<float>(tw.value.f));
    case T_F64: return std::bit_cast<uint64_t>(tw.value.f);
    default: break;
    }
    const uint32_t n = kTypeBytes[tw.type];
    const uint64_t v = static_cast<uint64_t>(tw.value.i);
    // Eight bytes are kept apart because shifting a 64-bit value by 64 is undefined. The mask cuts
    // the value to the type's width: -1 as u16 gives 0xFFFF, and 300 as u8 gives 0x2C.
    return n == 8 ? v : v & ((uint64_t(1) << (8 * n)) - 1);
}

inline bool already_there(const tw_tweak& tw, uint64_t cur)
{
    // Floats are compared by value, not by bits, so -0.0 counts as 0.0, and a NaN target never
    // counts as present and is stored again each time.
    switch (tw.type) {
    case T_F32: return std::bit_cast<float>(static_cast<uint32_t>(cur)) == static_cast<float>(tw.value.f);
    case T_F64: return std::bit_cast<double>(cur) == tw.value.f;
    default: break;
    }
    const uint32_t n = kTypeBytes[tw.type];
    // The mask removes the sign extension of read_guest, which target_bits does not have: an s32
    // of -1 arrives as 64 one bits and must match 0xFFFFFFFF.
    const uint64_t mask = n == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * n)) - 1;
    return (cur & mask) == target_bits(tw);
}

void store_guest(uint32_t ea, int32_t t, uint64_t bits)
{
    // Chosen by width alone: the narrowing casts drop any sign extension, so signed, unsigned and
    // float types of one size share a store.
    switch (kTypeBytes[t]) {
    case 1: vm_rt::vm_write8(ea, static_cast<uint8_t>(bits)); break;
    case 2: vm_rt::vm_write16(ea, static_cast<uint16_t>(bits)); break;
    case 4: vm_rt_checked32(ea, static_cast<uint32_t>(bits)); break;
    default: vm_rt_checked64(ea, bits); break;
    }
}

void write_tweak(tw_tweak& tw, uint32_t ea, const char* when, uint32_t flip)
{
    uint64_t cur = 0;
    // An address past the guest space leaves written false, so a frame tweak comes back here on
    // each tick; the count keeps that from filling the log.
    if (!read_guest(ea, tw.type, &cur)) {
        if (tw.rewrites < kRewriteLines) {
            ++tw.rewrites;
            host_log(k_log_tweak, "%s '%s' %s=0x%08X: past the guest space, not written\n", when, tw.name.c_str(),
                     tw.addr_text.c_str(), ea);
        }
        return;
    }
    if (tw.written && already_there(tw, cur))
        return;
    store_guest(ea, tw.type, target_bits(tw));
    tw.written = true;
    // Past the cap the store above has still been made; only the second read and the log line are
    // left out.
    if (tw.rewrites >= kRewriteLines)
        return;
    // Reads the value back, so the log shows what memory holds after the store and not just what
    // was asked for.
    uint64_t now = 0;
    read_guest(ea, tw.type, &now);
    ++tw.rewrites;
    host_log(k_log_tweak, "%s '%s' %s=0x%08X %s %s -> %s (flip %u)%s\n", when, tw.name.c_str(), tw.addr_text.c_str(),
             ea, kTypeNames[tw.type], format_value(tw.type, cur).c_str(), format_value(tw.type, now).c_str(), flip,
             tw.rewrites == kRewriteLines ? " [further rewrites not logged]" : "");
    host_log_flush(host_log_stream::err);
}

bool condition_holds(const tw_tweak& tw)
{
    if (!tw.cond_active)
        return true;
    uint32_t ea = 0;
    uint64_t bits = 0;
    // A condition that cannot be read fails for "ne" as well as for "eq": an unresolved pointer
    // does not count as "different".
    if (!zfl_expr_eval(tw.cond_addr, &ea) || !read_guest(ea, tw.cond_type, &bits))
        return false;
    bool equal;
    // Integers are compared as 64-bit values after extension, so a u32 word 0xFFFFFFFF equals
    // 4294967295 but not -1. An s32 word with the same bits equals -1 but not 4294967295.
    if (is_float(tw.cond_type))
        equal = as_double(tw.cond_type, bits) == tw.cond_value.f;
    else
        equal = static_cast<int64_t>(bits) == tw.cond_value.i;
    return tw.cond_ne ? !equal : equal;
}

bool short_shape(const zfl_expr& e, uint32_t* base, uint32_t* offset, bool* deref)
{
    // Only two address forms are short: a fixed address, and a pointer word at a fixed address
    // plus an offset. For other forms the outputs stay untouched and the caller keeps the
    // expression.
    if (e.shape == zfl_expr::constant_only) {
        *base = e.base;
        *offset = 0;
        *deref = false;
        return true;
    }
    if (e.shape == zfl_expr::deref_offset) {
        *base = e.base;
        *offset = e.offset;
        *deref = true;
        return true;
    }
    return false;
}

// A dereferenced base outside 0x10000..0xEFFFFFFF never resolves.
inline bool base_can_resolve(bool deref, uint32_t base)
{
    // Tested once when the entry is built, which lets resolve_short load from the base on each
    // tick without testing it again. A fixed address passes here, as its range is tested where it
    // is used.
    return !deref || (base >= 0x10000 && base <= 0xEFFFFFFF);
}

// A short shape whose base can resolve (base_can_resolve).
inline bool resolve_short(bool deref, uint32_t base, uint32_t offset, uint32_t* ea)
{
    if (!deref) {
        *ea = base;
        return true;
    }
    // The pointer is loaded anew on each call because the title may move the object. The sum wraps
    // in 32 bits, so an offset of 0xFFFFFFFC steps back by 4, and a null pointer means "not
    // resolved" whatever the offset.
    const uint32_t p = vm_checked_load32(base);
    *ea = p + offset;
    return p != 0;
}

void parse_tweaks(const zfl_json_doc& d, const zfl_json_node* list)
{
    // The document keeps an array as a chain of node indexes: first leads to the first entry, next
    // to the following one, and a null from at() ends the walk. A missing list is an empty one.
    for (const zfl_json_node* e = list ? d.at(list->first) : nullptr; e; e = d.at(e->next)) {
        tw_tweak tw;
        if (!read_address_text(d.member(e, "addr"), &tw.addr_text)) {
            host_log(k_log_tweak, "entry without addr skipped\n");
            continue;
        }
        if (!read_value(d.member(e, "value"), &tw.value)) {
            host_log(k_log_tweak, "%s: no value, skipped\n", tw.addr_text.c_str());
            continue;
        }
        const char* type = string_or(d.member(e, "type"), "u32");
        // An unknown type drops the tweak, since a guessed width could overwrite neighbouring
        // bytes. Watches only read and fall back to u32 instead.
        if (!type_of(type, &tw.type)) {
            host_log(k_log_tweak, "%s: unknown type '%s' skipped\n", tw.addr_text.c_str(), type);
            continue;
        }
        if (const zfl_json_node* en = d.member(e, "enable")) {
            // false, 0, null or a string: dropped without a message
            const bool readable = en->kind == zfl_json_kind::number || en->kind == zfl_json_kind::boolean;
            if (!readable || en->number == 0.0)
                continue;
        }
        tw.name = string_or(d.member(e, "name"), tw.addr_text.c_str());
        if (tw.name.size() > kNameChars)
            tw.name.resize(kNameChars);
        const char* when = string_or(d.member(e, "when"), "frame");
        // Any text other than "boot" and "once", misspellings included, means every frame.
        tw.when = std::strcmp(when, "boot") == 0 ? W_BOOT : std::strcmp(when, "once") == 0 ? W_ONCE : W_FRAME;
        tw_value flip;
        // An absent or unreadable bound stays 0: from the start, or without an end. With from_flip
        // 100 and to_flip 200 the tweak runs at flips 100 to 199.
        if (read_value(d.member(e, "from_flip"), &flip))
            tw.from_flip = saturate_u32(flip.f);
        if (read_value(d.member(e, "to_flip"), &flip))
            tw.to_flip = saturate_u32(flip.f);
        if (const zfl_json_node* c = d.member(e, "if"); c && c->kind == zfl_json_kind::object) {
            const bool has_addr = read_address_text(d.member(c, "addr"), &tw.cond_text);
            const zfl_json_node* eq = d.member(c, "eq");
            // "eq" wins if both keys are given; "ne" is looked at only when "eq" is absent.
            tw.cond_ne = eq == nullptr;
            const bool has_value = read_value(eq ? eq : d.member(c, "ne"), &tw.cond_value);
            // Without both an address and a value, cond_active stays false and the tweak runs
            // unconditionally.
            if (has_addr && has_value) {
                tw.cond_active = true;
                if (!type_of(string_or(d.member(c, "type"), "u32"), &tw.cond_type))
                    tw.cond_type = T_U32;
                tw.cond_addr = zfl_expr_parse(tw.cond_text);
            }
        }
        tw.addr = zfl_expr_parse(tw.addr_text);
        s_tw.tweaks.push_back(std::move(tw));
    }
}

void parse_watches(const zfl_json_doc& d, const zfl_json_node* list)
{
    for (const zfl_json_node* e = list ? d.at(list->first) : nullptr; e; e = d.at(e->next)) {
        tw_watch w;
        if (!read_address_text(d.member(e, "addr"), &w.addr_text))
            continue;
        if (!type_of(string_or(d.member(e, "type"), "u32"), &w.type))
            w.type = T_U32;
        w.name = string_or(d.member(e, "name"), w.addr_text.c_str());
        if (w.name.size() > kNameChars)
            w.name.resize(kNameChars);
        w.addr = zfl_expr_parse(w.addr_text);
        // The short read covers 32-bit integers only. The type still goes to read_guest, so an s32
        // watch is sign-extended and printed as a signed number.
        w.word = (w.type == T_U32 || w.type == T_S32) && short_shape(w.addr, &w.base, &w.offset, &w.deref) &&
                 base_can_resolve(w.deref, w.base);
        s_tw.watches.push_back(std::move(w));
    }
}

void parse_dumps(const zfl_json_doc& d, const zfl_json_node* list)
{
    for (const zfl_json_node* e = list ? d.at(list->first) : nullptr; e; e = d.at(e->next)) {
        tw_dump dp;
        tw_value len;
        const zfl_json_node* file = d.member(e, "file");
        if (!read_address_text(d.member(e, "addr"), &dp.addr_text) || !file || file->kind != zfl_json_kind::string ||
            !read_value(d.member(e, "len"), &len))
            continue;
        dp.file = file->text;
        // Written as a negated range so that NaN, which fails every comparison, is refused too. It
        // also keeps the cast below in range. Whether address plus length fits is tested in
        // run_dumps, once the address is known.
        if (!(len.f >= 1.0 && len.f <= 4294967296.0)) {
            host_log(k_log_tweak, "dump %s: length %g is not a length inside the guest space; refused\n",
                     dp.file.c_str(), len.f);
            continue;
        }
        dp.len = static_cast<int64_t>(len.f);
        tw_value at;
        if (read_value(d.member(e, "at_flip"), &at))
            dp.at_flip = saturate_u32(at.f);
        dp.addr = zfl_expr_parse(dp.addr_text);
        s_tw.dumps.push_back(std::move(dp));
    }
}

void list_tweaks(int insn_entries)
{
    host_log(k_log_tweak, "ZFL_TWEAKS=%s: %d tweaks, %d dumps, %d insn entries\n", s_tw.path.c_str(),
             static_cast<int>(s_tw.tweaks.size()), static_cast<int>(s_tw.dumps.size()), insn_entries);
    int index = 0;
    // A window without an end is listed with its raw 0, as in flips[0,0).
    for (const tw_tweak& tw : s_tw.tweaks)
        host_log(k_log_tweak, "  #%d '%s' %s %s = %.9g when=%s flips[%u,%u)%s\n", index++, tw.name.c_str(),
                 tw.addr_text.c_str(), kTypeNames[tw.type],
                 is_float(tw.type) ? tw.value.f : static_cast<double>(tw.value.i), kWhenNames[tw.when], tw.from_flip,
                 tw.to_flip, tw.cond_active ? " (conditional)" : "");
    host_log_flush(host_log_stream::err);
}

tw_hot hot_of(const tw_tweak& tw)
{
    tw_hot h;
    h.from_flip = tw.from_flip;
    h.to_flip = tw.to_flip;
    // Boot tweaks keep an entry so that the indexes of both vectors still match, but ticks pass
    // over it.
    h.skip = tw.when == W_BOOT;
    // The short path compares raw 32-bit words. That would be wrong for floats, where -0.0 and 0.0
    // are equal, and for other widths.
    const bool word = tw.type == T_U32 || tw.type == T_S32;
    const bool cond_word = !tw.cond_active || tw.cond_type == T_U32 || tw.cond_type == T_S32;
    if (!word || !cond_word || !short_shape(tw.addr, &h.addr_base, &h.addr_offset, &h.addr_deref) ||
        !base_can_resolve(h.addr_deref, h.addr_base))
        return h;
    if (tw.cond_active) {
        if (!short_shape(tw.cond_addr, &h.cond_base, &h.cond_offset, &h.cond_deref) ||
            !base_can_resolve(h.cond_deref, h.cond_base))
            return h;
        h.cond = tw.cond_ne ? 2 : 1;
        const int64_t v = tw.cond_value.i;
        // Makes the short path agree with the 64-bit comparison in condition_holds. A u32
        // condition against -1 can never be equal there, but its value cut to 32 bits is
        // 0xFFFFFFFF and would match a real word; cond_never_equal prevents that.
        const bool in_range = tw.cond_type == T_U32 ? v >= 0 && v <= 0xFFFFFFFFll : v >= INT32_MIN && v <= INT32_MAX;
        h.cond_never_equal = !in_range;
        h.cond_value = static_cast<uint32_t>(v);
    }
    h.target = static_cast<uint32_t>(target_bits(tw));
    // Cleared last, once every field the short path reads is filled in.
    h.general = false;
    return h;
}

// Reads the file once; the state after.
int load()
{
    const int state = s_tw.state.load(std::memory_order_acquire);
    if (state >= 0)
        return state;
    std::lock_guard<std::mutex> g(s_tw.load_lock);
    // Asked again under the lock, because another thread may have finished the load while this one
    // waited.
    if (s_tw.state.load(std::memory_order_relaxed) >= 0)
        return s_tw.state.load(std::memory_order_relaxed);
    // Stored before any work, so each early return below leaves the tweaks off for good and the
    // file is not tried again on every pad read. Ticks on other threads see 0 during the load and
    // pass by.
    s_tw.state.store(0, std::memory_order_relaxed);
    if (!s_sw.tweaks.nonempty())
        return 0;
    s_tw.path = s_sw.tweaks.text();
    std::ifstream in(s_tw.path, std::ios::binary);
    if (!in) {
        host_log(k_log_tweak, "ZFL_TWEAKS=%s: cannot open; tweaks off\n", s_tw.path.c_str());
        return 0;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The document is kept after parsing because apply_guards walks its insn entries later.
    s_tw.doc = zfl_json_parse(text.str());
    const zfl_json_node* root = s_tw.doc.root();
    if (!root || root->kind != zfl_json_kind::object) {
        host_log(k_log_tweak, "%s: not a JSON object; tweaks off\n", s_tw.path.c_str());
        return 0;
    }
    // A key that is missing or not an array gives null, which the parsers take as an empty list,
    // so each section of the file is optional.
    auto array = [&](const char* key) {
        const zfl_json_node* n = s_tw.doc.member(root, key);
        return n && n->kind == zfl_json_kind::array ? n : nullptr;
    };
    parse_tweaks(s_tw.doc, array("tweaks"));
    parse_dumps(s_tw.doc, array("dumps"));
    parse_watches(s_tw.doc, array("watch"));
    int insn_entries = 0;
    if (const zfl_json_node* insn = array("insn")) {
        // Kept as an index into the node vector, which is possible because the nodes lie in one
        // block and insn points into it.
        s_tw.insn_node = static_cast<int>(insn - s_tw.doc.nodes.data());
        s_tw.guards_pending.store(true, std::memory_order_relaxed);
        for (const zfl_json_node* e = s_tw.doc.at(insn->first); e; e = s_tw.doc.at(e->next))
            ++insn_entries;
    }
    for (const tw_tweak& tw : s_tw.tweaks)
        s_tw.hot.push_back(hot_of(tw));
    list_tweaks(insn_entries);
    // Comes after everything is built; a thread that reads this 1 with acquire also sees the
    // finished vectors.
    s_tw.state.store(1, std::memory_order_release);
    return 1;
}

void apply_guards()
{
    bool pending = true;
    // The exchange lets exactly one call through per load; later ticks leave here.
    if (!s_tw.guards_pending.compare_exchange_strong(pending, false, std::memory_order_acq_rel))
        return;
    const zfl_json_doc& d = s_tw.doc;
    for (const zfl_json_node* e = d.at(d.nodes[static_cast<size_t>(s_tw.insn_node)].first); e; e = d.at(e->next)) {
        tw_value addr;
        if (!read_value(d.member(e, "addr"), &addr))
            continue;
        // An entry without "enable" is on. One whose "enable" is null or an object cannot be read
        // as a value and counts as off.
        tw_value enable{1.0, 1};
        if (const zfl_json_node* en = d.member(e, "enable"); en && !read_value(en, &enable))
            enable = {};
        const bool on = enable.f != 0.0;
        tw_value value{0, 0};
        const bool has_value = read_value(d.member(e, "value"), &value);
        const uint64_t a = static_cast<uint64_t>(addr.i);
        std::atomic<int32_t>* guard = a == 0x0001C0C8 ? &g_zfl_tw_insn_0001C0C8
                                      : a == 0x0001C4C8 ? &g_zfl_tw_insn_0001C4C8
                                                        : nullptr;
        // An entry without a value means the compiled-in replacement. A different value is refused
        // even at a known address, since the guard can only switch between the two instructions
        // already built.
        if (guard && (!has_value || static_cast<uint64_t>(value.i) == kGuardPatched)) {
            guard->store(on ? 1 : 0, std::memory_order_release);
            host_log(k_log_tweak, "insn 0x%08X %08X -> %08X guard %s (%s; live only in a build lifted with its "
                                  "--insn-patches line)\n",
                     static_cast<uint32_t>(a), kGuardInsn, kGuardPatched, on ? "ON" : "off",
                     a == 0x0001C0C8 ? "boot sequence FIRST -> DBG_START_MENU"
                                     : "boot sequence (new save) FIRST -> DBG_START_MENU");
        } else {
            host_log(k_log_tweak, "insn 0x%08llX value 0x%08llX: not compiled in (add it to the lifter's "
                                  "--insn-patches file and to k_insn in zfl_tweaks, then re-lift); skipped\n",
                     static_cast<unsigned long long>(a), static_cast<unsigned long long>(value.i));
        }
    }
    host_log_flush(host_log_stream::err);
}

void run_watches(uint32_t flip)
{
    for (tw_watch& w : s_tw.watches) {
        uint32_t ea = 0;
        uint64_t v = 0;
        if (w.word) {
            // An address that does not resolve leaves seen and last alone, so a pointer that goes
            // null and comes back to the same value logs nothing.
            if (!resolve_short(w.deref, w.base, w.offset, &ea) || !read_guest(ea, w.type, &v))
                continue;
        } else if (!zfl_expr_eval(w.addr, &ea) || !read_guest(ea, w.type, &v)) {
            continue;
        }
        if (w.seen && v == w.last)
            continue;
        w.seen = true;
        w.last = v;
        // The count goes on past the cap, and last was already updated above, so only the log line
        // is dropped.
        if (w.changes++ < kWatchLines) {
            host_log(k_log_tweak, "watch '%s' 0x%08X = %s (flip %u)\n", w.name.c_str(), ea,
                     format_value(w.type, v).c_str(), flip);
            host_log_flush(host_log_stream::err);
        }
    }
}

void run_dumps(uint32_t flip)
{
    for (tw_dump& dp : s_tw.dumps) {
        uint32_t ea = 0;
        // The address is evaluated last, only for a dump that is due; while it does not resolve,
        // the dump stays pending and is tried at the next tick.
        if (dp.done || flip < dp.at_flip || !zfl_expr_eval(dp.addr, &ea))
            continue;
        // Marked before the range test and the file work, so a refused or failed dump is reported
        // once and not on every tick.
        dp.done = true;
        if (uint64_t(ea) + uint64_t(dp.len) > VM_GUEST_SPACE) {
            host_log(k_log_tweak, "dump 0x%08X+0x%llX -> %s: past the guest space; refused\n", ea,
                     static_cast<unsigned long long>(dp.len), dp.file.c_str());
            host_log_flush(host_log_stream::err);
            continue;
        }
        std::FILE* f = std::fopen(dp.file.c_str(), "wb");
        bool ok = f != nullptr;
        std::vector<uint8_t> chunk(64 * 1024);
        for (uint64_t done = 0; ok && done < uint64_t(dp.len);) {
            // The last piece may be shorter: a length of 0x18000 is written as 0x10000 and then
            // 0x8000 bytes.
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), uint64_t(dp.len) - done));
            vm_checked_load_bytes(chunk.data(), static_cast<uint32_t>(ea + done), n);
            ok = std::fwrite(chunk.data(), 1, n, f) == n;
            done += n;
        }
        if (f)
            ok = std::fclose(f) == 0 && ok;
        if (ok)
            host_log(k_log_tweak, "dump 0x%08X+0x%llX -> %s (flip %u)\n", ea, static_cast<unsigned long long>(dp.len),
                     dp.file.c_str(), flip);
        else
            host_log(k_log_tweak, "dump %s: cannot write\n", dp.file.c_str());
        host_log_flush(host_log_stream::err);
    }
}

}   // namespace

void zfl_tweaks_boot()
{
    if (load() != 1)
        return;
    // Boot waits for the lock, unlike a tick, because its writes must not be skipped; ticks
    // arriving meanwhile give up their turn.
    std::lock_guard<std::mutex> g(s_tw.tick_lock);
    if (s_tw.insn_node >= 0)
        apply_guards();
    for (tw_tweak& tw : s_tw.tweaks) {
        // Boot tweaks are written whatever their flip window or condition says; neither is looked
        // at here.
        if (tw.when != W_BOOT || tw.done)
            continue;
        uint32_t ea = 0;
        if (!zfl_expr_eval(tw.addr, &ea)) {
            host_log(k_log_tweak, "boot '%s': address %s did not resolve\n", tw.name.c_str(), tw.addr_text.c_str());
            continue;
        }
        write_tweak(tw, ea, "boot", cellGcm_flip_request_count());
        tw.done = true;
    }
}

void zfl_tweaks_tick()
{
    // Without a file (or with a refused one) a tick is this one load.
    if (s_tw.state.load(std::memory_order_acquire) == 0) [[likely]]
        return;
    if (load() != 1)
        return;
    // A tick does not wait: the thread is in the middle of a pad read, and the holder is already
    // doing this work.
    std::unique_lock<std::mutex> g(s_tw.tick_lock, std::try_to_lock);
    if (!g.owns_lock())
        return;   // another pad thread is ticking
    if (s_tw.insn_node >= 0)
        apply_guards();
    // Read once, so the tweaks, watches and dumps of one tick all use the same flip number.
    const uint32_t f = cellGcm_flip_request_count();
    for (size_t i = 0; i < s_tw.hot.size(); ++i) {
        tw_hot& h = s_tw.hot[i];
        // The unsigned subtraction turns to_flip 0 into 0xFFFFFFFF, a limit no flip count exceeds,
        // so one test covers both cases. With to_flip 200 the limit is 199 and flip 200 is
        // skipped.
        if (h.skip || f < h.from_flip || f > h.to_flip - 1u)
            continue;
        tw_tweak& tw = s_tw.tweaks[i];
        uint32_t ea = 0;
        if (h.general) {
            if (!condition_holds(tw) || !zfl_expr_eval(tw.addr, &ea))
                continue;
            // A settled frame tweak (the word already holds its target) costs a read.
            uint64_t cur = 0;
            if (tw.written && read_guest(ea, tw.type, &cur) && already_there(tw, cur))
                continue;
        } else {
            if (h.cond != 0) {
                uint32_t cea = 0;
                if (!resolve_short(h.cond_deref, h.cond_base, h.cond_offset, &cea) || uint64_t(cea) + 4 > VM_GUEST_SPACE)
                    continue;
                const bool equal = !h.cond_never_equal && vm_checked_load32(cea) == h.cond_value;
                // For "eq" (1) the tweak is skipped when the words differ, for "ne" (2) when they
                // are equal. A condition address that did not resolve has already skipped it, as
                // in condition_holds.
                if (equal != (h.cond == 1))
                    continue;
            }
            if (!resolve_short(h.addr_deref, h.addr_base, h.addr_offset, &ea))
                continue;
            // An address past the guest space is not loaded here; it goes on to write_tweak, which
            // refuses and logs it.
            if (h.written && uint64_t(ea) + 4 <= VM_GUEST_SPACE && vm_checked_load32(ea) == h.target)
                continue;
        }
        write_tweak(tw, ea, kWhenNames[tw.when], f);
        h.written = tw.written;
        // A once-tweak is finished by its first call of write_tweak. An unmet condition or an
        // unresolved address continues before this point and leaves it waiting for a later tick
        // within its window.
        if (tw.when == W_ONCE) {
            tw.done = true;
            h.skip = true;
        }
    }
    // Runs after the tweaks, so watches and dumps show guest memory with this tick's writes in it.
    run_watches(f);
    run_dumps(f);
}
