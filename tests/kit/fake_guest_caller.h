#pragma once
// A stand-in for the launcher's guest caller (g_ps3_guest_caller of
// runtime/ppu/ppu_process.h): guest function descriptors map to C++ lambdas.
// Constructing one installs it; destroying it puts the caller installed before
// back (destroy them in reverse order). Calls may come from any thread and may
// block; a call of a descriptor without a lambda fails the test and answers 0.
//
//   FakeGuestCaller guest;
//   guest.on(kCallback, [&](const fake_guest_call& c) { seen.push_back(c.args[0]); return 0; });

#include "runtime/ppu/ppu_process.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

struct fake_guest_call {
    uint32_t opd;        // the function descriptor's guest address
    uint64_t args[8];    // r3 .. r10
};
using fake_guest_fn = std::function<uint64_t(const fake_guest_call&)>;

class FakeGuestCaller {
public:
    FakeGuestCaller();
    ~FakeGuestCaller();
    FakeGuestCaller(const FakeGuestCaller&) = delete;
    FakeGuestCaller& operator=(const FakeGuestCaller&) = delete;

    // The lambda that runs for calls of `opd` (replacing an earlier one); its result is r3.
    void on(uint32_t opd, fake_guest_fn fn);
    // Calls made so far, of every descriptor.
    uint32_t calls() const;

private:
    static uint64_t enter(uint32_t opd, uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                          uint64_t a6, uint64_t a7);

    mutable std::mutex lock_;
    std::map<uint32_t, fake_guest_fn> fns_;
    uint32_t calls_ = 0;
    ps3_guest_caller_fn previous_;
    FakeGuestCaller* outer_;
};
