// The renderers' reader of mapped RSX memory (gcm_mapped_span.h).
#include "runtime/gcm/gcm_mapped_span.h"

#include <algorithm>
#include <cstring>

const uint8_t* vtx_mapped_span_far(int32_t main_mem, uint32_t off, uint64_t len)
{
    uint32_t ea;
    uint64_t run = gcm_mapped_run(main_mem ? 0 : 1, off, &ea);
    if (run == 0)
        return nullptr;
    // Further IO pages count while each continues the guest space where the last ended.
    while (run < len && main_mem && uint64_t(off) + run <= 0xFFFFFFFFu) {
        uint32_t next;
        const uint32_t more = gcm_mapped_run(0, static_cast<uint32_t>(off + run), &next);
        if (more == 0 || next != uint64_t(ea) + run)
            return nullptr;
        run += more;
    }
    return run >= len ? vm_span(ea, len) : nullptr;
}

uint32_t vtx_mapped_gather(int32_t main_mem, uint32_t off, uint32_t len, uint8_t* buf)
{
    uint32_t got = 0;
    for (uint64_t k = 0; k < len;) {
        const uint64_t o = uint64_t(off) + k;
        uint32_t ea = 0;
        const uint32_t run = o > 0xFFFFFFFFu ? 0 : gcm_mapped_run(main_mem ? 0 : 1, static_cast<uint32_t>(o), &ea);
        if (run == 0) {
            if (!main_mem || o > 0xFFFFFFFFu)
                break;   // local memory ends once; offsets end at 2^32
            k += 0x100000 - (o & 0xFFFFF);
            continue;
        }
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(run, len - k));
        if (const uint8_t* p = vm_span(ea, n)) {
            std::memcpy(buf + k, p, n);
            got += n;
        }
        k += n;
    }
    return got;
}
