// TLS blocks of PPU threads, cut from the window 0x10F00000..0x11000000 above
// the primary thread's image. Blocks are never freed: the cursor only grows,
// and once the window is full later threads share the primary thread's block.
#include "runtime/ppu/ppu_guest_call.h"
#include "runtime/ppu/ppu_log.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"

#include "runtime/ppu/ppu_loader.h"
#include "runtime/vm/vm.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

constexpr uint64_t kTlsBlockAlign = 4096;
constexpr uint32_t kTlsVmSizeMax = 0x10FFFFFF;

// Byte offset of the next block above the primary image.
std::atomic<uint32_t> s_bump{0};
// Set once the window-full message has been printed.
std::atomic<uint32_t> s_warned{0};

uint64_t tls_window_limit()
{
    return (ppu_vm_size >= 1 && ppu_vm_size <= kTlsVmSizeMax) ? ppu_vm_size : VM_THREAD_TLS_END;
}

} // namespace

void ppu_tls_fill_block(uint32_t block)
{
    // A template whose file part is longer than its memory size is cut to the block.
    const uint32_t copy = g_tls_filesz < g_tls_memsz ? g_tls_filesz : g_tls_memsz;
    uint8_t* dst = vm_span(block, g_tls_memsz);
    const uint8_t* src = vm_span(g_tls_vaddr, copy);
    if (!dst || !src)
        return;
    std::memmove(dst, src, copy);
    std::memset(dst + copy, 0, g_tls_memsz - copy);
    vm_note_committed(block, g_tls_memsz);
}

uint32_t ppu_tls_new_block()
{
    if (g_tls_memsz == 0)
        return PPU_MAIN_TLS_POINTER;
    const uint64_t block = (uint64_t(g_tls_memsz) + kTlsBlockAlign - 1) & ~(kTlsBlockAlign - 1);
    const uint64_t limit = tls_window_limit();
    // The cursor advances only by blocks that fit, so it never wraps however
    // many threads start after the window is full.
    uint32_t offset = s_bump.load(std::memory_order_relaxed);
    for (;;) {
        if (VM_THREAD_TLS_BASE + uint64_t(offset) + 2 * block > limit) {
            if (s_warned.exchange(1, std::memory_order_relaxed) == 0)
                host_log(ppu_log,
                         "TLS window full after %u thread blocks: later threads share the main thread's "
                         "TLS\n",
                         static_cast<uint32_t>(offset / block));
            return PPU_MAIN_TLS_POINTER;
        }
        if (s_bump.compare_exchange_weak(offset, static_cast<uint32_t>(offset + block), std::memory_order_relaxed))
            break;
    }
    const uint32_t start = static_cast<uint32_t>(VM_THREAD_TLS_BASE + offset + block);
    ppu_tls_fill_block(start);
    return start + PPU_TLS_POINTER_OFFSET;
}

void ppu_tls_reset_for_tests()
{
    s_bump.store(0);
    s_warned.store(0);
}

HOST_STATE_UNIT(ppu_tls, host_floor::ppu, ppu_tls_reset_for_tests);
