/*
 * Answers a handful of small system calls straight from constants, switches and address checks.
 * Each handler takes its arguments from the guest registers in ctx, cuts addresses to 32 bits with
 * lo32, stores results in guest memory and returns the value for r3. Two of them are thin
 * wrappers: the lock-line query around lv2_spu_lock_line_classify and the PSID call around
 * lv2_open_psid, which work on plain values and need no guest context. The calls depend on no
 * order among themselves.
 */
#include "runtime/lv2/kernel/lv2_process_misc.h"

#include "runtime/host/host_clock.h"
#include "runtime/host/host_switch.h"
#include "runtime/lv2/kernel/lv2_log.h"
#include "runtime/lv2/kernel/sys_vm.h"
#include "runtime/vm/vm_guest_words.h"
#include "runtime/lv2/kernel/lv2_kernel.h"
#include "runtime/lv2/kernel/lv2_hooks.h"
#include "runtime/lv2/kernel/sys_memory.h"
#include "runtime/host/host_env.h"
#include "runtime/vm/vm.h"

#include <cstdio>
#include <cstring>

namespace {

struct process_switches {
    // The default text repeats LV2_SDK_VERSION_BUILTIN, which the handler passes as its fallback;
    // change both together.
    host_switch sdk_version{"PS3_SDK_VERSION", host_switch_kind::integer, host_floor::lv2, "0x00350001",
                            "the SDK version the process reports"};
    host_switch open_psid{"PS3_OPEN_PSID", host_switch_kind::text, host_floor::lv2, "",
                          "the console ID the title reads, as 32 hexadecimal digits"};
};
HOST_SWITCHES(process_switches) s_sw;

} // namespace

namespace {

constexpr uint64_t k_usbd_wait_ms = 20;
constexpr uint32_t k_psid_hex_chars = 32;
constexpr uint32_t k_fnv_offset_basis = 0x811C9DC5u;
constexpr uint32_t k_fnv_prime = 16777619u;
constexpr uint32_t k_psid_basis_step = 0x9E3779B9u;

// Answers 0 to 15, or -1 for any other character, the terminating zero included. For example 'b'
// gives 98 - 97 + 10 = 11.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The first 32 characters of `text` as four words of 8 hex digits each; false
// when the text is shorter or one of them is not a hex digit.
bool psid_from_hex(const char* text, uint32_t words[4])
{
    // Guarantees that the highest index read below, 3 * 8 + 7 = 31, lies inside the text.
    // Characters after the 32nd are ignored.
    if (std::strlen(text) < k_psid_hex_chars)
        return false;
    for (uint32_t w = 0; w < 4; ++w) {
        uint32_t v = 0;
        for (uint32_t i = 0; i < 8; ++i) {
            const int d = hex_value(text[w * 8 + i]);
            // Words already finished stay written on this exit, so the caller must fill all four
            // again after a false.
            if (d < 0)
                return false;
            // The first digit ends up in the top four bits: "0000001F" gives 1, then 1 * 16 + 15 =
            // 31.
            v = (v << 4) | static_cast<uint32_t>(d);
        }
        words[w] = v;
    }
    return true;
}

// 32-bit FNV-1a with a caller-chosen start value: xor first, then multiply, wrapping modulo 2^32.
// Empty text returns the basis unchanged.
uint32_t fnv1a(const char* text, uint32_t basis)
{
    uint32_t h = basis;
    // Read as unsigned bytes: where char is signed, a byte such as 0xE9 would otherwise be
    // sign-extended and flip the upper 24 bits of the hash.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        h ^= *p;
        h *= k_fnv_prime;
    }
    return h;
}

} // namespace

// ---------------------------------------------------------------------------
// Process calls

int64_t sys_process_getpid_handler(ppu_context*)
{
    return LV2_PROCESS_PID;
}

int64_t sys_process_get_sdk_version_handler(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[4]);
    if (out == 0)
        return lv2_error(LV2_EFAULT);
    const uint32_t version = lo32(s_sw.sdk_version.uint_or(0, LV2_SDK_VERSION_BUILTIN));
    if (!vm_plain_result32(out, version))
        return lv2_error(LV2_EFAULT);
    return 0;
}

// Returns the bare code, which the system-call handler wraps with lv2_error. The tests run in
// order and later ones rely on the ranges already taken out.
uint32_t lv2_spu_lock_line_classify(uint32_t ea, uint64_t flags)
{
    // Compared at full 64-bit width, so a flag word with any high bit set is refused too.
    if (flags < 1 || flags > 3)
        return LV2_EINVAL;
    if (ea < 0x30000000u || (ea >= 0xC0000000u && ea < 0xD0000000u) || (ea >= 0xE0000000u && ea < 0xF0000000u))
        return 0;
    // Guest stacks (0xD0000000 up, thread and callback stacks alike).
    if (ea >= 0xD0000000u && ea < 0xE0000000u)
        return LV2_EPERM;
    // Flags 1 and 3 answer LV2_EPERM here, flags 2 answers 0.
    if (ea >= 0xF0000000u)
        return (flags & 1) ? LV2_EPERM : 0;
    // What remains is 0x30000000 to 0xBFFFFFFF. Only the part from VM_VM_AREA_BASE up to
    // 0x6FFFFFFF goes on to the area lookup; 0x80000000, for example, stops here.
    if (ea < VM_VM_AREA_BASE || ea >= 0x70000000u)
        return LV2_EINVAL;
    return sys_vm_area_contains(ea) ? LV2_EPERM : LV2_EINVAL;
}

int64_t sys_process_is_spu_lock_line_reservation_address(ppu_context* ctx)
{
    const uint32_t rc = lv2_spu_lock_line_classify(lo32(ctx->gpr[3]), ctx->gpr[4]);
    return rc ? lv2_error(rc) : 0;
}

// ---------------------------------------------------------------------------
// tty and device calls

int64_t sys_tty_read(ppu_context* ctx)
{
    // A zero count pointer is accepted, and the call then succeeds without storing anything.
    if (const uint32_t out = lo32(ctx->gpr[6]))
        if (!vm_plain_result32(out, 0))
            return lv2_error(LV2_EINVAL);
    return 0;
}

int64_t sys_tty_write(ppu_context* ctx)
{
    const uint32_t buf = lo32(ctx->gpr[4]);
    const uint32_t len = lo32(ctx->gpr[5]);
    const uint8_t* bytes = vm_span(buf, len);
    // Tested before any output, so a refused buffer prints nothing and leaves the count untouched.
    if (!bytes)
        return lv2_error(LV2_EINVAL);
    if (len) {
        // Writes by length, so zero bytes within the buffer are passed on and need not end the
        // text.
        std::fwrite(bytes, 1, len, stdout);
        host_log_flush(host_log_stream::out);
    }
    if (const uint32_t out = lo32(ctx->gpr[6]))
        vm_write32(out, len);
    return 0;
}

int64_t sys_usbd_receive_event_handler(ppu_context* ctx)
{
    // Check all three outs before writing any, so that a refused call leaves
    // guest memory as it was.
    for (int r = 4; r <= 6; ++r)
        if (const uint32_t out = lo32(ctx->gpr[r]); out && !vm_span(out, 8))
            return lv2_error(LV2_EINVAL);
    for (int r = 4; r <= 6; ++r)
        vm_plain_result64(lo32(ctx->gpr[r]), 0);
    // No device ever reports: the wait stands in for the receive's timeout, so
    // that a polling title does not spin.
    host_sleep_ms(k_usbd_wait_ms);
    return 0;
}

// Tries the sources in order and fills all four words on every path; a malformed switch text falls
// through to the identity.
void lv2_open_psid(uint32_t words[4])
{
    if (const char* text = s_sw.open_psid.text(); text && psid_from_hex(text, words))
        return;
    const char* id = g_lv2_hooks.online_id ? g_lv2_hooks.online_id() : nullptr;
    if (id && *id) {
        uint32_t basis = k_fnv_offset_basis;
        for (uint32_t w = 0; w < 4; ++w) {
            words[w] = fnv1a(id, basis);
            // Chains the words, so hashing one identity four times gives different starting
            // points. For the identity "a", word 0 is 0xE40C292C and the basis for word 1 is
            // 0xE40C292C ^ 0x9E3779B9 = 0x7A3B5095.
            basis = words[w] ^ k_psid_basis_step;
        }
        return;
    }
    for (uint32_t w = 0; w < 4; ++w)
        words[w] = 0;
}

int64_t sys_ss_get_open_psid_handler(ppu_context* ctx)
{
    const uint32_t out = lo32(ctx->gpr[3]);
    // A zero pointer counts as success here, unlike in the SDK version call, which answers
    // LV2_EFAULT.
    if (out == 0)
        return 0;
    uint8_t* p = vm_span(out, 16);
    if (!p)
        return lv2_error(LV2_EINVAL);
    uint32_t words[4];
    lv2_open_psid(words);
    // Big-endian stores keep the digit order in guest memory: a PSID text starting with "01234567"
    // puts 0x01 in the first byte and 0x67 in the fourth.
    for (uint32_t w = 0; w < 4; ++w)
        vm_put_be32(p + w * 4, words[w]);
    return 0;
}
