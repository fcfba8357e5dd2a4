/*
 * Each setter writes one field of a private context and returns the builder by reference, so calls
 * chain in any order and the last write to a register wins. Taking the result copies the context,
 * so one builder can go on to make variants.
 */
#pragma once
// Builds guest register contexts for tests: a zeroed context with named
// registers set, e.g. PpuContextBuilder().r(3, 1).r(4, 0x10000).lr(0x1234).build().

#include "runtime/ppu/ppu_recomp.h"

#include <cstring>

class PpuContextBuilder {
public:
    PpuContextBuilder() { std::memset(&ctx_, 0, sizeof ctx_); }
    PpuContextBuilder& r(int n, uint64_t v) { ctx_.gpr[n] = v; return *this; }
    PpuContextBuilder& f(int n, double v) { ctx_.fpr[n] = v; return *this; }
    PpuContextBuilder& lr(uint64_t v) { ctx_.lr = v; return *this; }
    PpuContextBuilder& ctr(uint64_t v) { ctx_.ctr = v; return *this; }
    PpuContextBuilder& cr(uint32_t v) { ctx_.cr = v; return *this; }
    PpuContextBuilder& xer(uint32_t v) { ctx_.xer = v; return *this; }
    // Same slot as r(1, sp), with the 32-bit value zero-extended.
    PpuContextBuilder& stack(uint32_t sp) { ctx_.gpr[1] = sp; return *this; }
    PpuContextBuilder& toc(uint32_t r2) { ctx_.gpr[2] = r2; return *this; }
    PpuContextBuilder& thread(uint64_t id) { ctx_.tid = id; return *this; }
    ppu_context build() const { return ctx_; }

private:
    ppu_context ctx_;
};
