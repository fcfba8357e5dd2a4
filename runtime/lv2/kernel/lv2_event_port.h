#pragma once
// Event ports: create, destroy, connect, disconnect and send. A port routes a
// guest send to the queue connected to it.

#include <cstdint>

struct ppu_context;

// System calls (each takes the calling context and returns the result for r3).
int64_t sys_event_port_create(ppu_context* ctx);        // 134: r3 ID out, r4 type, r5 name
int64_t sys_event_port_destroy(ppu_context* ctx);       // 135: r3 ID
int64_t sys_event_port_connect_local(ppu_context* ctx); // 136: r3 port ID, r4 queue ID
int64_t sys_event_port_disconnect(ppu_context* ctx);    // 137: r3 port ID
int64_t sys_event_port_send(ppu_context* ctx);          // 138: r3 port ID, r4..r6 data1..data3

