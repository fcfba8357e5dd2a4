// cellNet's resolver table. Any guest thread may create, start and destroy
// resolvers, so the table is taken under one lock; the host lookup itself runs
// outside it.
#include "runtime/net/net_resolver.h"

#include "runtime/host/host_log.h"
#include "runtime/host/host_socket.h"
#include "runtime/host/host_state.h"
#include "runtime/net/net_ctl.h"
#include "runtime/net/net_sockets.h"
#include "runtime/ppu/ppu_peripheral.h"
#include "runtime/vm/vm_guest_words.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <mutex>

namespace {

// Serves the title's cellNet start-up and DNS calls from a small fixed table of resolver slots.
// Create claims a slot, StartAsynDNS checks its arguments, looks the name up in the calling thread
// and marks the slot done, Poll reports that mark, and Destroy frees the slot. The initialized
// flag pairs Initialize with Finalize, while the slots are guarded by the lock. Guest memory is
// written only after the lock is dropped.
constexpr host_log_channel k_log_net{"cellNet", host_log_stream::out};

// done is set once a lookup has ended, even a failed one; ip stays zero until a lookup succeeds.
struct resolver {
    bool used;
    bool done;
    uint8_t ip[4];
};

std::atomic<bool> s_initialized{false};
std::mutex s_lock;
resolver s_resolvers[NET_RESOLVERS] = {};

void resolver_reset()
{
    s_initialized.store(false, std::memory_order_relaxed);
    std::lock_guard<std::mutex> g(s_lock);
    std::memset(s_resolvers, 0, sizeof s_resolvers);
}

// The code becomes signed before it is widened, so that a code with its top bit set extends as a
// negative value.
uint64_t answer(uint32_t code)
{
    return hle_sext(static_cast<int32_t>(code));
}

// Case-insensitive: does `name` (one trailing dot allowed) end in the label `label`?
bool in_domain(const char* name, const char* label)
{
    // With the label "invalid", "foo.invalid." is cut to 11 characters and matches because the one
    // before the last 7 is a dot; "notinvalid" fails on its 't'. A name equal to the label matches
    // too.
    size_t n = std::strlen(name);
    if (n && name[n - 1] == '.')
        --n;
    const size_t l = std::strlen(label);
    if (n < l || (n > l && name[n - l - 1] != '.'))
        return false;
    // Only the name is lowered, so callers must pass the label in lower case.
    for (size_t i = 0; i < l; ++i)
        if (std::tolower(static_cast<unsigned char>(name[n - l + i])) != label[i])
            return false;
    return true;
}

} // namespace

HOST_STATE_UNIT(net_resolver, host_floor::firmware, resolver_reset);

bool net_resolve_ipv4(const char* name, uint8_t out[4])
{
    if (!name || !*name || in_domain(name, "invalid"))
        return false;
    // Names below it, such as "db.localhost", get the same answer.
    if (in_domain(name, "localhost")) {
        const uint8_t loopback[4] = {127, 0, 0, 1};
        std::memcpy(out, loopback, 4);
        return true;
    }
    host_sockaddr4 a;
    if (host_socket_resolve4(name, 0, &a, 1) == 0)
        return false;
    std::memcpy(out, a.ip, 4);
    return true;
}

net_resolver_view net_resolver_entry(uint32_t id)
{
    // An id out of range reads the same as a free slot: all zero.
    if (id >= NET_RESOLVERS)
        return {};
    std::lock_guard<std::mutex> g(s_lock);
    const resolver& r = s_resolvers[id];
    return {r.used, r.done, {r.ip[0], r.ip[1], r.ip[2], r.ip[3]}};
}

// Handlers that use just their first argument register share this list; the other seven stay
// unnamed.
#define ARG3 uint64_t r3, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t

uint64_t cellNetInitialize(ARG3)
{
    host_log(k_log_net, "Initialize()\n");
    // A second Initialize without a Finalize is refused before the table is touched.
    if (s_initialized.load(std::memory_order_acquire))
        return answer(CELL_NET_CTL_ERROR_NOT_TERMINATED);
    sys_net_initialize_network_ex(lo32(r3));
    {
        // Finalize leaves the slots as they are, so leftovers of an earlier session are dropped
        // here, before the flag is set.
        std::lock_guard<std::mutex> g(s_lock);
        std::memset(s_resolvers, 0, sizeof s_resolvers);
    }
    s_initialized.store(true, std::memory_order_release);
    return 0;
}

uint64_t cellNetFinalize(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    host_log(k_log_net, "Finalize()\n");
    // The exchange lets just one of two simultaneous calls succeed.
    if (!s_initialized.exchange(false, std::memory_order_acq_rel))
        return answer(CELL_NET_CTL_ERROR_NOT_INITIALIZED);
    return 0;
}

uint64_t cellNetResolverCreate(ARG3)
{
    host_log(k_log_net, "ResolverCreate()\n");
    const uint32_t id_out = lo32(r3);
    // Checked before a slot is claimed, or the slot would be taken under an id the title could not
    // learn.
    if (id_out == 0 || !vm_span(id_out, 4))
        return answer(CELL_NET_CTL_ERROR_HANDLER_MAX);
    // NET_RESOLVERS stands for "none found"; the loop ends at the lowest free slot, and with all 8
    // taken the value is unchanged.
    uint32_t id = NET_RESOLVERS;
    {
        std::lock_guard<std::mutex> g(s_lock);
        for (uint32_t i = 0; i < NET_RESOLVERS && id == NET_RESOLVERS; ++i)
            if (!s_resolvers[i].used) {
                s_resolvers[i] = {true, false, {0, 0, 0, 0}};
                id = i;
            }
    }
    if (id == NET_RESOLVERS)
        return answer(CELL_NET_CTL_ERROR_ID_NOT_FOUND);
    vm_rt_checked32(id_out, id);
    return 0;
}

uint64_t cellNetResolverDestroy(ARG3)
{
    const uint32_t id = lo32(r3);
    host_log(k_log_net, "ResolverDestroy(id=%u)\n", id);
    if (id >= NET_RESOLVERS)
        return answer(CELL_NET_CTL_ERROR_HANDLER_MAX);
    // The test and the clearing share one lock, so two destroys of one id cannot both succeed.
    std::lock_guard<std::mutex> g(s_lock);
    if (!s_resolvers[id].used)
        return answer(CELL_NET_CTL_ERROR_HANDLER_MAX);
    s_resolvers[id] = {};
    return 0;
}

uint64_t cellNetResolverStartAsynDNS(uint64_t r3, uint64_t r4, uint64_t r5, uint64_t, uint64_t, uint64_t, uint64_t,
                                     uint64_t)
{
    const uint32_t id = lo32(r3), name_ea = lo32(r4), out = lo32(r5);
    // A name that leaves guest memory or has no terminator within the limit is
    // refused rather than read on.
    char name[NET_RESOLVER_NAME_MAX + 1] = {};
    const bool readable = name_ea != 0 && vm_checked_copy_string(name_ea, name, sizeof name) >= 0;
    host_log(k_log_net, "ResolverStartAsynDNS(id=%u, host=%s)\n", id, name_ea ? name : "(null)");
    if (id >= NET_RESOLVERS || name_ea == 0 || out == 0 || !vm_span(out, 4))
        return answer(CELL_NET_CTL_ERROR_HANDLER_MAX);
    if (!readable) {
        host_log(k_log_net, "host name at 0x%08X is unreadable or longer than %u bytes\n", name_ea,
                 NET_RESOLVER_NAME_MAX);
        return answer(CELL_NET_CTL_ERROR_HANDLER_MAX);
    }
    {
        // Turns away an unclaimed id before the lookup; the lock is dropped again because the
        // lookup may block.
        std::lock_guard<std::mutex> g(s_lock);
        if (!s_resolvers[id].used)
            return answer(CELL_NET_CTL_ERROR_HANDLER_MAX);
    }
    uint8_t ip[4] = {};
    const bool ok = net_resolve_ipv4(name, ip);
    {
        // The entry may have been destroyed during the lookup: then nothing is kept.
        std::lock_guard<std::mutex> g(s_lock);
        resolver& r = s_resolvers[id];
        if (r.used) {
            // Set on failure as well, so a poll after a failed lookup reports it as finished.
            r.done = true;
            if (ok)
                std::memcpy(r.ip, ip, 4);
        }
    }
    if (!ok) {
        host_log(k_log_net, "DNS lookup failed for %s\n", name);
        return answer(CELL_NET_CTL_ERROR_HANDLER_MAX);
    }
    // Comes from the local copy, so the title gets its address even if the slot was destroyed
    // meanwhile.
    vm_rt_checked_store_bytes(out, ip, 4);
    return 0;
}

uint64_t cellNetResolverPollDNS(uint64_t r3, uint64_t r4, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    const uint32_t id = lo32(r3), status = lo32(r4);
    if (id >= NET_RESOLVERS)
        return answer(CELL_NET_CTL_ERROR_HANDLER_MAX);
    bool done;
    {
        std::lock_guard<std::mutex> g(s_lock);
        if (!s_resolvers[id].used)
            return answer(CELL_NET_CTL_ERROR_HANDLER_MAX);
        done = s_resolvers[id].done;
    }
    // A claimed slot on which no lookup has ended reports 1.
    if (status)
        vm_rt_checked32(status, done ? 0 : 1);
    return 0;
}
