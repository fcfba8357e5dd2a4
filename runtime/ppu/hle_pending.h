#pragma once
// The one stand-in for firmware functions whose library is not built yet. Every
// such function answers 0; the first call of each name is logged as
// "[hle] <name> is not implemented yet -- answering 0". Plain rows reach it
// through a tiny handler instantiated per row that forwards the row's name
// (hle_pending_fns); the typed stand-ins in the subsystems' pending files log
// through hle_pending_note and record their arguments for tests.

#include "runtime/ppu/ppu_hle.h"
#include "runtime/ppu/ppu_hle_table.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>

// Logs the first call of `name` (by its text) and answers 0. The name is kept,
// so it must live for the whole run (the tables' names are literals).
uint64_t hle_pending_handler(const char* name);
// The same log, for stand-ins with their own signature.
void hle_pending_note(const char* name);
// How many calls of `name` reached the stand-ins (all names together for null).
uint32_t hle_pending_calls(const char* name);

// The plain handler of row I of Rows: forwards the row's name.
template <const ppu_hle_row* Rows, size_t I>
uint64_t hle_pending_row(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)
{
    return hle_pending_handler(Rows[I].name);
}

template <const ppu_hle_row* Rows, size_t... I>
constexpr std::array<ps3_hle_fn, sizeof...(I)> hle_pending_fns_of(std::index_sequence<I...>)
{
    return {&hle_pending_row<Rows, I>...};
}

// One forwarding stand-in per row of a table of N rows.
template <const ppu_hle_row* Rows, size_t N>
constexpr std::array<ps3_hle_fn, N> hle_pending_fns()
{
    return hle_pending_fns_of<Rows>(std::make_index_sequence<N>{});
}

// The last call of a typed stand-in, kept per subsystem for tests.
struct hle_pending_args {
    const char* fn;     // null before the first call
    uint32_t calls;     // calls of any stand-in of the subsystem
    uint64_t i[8];      // integer and address arguments in order
    double f[4];        // floating-point arguments in order (as the stand-in received them)
    int32_t answer;     // what the stand-ins answer: 0 unless a test sets it
};
// Stores a call into `rec` (under one lock shared by all subsystems) and returns
// the answer the stand-in gives.
int32_t hle_pending_record(hle_pending_args* rec, const char* fn, std::initializer_list<uint64_t> ints,
                        std::initializer_list<double> floats = {});
// A consistent copy of `rec`.
hle_pending_args hle_pending_last(const hle_pending_args* rec);

