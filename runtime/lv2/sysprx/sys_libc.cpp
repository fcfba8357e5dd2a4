/*
 * Carries out the guest's string, memory, character-case, process-query and random-number imports
 * on host memory. Handlers that take guest pointers settle null addresses first, then turn each
 * range into a host pointer and run the host C routine on it. Scans for a terminator are bounded
 * by the end of the guest space. Ranges are checked before the first byte is written, so a call
 * refused for its range leaves guest memory as it was.
 */
#include "runtime/lv2/sysprx/sys_libc.h"

#include "runtime/host/host_state.h"
#include "runtime/host/host_random.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/vm/vm.h"
#include "runtime/vm/vm_guest_words.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// A 32-bit result as r3 carries it.
uint64_t r3_of(int32_t v)
{
    // Widening through int64_t copies the sign into the upper half: -1 becomes 0xFFFFFFFFFFFFFFFF,
    // where a cast from uint32_t would give 0x00000000FFFFFFFF.
    return static_cast<uint64_t>(static_cast<int64_t>(v));
}

uint64_t r3_code(uint32_t code)
{
    return static_cast<uint64_t>(lv2_error(code));
}

// Bytes from ea to the end of the guest space.
uint64_t space_left(uint32_t ea)
{
    // Needs 64 bits, because address 0 leaves the full 4 GiB; 0xFFFFFFF0 leaves 16 bytes.
    return VM_GUEST_SPACE - ea;
}

// Length of the string at ea, reading at most `limit` bytes; false when the
// string runs off the end of the guest space before its terminator or the
// limit. `*len` is then undefined.
bool bounded_strlen(uint32_t ea, uint64_t limit, uint64_t* len)
{
    const uint64_t left = space_left(ea);
    const uint64_t scan = std::min(limit, left);
    const uint8_t* p = vm_span(ea, scan);
    if (!p)
        return false;
    const void* nul = std::memchr(p, 0, scan);
    *len = nul ? static_cast<uint64_t>(static_cast<const uint8_t*>(nul) - p) : scan;
    // Without a terminator the scan succeeds only if the limit stopped it: with limit 8, eight
    // nonzero bytes give length 8, but if the space ends after four nonzero bytes the answer is
    // false.
    return nul || scan == limit;
}

// Null selects host_random_bytes at the time of the call.
sys_random_source_fn s_random_source = nullptr;

// The host's random bytes again.
void random_source_reset()
{
    s_random_source = nullptr;
}

} // namespace

HOST_STATE_UNIT(sys_libc, host_floor::lv2, random_source_reset);

bool sys_libc_guest_strlen(uint32_t ea, uint64_t* len)
{
    // From address 0 the space is as long as the limit, so bounded_strlen accepts an unterminated
    // scan; the second test turns that down, as such a length leaves no room for a terminator.
    return bounded_strlen(ea, VM_GUEST_SPACE, len) && *len < space_left(ea);
}

uint64_t _sys_strlen(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t s = lo32(r3);
    if (s == 0)
        return 0;
    uint64_t len;
    if (!sys_libc_guest_strlen(s, &len))
        return r3_code(LV2_EINVAL);
    return len;
}

uint64_t _sys_strcpy(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t dst = lo32(r3), src = lo32(r4);
    if (dst == 0 || src == 0)
        return r3;
    uint64_t len;
    if (!sys_libc_guest_strlen(src, &len))
        return r3_code(LV2_EINVAL);
    uint8_t* d = vm_span(dst, len + 1);
    if (!d)
        return r3_code(LV2_EINVAL);
    // The source needs no span of its own, since the length scan has already covered it up to its
    // terminator; memmove allows the two ranges to overlap.
    std::memmove(d, vm_base + src, len + 1);
    return r3;
}

uint64_t _sys_strncpy(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t dst = lo32(r3), src = lo32(r4), n = static_cast<uint32_t>(r5);
    if (dst == 0 || src == 0)
        return r3_code(SYS_LIBC_ENULL);
    uint64_t len;
    // All n destination bytes must fit even for a short string, because the rest is zero-filled.
    uint8_t* d = vm_span(dst, n);
    if (!d || !bounded_strlen(src, n, &len))
        return r3_code(LV2_EINVAL);
    std::memmove(d, vm_base + src, len);
    // With n 8 and "abc", 3 bytes are copied and 5 cleared; a source of n or more characters
    // leaves nothing to clear, so the result has no terminator.
    std::memset(d + len, 0, n - len);
    return 0;
}

uint64_t _sys_strcat(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t dst = lo32(r3), src = lo32(r4);
    if (dst == 0 || src == 0)
        return r3_code(SYS_LIBC_ENULL);
    uint64_t dlen, slen;
    if (!sys_libc_guest_strlen(dst, &dlen) || !sys_libc_guest_strlen(src, &slen))
        return r3_code(LV2_EINVAL);
    // Appending starts on the old terminator, so the span covers only the new text and its
    // terminator.
    uint8_t* d = vm_span(dst + dlen, slen + 1);
    if (!d)
        return r3_code(LV2_EINVAL);
    std::memmove(d, vm_base + src, slen + 1);
    return 0;
}

uint64_t _sys_strncat(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t dst = lo32(r3), src = lo32(r4), n = static_cast<uint32_t>(r5);
    if (dst == 0 || src == 0)
        return r3;
    uint64_t dlen, slen;
    if (!sys_libc_guest_strlen(dst, &dlen) || !bounded_strlen(src, n, &slen))
        return r3_code(LV2_EINVAL);
    uint8_t* d = vm_span(dst + dlen, slen + 1);
    if (!d)
        return r3_code(LV2_EINVAL);
    std::memmove(d, vm_base + src, slen);
    // The limit can cut the source before its own terminator, so one is written here: "abc" with n
    // 2 appends "ab" and then the zero.
    d[slen] = 0;
    return r3;
}

namespace {

// strncmp over at most `limit` bytes of a and b, refusing strings that are
// equal up to the end of the guest space without a terminator.
uint64_t bounded_strcmp(uint32_t a, uint32_t b, uint64_t limit)
{
    const uint64_t scan = std::min({limit, space_left(a), space_left(b)});
    const uint8_t* pa = vm_span(a, scan);
    const uint8_t* pb = vm_span(b, scan);
    if (!pa || !pb)
        return r3_code(LV2_EINVAL);
    const int r = std::strncmp(reinterpret_cast<const char*>(pa), reinterpret_cast<const char*>(pb), scan);
    // Checking pa alone is enough: when strncmp gives 0, a terminator in one string sits at the
    // same place in the other. Under strcmp, two equal nonzero bytes with one string at 0xFFFFFFFE
    // are therefore refused.
    if (r == 0 && scan < limit && !std::memchr(pa, 0, scan))
        return r3_code(LV2_EINVAL);
    return r3_of(r);
}

} // namespace

uint64_t _sys_strcmp(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t a = lo32(r3), b = lo32(r4);
    if (a == 0 || b == 0)
        return r3_of(-1);
    // Address 0 is already ruled out, so the scan is shorter than this limit and equality needs a
    // terminator.
    return bounded_strcmp(a, b, VM_GUEST_SPACE);
}

uint64_t _sys_strncmp(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t a = lo32(r3), b = lo32(r4);
    if (a == 0 || b == 0)
        return r3_of(-1);
    return bounded_strcmp(a, b, static_cast<uint32_t>(r5));
}

uint64_t _sys_memset(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t dst = lo32(r3);
    if (dst == 0)
        return r3;
    uint8_t* d = vm_span(dst, static_cast<uint32_t>(r5));
    if (!d)
        return r3_code(LV2_EINVAL);
    std::memset(d, static_cast<int>(r4 & 0xFF), static_cast<uint32_t>(r5));
    return r3;
}

uint64_t _sys_memcpy(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t dst = lo32(r3), src = lo32(r4), n = static_cast<uint32_t>(r5);
    if (dst == 0 || src == 0)
        return r3;
    uint8_t* d = vm_span(dst, n);
    const uint8_t* s = vm_span(src, n);
    if (!d || !s)
        return r3_code(LV2_EINVAL);
    std::memmove(d, s, n);   // the guest's overlapping copies get memmove's answer
    return r3;
}

uint64_t _sys_memcmp(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t a = lo32(r3), b = lo32(r4), n = static_cast<uint32_t>(r5);
    if (a == 0 || b == 0)
        return 0;
    // Both operands must hold all n bytes, even if their first bytes already differ.
    const uint8_t* pa = vm_span(a, n);
    const uint8_t* pb = vm_span(b, n);
    if (!pa || !pb)
        return r3_code(LV2_EINVAL);
    return r3_of(std::memcmp(pa, pb, n));
}

// The "C" locale's case mapping, for every int (the host's table takes only
// unsigned char values and EOF).
uint64_t _sys_toupper(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const int32_t c = static_cast<int32_t>(r3);
    // Values outside the lowercase range, negative ones included, come back unchanged; 0x61
    // becomes 0x41.
    return r3_of(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c);
}

uint64_t _sys_tolower(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const int32_t c = static_cast<int32_t>(r3);
    return r3_of(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

uint64_t sys_process_getpid(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return SYS_PROCESS_PID;
}

uint64_t sys_process_get_number_of_object(uint64_t, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                          uint64_t)
{
    if (r4 == 0)
        return 0;
    // The stored count is 0 whatever was asked for; a failed store is the only error.
    if (!vm_rt_checked32(lo32(r4), 0))
        return r3_code(LV2_EINVAL);
    return 0;
}

uint64_t sys_process_is_spu_lock_line_reservation_address(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                                          uint64_t, uint64_t, uint64_t)
{
    return 0;
}

uint64_t sys_process_get_paramsfo(uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (r3 == 0)
        return r3_code(SYS_LIBC_ENULL);
    uint8_t* p = vm_span(lo32(r3), SYS_PARAMSFO_SIZE);
    if (!p)
        return r3_code(LV2_EINVAL);
    std::memset(p, 0, SYS_PARAMSFO_SIZE);
    return 0;
}

void sys_libc_set_random_source(sys_random_source_fn fn)
{
    s_random_source = fn;
}

uint64_t sys_get_random_number(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    if (r3 == 0 || r4 == 0)
        return r3_code(SYS_LIBC_ENULL);
    const uint32_t n = static_cast<uint32_t>(r4);
    uint8_t* p = vm_span(lo32(r3), n);
    if (!p)
        return r3_code(LV2_EINVAL);
    const sys_random_source_fn source = s_random_source ? s_random_source : host_random_bytes;
    // The null test above reads the full register but n is its low half, so r4 0x100000000 gives n
    // 0 and the source is not called.
    if (n != 0 && !source(p, n))
        return r3_code(SYS_LIBC_ERANDOM);
    return 0;
}

uint64_t sys_prx_exitspawn_with_level(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                                      uint64_t)
{
    host_log(lv2_log_sysprxforuser_out, "sys_prx_exitspawn_with_level() - no-op\n");
    return 0;
}

uint64_t sys_prx_get_module_id_by_name(uint64_t r3, uint64_t, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                       uint64_t)
{
    const uint32_t name = lo32(r3), option = lo32(r5);
    uint64_t len;
    // The name must be known to end inside the space, because the log line below prints it with
    // %s.
    if (name != 0 && !sys_libc_guest_strlen(name, &len))
        return r3_code(LV2_EINVAL);
    uint8_t* opt = nullptr;
    // Resolved before the log line, so a bad address is refused with nothing logged or stored.
    if (r5 != 0 && !(opt = vm_span(option, 4)))
        return r3_code(LV2_EINVAL);
    host_log(lv2_log_sysprxforuser_out, "sys_prx_get_module_id_by_name('%s')\n",
             name ? reinterpret_cast<const char*>(vm_base + name) : "(null)");
    // Zero has the same bytes in either byte order, so no swap is needed.
    if (opt)
        std::memset(opt, 0, 4);
    return r3_code(SYS_LIBC_ENOMODULE);
}

int console_putc(int c)
{
    host_log_raw(host_log_stream::err, "%c", c);
    return 0;
}

int console_getc()
{
    return -1;
}

int console_write(const void* data, size_t len)
{
    // Goes straight to stderr rather than through the host log; a short write still answers 0.
    if (data && len != 0)
        std::fwrite(data, 1, len, stderr);
    return 0;
}
