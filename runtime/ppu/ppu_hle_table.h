#pragma once
// Registration tables of firmware functions. A row names the function and its
// library; its NID is computed from the name at compile time. A plain row whose
// handler is not built yet holds HLE_PENDING and is registered with the shared
// stand-in of hle_pending.h, so building a handler means filling one table cell.
//
// Two tables exist: the title's generated one (generated/ppu_hle_register_all.cpp,
// handed over at start-up by ppu_hle_set_title_table and registered by
// ppu_hle_init) and the peripheral imports, one table per firmware library that
// owns some (ppu_peripheral.h). All are also readable row by row, for coverage
// reports.

#include "runtime/ppu/ppu_hle.h"

#include <cstdint>
#include <string_view>

// The handler cell of a row whose library is not built yet.
inline constexpr ps3_hle_fn HLE_PENDING = nullptr;

struct ppu_hle_row {
    const char* library;
    const char* name;
    uint32_t nid;
    ps3_hle_fn fn;   // HLE_PENDING: served by the stand-in

    constexpr ppu_hle_row(const char* lib, const char* fn_name, ps3_hle_fn handler)
        : library(lib), name(fn_name), nid(ps3_nid(fn_name)), fn(handler)
    {
    }
};

struct ppu_hle_ctx_row {
    const char* library;
    const char* name;
    uint32_t nid;
    ps3_hle_ctx_fn fn;
    bool real;   // false while the library behind the handler is a stand-in

    constexpr ppu_hle_ctx_row(const char* lib, const char* fn_name, ps3_hle_ctx_fn handler, bool built)
        : library(lib), name(fn_name), nid(ps3_nid(fn_name)), fn(handler), real(built)
    {
    }
};

struct ppu_hle_table {
    const char* title;            // "generated" or "peripheral"
    const ppu_hle_row* plain;
    const ps3_hle_fn* pending;    // per plain row: the stand-in that forwards its name
    uint32_t plain_count;
    const ppu_hle_ctx_row* ctx;
    uint32_t ctx_count;
};

// Plain rows in order (HLE_PENDING cells replaced by their stand-ins), then the
// context rows.
void ppu_hle_register_table(const ppu_hle_table& table);

// The title's generated table (defined by the title's side, generated/).
ppu_hle_table ppu_hle_generated_table();
// Start-up: the function that gives the title's table (null: the title brings
// none, and no row of it is registered or visited).
void ppu_hle_set_title_table(ppu_hle_table (*title_table)());
// Registers the title's table, when one was set.
void ppu_hle_register_title_table();

// One row as a coverage report sees it.
struct ppu_hle_row_info {
    const char* table;     // the table's title
    const char* library;
    const char* name;
    uint32_t nid;
    bool context;          // a context row
    bool real;             // served by its own handler rather than a stand-in
};
using ppu_hle_row_visit = void (*)(const ppu_hle_row_info& row, void* user);
// Every row of the title's table, then of the peripheral tables in the order
// they were added (ppu_peripheral.h), in registration order.
void ppu_hle_for_each_row(ppu_hle_row_visit visit, void* user);

// The first row of `name` in a table of rows, or null (for compile-time checks too).
template <typename Row, uint32_t N>
constexpr const Row* ppu_hle_find_row(const Row (&rows)[N], std::string_view name)
{
    for (const Row& r : rows)
        if (name == r.name)
            return &r;
    return nullptr;
}
