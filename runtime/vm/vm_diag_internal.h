/*
 * Gathers the environment switches of the memory diagnostics in one table, reached through
 * vm_diag_sw(). A static constructor first tests which variables exist, to decide the inline
 * access flags and g_vm_diag_active; attach() later looks at the text of a few to pick the
 * observers. A test reset forgets the units' state first, then resets the gates and attaches
 * again.
 */
#pragma once
// What the files of the memory diagnostics share: their one switch table (the
// names the accessor set-up also asks about live here only), and the resets of
// their units for the diagnostics' test-only reset.

#include "runtime/host/host_switch.h"

// A new switch that must see every access also has to join the presence lists in VmInlineInit (and
// any_value_switch for value diagnostics), or inline accesses of translated code pass it by. Those
// lists ask only whether the variable is set, so even an empty value or 0 counts.
struct vm_diag_switch_table {
    // The read watch (vm_mem_diag.cpp).
    host_switch ppu_rwatch{"PPU_RWATCH", host_switch_kind::text, host_floor::vm, "",
                           "reports slow-path reads of a range: a hexadecimal address, optionally \",\" and a length "
                           "(any C base, 16 when missing or 0); sends every read through the slow path"};
    // The store watches.
    host_switch ppu_wval{"PPU_WVAL", host_switch_kind::integer, host_floor::vm, "0",
                         "reports slow-path stores of exactly this value (any C base); sends every store through the "
                         "slow path"};
    // With PPU_WVAL_HI this forms a half-open range: 0x1000 and 0x2000 take in 0x1FFF but not
    // 0x2000.
    host_switch ppu_wval_lo{"PPU_WVAL_LO", host_switch_kind::integer, host_floor::vm, "0",
                            "lowest address the value watch looks at (any C base)"};
    host_switch ppu_wval_hi{"PPU_WVAL_HI", host_switch_kind::integer, host_floor::vm, "0xFFFFFFFF",
                            "address the value watch stops before (any C base)"};
    // Not part of the start-up decision: PPU_WVAL alone turns inline stores off, whether or not
    // the file exists.
    host_switch ppu_wval_gate{"PPU_WVAL_GATE", host_switch_kind::text, host_floor::vm, "",
                              "a host file: the value watch counts and reports only while it exists"};
    host_switch ppu_wwatch{"PPU_WWATCH", host_switch_kind::integer, host_floor::vm, "0",
                           "reports every store into a window from this hexadecimal address (rounded down to 16 "
                           "bytes), runtime stores included; sends every store through the slow path"};
    // Counted from the rounded address: a watch on 0x1008 with length 32 covers 0x1000 to 0x101F.
    host_switch ppu_wwatch_len{"PPU_WWATCH_LEN", host_switch_kind::integer, host_floor::vm, "32",
                               "length of the store window (any C base); less than 32 gives 32"};
    host_switch ppu_wwatch_max{"PPU_WWATCH_MAX", host_switch_kind::integer, host_floor::vm, "64",
                               "most stores of the window printed (decimal); 0 prints all"};
    host_switch ppu_ww_guard{"PPU_WW_GUARD", host_switch_kind::flag, host_floor::vm, "off",
                             "arms the write guard on the watched address at its first non-zero store"};
    // Null-page stores and the sweep after one.
    host_switch ps3_null_write{"PS3_NULL_WRITE", host_switch_kind::flag, host_floor::vm, "",
                               "beginning with 0: stores into the null page are made, without a report"};
    host_switch ps3_null_sweep{"PS3_NULL_SWEEP", host_switch_kind::flag, host_floor::vm, "off",
                               "after a null-page store, also drops the same thread's run of stores that follows it"};
    // The readers' diagnostics (vm_read_diag.cpp).
    host_switch ps3_null_read{"PS3_NULL_READ", host_switch_kind::flag, host_floor::vm, "",
                              "beginning with 0: reads of the null area are not reported"};
    // Needs the null-area report: PS3_NULL_READ=0 leaves that observer detached, so no dump
    // follows.
    host_switch ps3_null_read_stack{"PS3_NULL_READ_STACK", host_switch_kind::flag, host_floor::vm, "off",
                                    "set and not beginning with 0: a guest stack dump for each of the first four "
                                    "functions that read the null area"};
    host_switch zarn_rwatch{"ZARN_RWATCH", host_switch_kind::integer, host_floor::vm, "",
                            "reports 32-bit reads within 128 bytes from this address (any C base) with the "
                            "translated functions on the host stack; sends every read through the slow path"};
    // PPU_RVAL=0 still sets g_vm_diag_active to 1, which opens the value gates of reads and stores
    // alike (0x200 and 8).
    host_switch ppu_rval{"PPU_RVAL", host_switch_kind::integer, host_floor::vm, "",
                         "reports 32-bit reads that return this hexadecimal value; sends every read through the "
                         "slow path"};
    host_switch ppu_rval64{"PPU_RVAL64", host_switch_kind::integer, host_floor::vm, "",
                           "reports 64-bit reads whose high or low word is this hexadecimal value; sends every read "
                           "through the slow path"};
    // Tested for presence at start-up, so PPU_HOTMAP=0 turns inline reads off too.
    host_switch ppu_hotmap{"PPU_HOTMAP", host_switch_kind::flag, host_floor::vm, "off",
                           "counts slow-path reads per address and prints the two hottest now and then; sends every "
                           "read through the slow path"};
    // Changes routing only; vm_read_diag is attached without it but then sees just the reads that
    // reach the full path.
    host_switch ppu_hotread{"PPU_HOTREAD", host_switch_kind::flag, host_floor::vm, "off",
                            "sends every read through the slow path, so that the spinning-read report sees them all"};
    host_switch ppu_spinbt{"PPU_SPINBT", host_switch_kind::integer, host_floor::vm, "",
                           "a host back trace at the first spinning-read report of this address (any C base); sends "
                           "every read through the slow path"};
    // Turns inline stores off but not inline reads. An empty value does so too, yet leaves
    // vm_write_diag detached.
    host_switch pt{"PT", host_switch_kind::integer, host_floor::vm, "",
                   "tracks byte stores that leave this hexadecimal value in a word and reports when it is read back; "
                   "sends every store through the slow path"};
};

// The table, constructed on first use, so that the accessor set-up and the
// install may read it from any static constructor.
const vm_diag_switch_table& vm_diag_sw();

// The resets of the diagnostics' units (registered by their files).
void vm_mem_diag_forget();
// Runs before the observers are attached again. The reset does not call VmInlineInit, so the
// inline flags keep their earlier decision.
void vm_read_diag_forget();
