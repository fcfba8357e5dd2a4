#pragma once
// What the network and online services ask of the system utilities: the event
// ring of the title's system callbacks and the queue of guest calls, the one road
// by which their asynchronous answers reach the title. Wired once at start-up
// (the firmware libraries share one floor and do not include one another);
// while unwired nothing is queued.

#include <cstdint>

struct net_neighbour_hooks {
    // Appends a system event for callback slot `slot` (cellSysutilQueueEvent).
    void (*queue_system_event)(uint32_t slot, uint32_t status, uint32_t param);
    // Queues a guest call of `descriptor` with eight arguments; 0, or the
    // queue's error (cellSysutilQueueGuestCallbackArgs).
    int32_t (*queue_guest_call)(uint32_t descriptor, const uint64_t (&args)[8]);
};

// Start-up wiring, and what is wired (tests put their own in and restore it).
void net_set_neighbour_hooks(const net_neighbour_hooks& hooks);
net_neighbour_hooks net_installed_neighbour_hooks();

// The wired services; a call without its hook does nothing (answers 0).
void net_queue_system_event(uint32_t slot, uint32_t status, uint32_t param);
int32_t net_queue_guest_call(uint32_t descriptor, const uint64_t (&args)[8]);
