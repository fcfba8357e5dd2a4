#include "tests/kit/fake_guest_caller.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The innermost fake; the caller entry point is a plain function, so it finds
// the fake here.
std::atomic<FakeGuestCaller*> s_current{nullptr};

} // namespace

FakeGuestCaller::FakeGuestCaller() : previous_(g_ps3_guest_caller), outer_(s_current.exchange(this))
{
    g_ps3_guest_caller = enter;
}

FakeGuestCaller::~FakeGuestCaller()
{
    s_current.store(outer_);
    g_ps3_guest_caller = previous_;
}

void FakeGuestCaller::on(uint32_t opd, fake_guest_fn fn)
{
    std::lock_guard<std::mutex> hold(lock_);
    fns_[opd] = std::move(fn);
}

uint32_t FakeGuestCaller::calls() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
}

uint64_t FakeGuestCaller::enter(uint32_t opd, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,
                                uint64_t a5, uint64_t a6, uint64_t a7)
{
    FakeGuestCaller* self = s_current.load();
    if (!self) {
        ADD_FAILURE() << "guest call of 0x" << std::hex << opd << " after the fake guest caller went";
        return 0;
    }
    fake_guest_fn fn;
    {
        std::lock_guard<std::mutex> hold(self->lock_);
        ++self->calls_;
        auto it = self->fns_.find(opd);
        if (it != self->fns_.end())
            fn = it->second;
    }
    if (!fn) {
        ADD_FAILURE() << "guest call of 0x" << std::hex << opd << ", which has no fake";
        return 0;
    }
    // Outside the lock: the lambda may block or call guest code again.
    return fn({opd, {a0, a1, a2, a3, a4, a5, a6, a7}});
}
