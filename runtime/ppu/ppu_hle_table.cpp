// Registering a table of firmware rows, and reading the tables for coverage.
#include "runtime/ppu/ppu_hle_table.h"
#include "runtime/ppu/ppu_hle.h"
#include "runtime/host/host_log.h"
#include "runtime/host/host_state.h"

#include "runtime/ppu/ppu_peripheral.h"

namespace {
// Holds the function rather than its table, so registration and each row visit call it again to
// get the table.
ppu_hle_table (*s_title_table)() = nullptr;
} // namespace

void ppu_hle_set_title_table(ppu_hle_table (*title_table)())
{
    s_title_table = title_table;
}

void ppu_hle_register_title_table()
{
    if (s_title_table)
        ppu_hle_register_table(s_title_table());
}

// table.pending runs parallel to table.plain and is read only where a plain row's fn is null. With
// plain[2].fn null, pending[2] is registered under plain[2]'s NID and name, so inserting or moving
// a plain row means moving its pending entry too.
void ppu_hle_register_table(const ppu_hle_table& table)
{
    for (uint32_t i = 0; i < table.plain_count; ++i) {
        const ppu_hle_row& r = table.plain[i];
        ps3_hle_register(r.nid, r.name, r.fn ? r.fn : table.pending[i]);
    }
    for (uint32_t i = 0; i < table.ctx_count; ++i)
        ps3_hle_register_ctx(table.ctx[i].nid, table.ctx[i].name, table.ctx[i].fn);
}

namespace {

// The row info is a temporary built for each call, so a visitor that keeps a row must copy the
// struct, not its address.
void visit_table(const ppu_hle_table& t, ppu_hle_row_visit visit, void* user)
{
    for (uint32_t i = 0; i < t.plain_count; ++i) {
        const ppu_hle_row& r = t.plain[i];
        // A plain row counts as real by its own cell alone; the pending array is not consulted.
        visit({t.title, r.library, r.name, r.nid, false, r.fn != HLE_PENDING}, user);
    }
    for (uint32_t i = 0; i < t.ctx_count; ++i) {
        const ppu_hle_ctx_row& r = t.ctx[i];
        visit({t.title, r.library, r.name, r.nid, true, r.real}, user);
    }
}

} // namespace

void ppu_hle_for_each_row(ppu_hle_row_visit visit, void* user)
{
    if (s_title_table)
        visit_table(s_title_table(), visit, user);
    // The list ends at the first null entry. Each entry is a function, and the second call yields
    // its table.
    for (uint32_t i = 0; ppu_peripheral_table_at(i); ++i)
        visit_table(ppu_peripheral_table_at(i)(), visit, user);
}

void ppu_hle_init()
{
    ppu_hle_register_title_table();
    // Tests the handler count rather than s_title_table, so a title table without rows still
    // brings the warning when nothing else is registered.
    if (ps3_hle_count() == 0) {
        host_log_raw(host_log_stream::err,
                     "\n[ps3] WARNING: no HLE handlers are registered.\n"
                     "[ps3]   Every firmware import the title calls will answer 0. The generated\n"
                     "[ps3]   registration table (ppu_hle_register_all) has to be added to the build.\n\n");
        host_log_flush(host_log_stream::err);
    }
}

HOST_STATE_NONE(ppu_hle_table, "the title's table, installed once at start-up");

// The peripheral list only keeps the tables; registering them is the table
// registration's work.
void ps3_register_peripheral_imports()
{
    for (uint32_t i = 0; ppu_peripheral_table_at(i); ++i)
        ppu_hle_register_table(ppu_peripheral_table_at(i)());
}
