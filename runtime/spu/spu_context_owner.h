#pragma once
// What an owner of an SPU context gives back before the context goes away: its
// MFC engine record and its place among the reservation holders. Notifications
// and the engine list would otherwise keep following a pointer into freed
// memory. The guard releases on every way out of the owner's scope, unwinding
// ends (halt, restart) included.

#include "runtime/spu/spu_mfc.h"
#include "runtime/spu/spu_reservation.h"

struct spu_context;

inline void spu_context_release(spu_context* ctx)
{
    spu_mfc_release(ctx);
    spu_coh_unregister(ctx);
}

class spu_context_release_guard {
public:
    explicit spu_context_release_guard(spu_context* ctx) : ctx_(ctx) {}
    ~spu_context_release_guard() { spu_context_release(ctx_); }
    spu_context_release_guard(const spu_context_release_guard&) = delete;
    spu_context_release_guard& operator=(const spu_context_release_guard&) = delete;

private:
    spu_context* ctx_;
};
