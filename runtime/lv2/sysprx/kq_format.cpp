#include "runtime/lv2/sysprx/kq_format.h"

#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/sysprx/sys_libc.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

namespace {

// Widths and precisions above this are cut to it: a conversion shows at most
// KQ_CONV_MAX characters, and a double's exact decimal expansion has fewer
// digits, so the visible text stays the same while the host never pads or
// expands millions of characters.
constexpr uint32_t FIELD_CAP = 1100;

// Room for '%', the flags, two capped numbers, '.', "ll", the conversion and 0.
constexpr uint32_t HOST_DIRECTIVE_SIZE = 24;

constexpr bool is_directive_char(char c)
{
    for (const char* p = KQ_DIRECTIVE_CHARS; *p; ++p)
        if (*p == c)
            return true;
    return false;
}

struct directive_char_table {
    bool in[256];
};

constexpr directive_char_table make_directive_char_table()
{
    directive_char_table t{};
    for (int c = 1; c < 256; ++c)
        t.in[c] = is_directive_char(static_cast<char>(c));
    return t;
}

constexpr directive_char_table DIRECTIVE_CHARS = make_directive_char_table();

enum kq_flag : uint32_t {
    FLAG_MINUS = 1,
    FLAG_PLUS = 2,
    FLAG_SPACE = 4,
    FLAG_HASH = 8,
    FLAG_ZERO = 16,
};

enum kq_length : uint32_t {
    LEN_32,     // none, 'l', 'j', 'z', 't', 'L': the low 32 bits
    LEN_SHORT,  // 'h'
    LEN_CHAR,   // "hh"
    LEN_64,     // "ll" or 'q': the whole slot
};

// One conversion directive as the title wrote it, in C order.
struct kq_directive {
    uint32_t flags = 0;
    int32_t width = -1;       // -1: none
    int32_t precision = -1;   // -1: none
    kq_length length = LEN_32;
    bool width_from_slot = false;       // '*': the width is the next slot's value
    bool precision_from_slot = false;   // ".*": so is the precision
};

uint32_t flag_of(char c)
{
    switch (c) {
    case '-': return FLAG_MINUS;
    case '+': return FLAG_PLUS;
    case ' ': return FLAG_SPACE;
    case '#': return FLAG_HASH;
    case '0': return FLAG_ZERO;
    default: return 0;
    }
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal run, saturated at FIELD_CAP.
int32_t read_number(const char*& p, const char* end)
{
    uint32_t v = 0;
    for (; p < end && is_digit(*p); ++p)
        v = std::min<uint32_t>(v * 10 + static_cast<uint32_t>(*p - '0'), FIELD_CAP);
    return static_cast<int32_t>(v);
}

// Parses the characters between '%' and the conversion: flags, a width or
// '*', '.' with a precision or '*', then length modifiers. A '*' field is filled
// from its own argument slot afterwards (take_slot_fields). False when the
// characters are not in that order.
bool parse_directive(const char* p, const char* end, kq_directive* s)
{
    for (; p < end && flag_of(*p); ++p)
        s->flags |= flag_of(*p);
    if (p < end && *p == '*') {
        s->width_from_slot = true;
        ++p;
    } else if (p < end && is_digit(*p)) {
        s->width = read_number(p, end);
    }
    if (p < end && *p == '.') {
        ++p;
        if (p < end && *p == '*') {
            s->precision_from_slot = true;
            ++p;
        } else
            s->precision = read_number(p, end);
    }
    uint32_t h = 0, l = 0;
    bool q = false;
    for (; p < end; ++p) {
        switch (*p) {
        case 'h': ++h; break;
        case 'l': ++l; break;
        case 'q': q = true; break;
        case 'L': case 'j': case 'z': case 't': break;
        default: return false;
        }
    }
    s->length = (l >= 2 || q) ? LEN_64 : h >= 2 ? LEN_CHAR : h == 1 ? LEN_SHORT : LEN_32;
    return true;
}

// Fills the '*' fields from the slots before the value, width first, as C takes
// them: each is the slot's low 32 bits as an int. A negative width is the '-'
// flag with its magnitude, a negative precision is none; both are capped.
void take_slot_fields(kq_directive* s, kq_args* args)
{
    if (s->width_from_slot) {
        const int64_t w = static_cast<int32_t>(static_cast<uint32_t>(kq_next_slot(args)));
        if (w < 0)
            s->flags |= FLAG_MINUS;
        s->width = static_cast<int32_t>(std::min<int64_t>(w < 0 ? -w : w, FIELD_CAP));
    }
    if (s->precision_from_slot) {
        const int32_t p = static_cast<int32_t>(static_cast<uint32_t>(kq_next_slot(args)));
        s->precision = p < 0 ? -1 : std::min<int32_t>(p, FIELD_CAP);
    }
}

// Writes v (at most FIELD_CAP) in decimal; returns the end.
char* write_decimal(char* o, uint32_t v)
{
    char digits[4];
    uint32_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        *o++ = digits[--n];
    return o;
}

// Writes the host conversion directive for one value: the title's flags, width and
// precision (`precision`, -1 for none, stands for the title's), the given
// length text and the conversion.
void build_host_directive(char* out, const kq_directive& s, int32_t precision, const char* length, char conv)
{
    char* o = out;
    *o++ = '%';
    static constexpr char FLAG_CHARS[] = "-+ #0";
    for (uint32_t i = 0; i < 5; ++i)
        if (s.flags & (1u << i))
            *o++ = FLAG_CHARS[i];
    if (s.width >= 0)
        o = write_decimal(o, static_cast<uint32_t>(s.width));
    if (precision >= 0) {
        *o++ = '.';
        o = write_decimal(o, static_cast<uint32_t>(precision));
    }
    while (*length)
        *o++ = *length++;
    *o++ = conv;
    *o = 0;
}

const char* length_text(kq_length len)
{
    switch (len) {
    case LEN_64: return "ll";
    case LEN_SHORT: return "h";
    case LEN_CHAR: return "hh";
    default: return "";
    }
}

// Formats one value into buf (capacity size): the length of its text as the
// host counts it (buf keeps what fits), or -1 when the conversion produces
// nothing.
int convert(char conv, const kq_directive& s, uint64_t slot, char* buf, size_t size)
{
    char directive[HOST_DIRECTIVE_SIZE];
    const uint32_t low = static_cast<uint32_t>(slot);
    switch (conv) {
    case 'd':
    case 'i':
        build_host_directive(directive, s, s.precision, length_text(s.length), conv);
        if (s.length == LEN_64)
            return std::snprintf(buf, size, directive, static_cast<long long>(slot));
        return std::snprintf(buf, size, directive, static_cast<int>(static_cast<int32_t>(low)));
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        build_host_directive(directive, s, s.precision, length_text(s.length), conv);
        if (s.length == LEN_64)
            return std::snprintf(buf, size, directive, static_cast<unsigned long long>(slot));
        return std::snprintf(buf, size, directive, static_cast<unsigned>(low));
    case 'c':
        build_host_directive(directive, s, s.precision, "", 'c');
        return std::snprintf(buf, size, directive, static_cast<int>(low));
    case 'p':
        return std::snprintf(buf, size, "0x%08X", static_cast<unsigned>(low));
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        build_host_directive(directive, s, s.precision, "", conv);
        return std::snprintf(buf, size, directive, std::bit_cast<double>(slot));
    case 's': {
        if (low == 0) {
            build_host_directive(directive, s, s.precision, "", 's');
            return std::snprintf(buf, size, directive, "(null)");
        }
        uint64_t len;
        if (!sys_libc_guest_strlen(low, &len))
            return -1;
        // The host reads no more than the measured string, even if another
        // thread changes it meanwhile.
        const uint64_t shown = s.precision >= 0 ? std::min<uint64_t>(len, s.precision) : len;
        if (s.width < 0) {   // no padding: the text is the string itself
            const size_t copy = std::min<uint64_t>(shown, size - 1);
            std::memcpy(buf, vm_base + low, copy);
            buf[copy] = 0;
            return static_cast<int>(std::min<uint64_t>(shown, FIELD_CAP));
        }
        build_host_directive(directive, s, static_cast<int32_t>(std::min<uint64_t>(shown, FIELD_CAP)), "", 's');
        return std::snprintf(buf, size, directive, reinterpret_cast<const char*>(vm_base + low));
    }
    default:
        return -1;   // %n and conversions the engine does not know
    }
}

uint64_t r3_code(uint32_t code)
{
    return static_cast<uint64_t>(lv2_error(code));
}

// The guest format at r: true with a host pointer (null for address 0), false
// when the string runs off the guest space.
bool guest_format(uint64_t r, const char** out)
{
    const uint32_t ea = static_cast<uint32_t>(r);
    *out = nullptr;
    if (ea == 0)
        return true;
    uint64_t len;
    if (!sys_libc_guest_strlen(ea, &len))
        return false;
    *out = reinterpret_cast<const char*>(vm_base + ea);
    return true;
}

} // namespace

uint64_t kq_next_slot(kq_args* args)
{
    const uint32_t i = args->next++;
    if (i < args->reg_count)
        return args->regs[i];
    const ppu_context* ctx = g_active_ctx;
    if (!ctx)
        return 0;
    const uint64_t ea = static_cast<uint32_t>(ctx->gpr[1]) + uint64_t{KQ_SAVE_AREA_OFFSET} +
                        8 * (uint64_t{args->first_arg} + i);
    const uint8_t* p = vm_span(ea, 8);
    return p ? vm_be64_at(p) : 0;
}

uint32_t kq_format(char* out, uint32_t n, const char* format, kq_args* args)
{
    if (n == 0)
        return 0;
    if (!format || !*format || n < 2) {
        out[0] = 0;
        return 0;
    }
    char conv_buf[KQ_CONV_MAX + 1];
    uint32_t pos = 0;
    const char* f = format;
    while (*f && pos + 1 < n) {
        if (*f != '%') {
            out[pos++] = *f++;
            continue;
        }
        ++f;
        const char* chars = f;
        uint32_t taken = 0;
        while (taken < KQ_DIRECTIVE_MAX_CHARS && DIRECTIVE_CHARS.in[static_cast<uint8_t>(*f)]) {
            ++f;
            ++taken;
        }
        if (!*f)
            break;   // a lone '%' or an unfinished conversion directive ends the text
        const char conv = *f++;
        if (conv == '%') {
            out[pos++] = '%';
            continue;
        }
        // A refused directive still consumes the value's slot.
        kq_directive s;
        const bool parsed = parse_directive(chars, chars + taken, &s);
        if (parsed)
            take_slot_fields(&s, args);
        const uint64_t slot = kq_next_slot(args);
        const int produced = parsed ? convert(conv, s, slot, conv_buf, sizeof conv_buf) : -1;
        if (produced <= 0)
            continue;
        const uint32_t take = std::min({static_cast<uint32_t>(produced), KQ_CONV_MAX, n - 1 - pos});
        std::memcpy(out + pos, conv_buf, take);
        pos += take;
    }
    out[pos] = 0;
    return pos;
}

uint64_t _sys_printf(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                     uint64_t r10)
{
    const char* format;
    if (!guest_format(r3, &format))
        return r3_code(LV2_EINVAL);
    const uint64_t regs[] = {r4, r5, r6, r7, r8, r9, r10};
    kq_args args{regs, 7, 1, 0};
    char text[KQ_PRINTF_BUFFER];
    const uint32_t count = kq_format(text, sizeof text, format, &args);
    host_log(lv2_log_ps3, "%s", text);
    return count;
}

uint64_t _sys_sprintf(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                      uint64_t r10)
{
    const uint32_t dst = static_cast<uint32_t>(r3);
    if (dst == 0)
        return 0;
    const char* format;
    if (!guest_format(r4, &format))
        return r3_code(LV2_EINVAL);
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(KQ_SPRINTF_CAPACITY, VM_GUEST_SPACE - dst));
    uint8_t* out = vm_span(dst, n);
    if (!out)
        return r3_code(LV2_EINVAL);
    const uint64_t regs[] = {r5, r6, r7, r8, r9, r10};
    kq_args args{regs, 6, 2, 0};
    return kq_format(reinterpret_cast<char*>(out), n, format, &args);
}

uint64_t _sys_snprintf(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t r6, uint64_t r7, uint64_t r8, uint64_t r9,
                       uint64_t r10)
{
    const uint32_t dst = static_cast<uint32_t>(r3);
    if (dst == 0)
        return 0;
    const uint32_t n = std::max<uint32_t>(static_cast<uint32_t>(r4), 1);
    const char* format;
    uint8_t* out = vm_span(dst, n);
    if (!out || !guest_format(r5, &format))
        return r3_code(LV2_EINVAL);
    const uint64_t regs[] = {r6, r7, r8, r9, r10};
    kq_args args{regs, 5, 3, 0};
    return kq_format(reinterpret_cast<char*>(out), n, format, &args);
}

uint64_t _sys_trap_process(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const char* text;
    if (!guest_format(r3, &text))
        return r3_code(LV2_EINVAL);
    host_log(lv2_log_ps3, "%s", text ? text : "(trap)\n");
    return 0;
}
