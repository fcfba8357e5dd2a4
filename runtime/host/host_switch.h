#pragma once
// The switch register. The runtime is configured by environment variables;
// each owner declares the switches it reads once, as handles grouped in one
// table of its file, with the name, how the value is read, the default, the
// floor that owns it and one line of help:
//
//   namespace {
//   struct evq_switches {
//       host_switch pushlog{"EVT_PUSHLOG", host_switch_kind::integer, host_floor::lv2, "-1",
//                           "prints every push into the event queue of this id"};
//       host_switch waitbt{"PS3_WAITBT", host_switch_kind::flag, host_floor::lv2, "off",
//                          "prints a backtrace when a receive starts waiting"};
//   };
//   HOST_SWITCHES(evq_switches) s_sw;
//   }
//
//   if (s_sw.waitbt.on()) ...   s_sw.pushlog.int_or(0, -1) ...
//
// Every handle joins the register when it is constructed; a name belongs to one
// handle. The value comes from the host layer's cached environment reader
// (host_env.h) and is parsed once per handle and form; when the tests empty
// that cache (ps3_env_reset_for_tests) every handle reads anew. The readers
// keep exactly the parsing of host_env.h's typed readers. docs/switches.md is
// generated from the register (the switch_doc tool).

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/host/host_state.h"

// How a switch's text is meant: for the documentation and the reader a
// handle is expected to use. Every handle offers every reader.
enum class host_switch_kind : uint8_t {
    flag,      // on when set at all (or when set and not empty, as its help says)
    integer,   // a number
    text,      // a text: a path, a list, a name
};

const char* host_switch_kind_name(host_switch_kind kind);

class host_switch {
public:
    host_switch(const char* name, host_switch_kind kind, host_floor floor, const char* default_text,
                const char* help);
    host_switch(const host_switch&) = delete;
    host_switch& operator=(const host_switch&) = delete;

    const char* name() const { return name_; }
    host_switch_kind kind() const { return kind_; }
    host_floor floor() const { return floor_; }
    const char* default_text() const { return default_; }
    const char* help() const { return help_; }

    // The text, or null when unset (ps3_env_once).
    const char* text() const
    {
        if (fresh()) [[likely]]
            return text_.load(std::memory_order_relaxed);
        return load();
    }
    // Set at all, also when empty (ps3_env_is_set).
    bool on() const { return text() != nullptr; }
    // Set and not empty (ps3_env_nonempty).
    bool nonempty() const
    {
        const char* t = text();
        return t && *t;
    }
    // The first character, '\0' when unset or empty (ps3_env_first_char).
    char first_char() const
    {
        const char* t = text();
        return t ? t[0] : '\0';
    }
    // The leading number in `base` (0: C's prefixes), `fallback` when unset,
    // empty or without digits (ps3_env_int / ps3_env_uint). Parsed once for each
    // (base, fallback) a handle is asked with.
    int64_t int_or(int base, int64_t fallback) const;
    uint64_t uint_or(int base, uint64_t fallback) const;
    // A decimal number that is the whole text; false (out untouched) when
    // unset, empty, not a number or out of range (ps3_env_decimal).
    bool decimal(int64_t* out) const;
    // The value as the process environment holds it now, read on every call
    // (host_env_live): for readers that must see a later change.
    const char* live() const;

    const host_switch* next_registered() const { return next_; }

private:
    bool fresh() const;
    const char* load() const;

    const char* name_;
    const char* default_;
    const char* help_;
    host_switch_kind kind_;
    host_floor floor_;
    host_switch* next_ = nullptr;
    mutable std::atomic<uint32_t> gen_{0};            // the cache generation `text_` was read in, 0 never
    mutable std::atomic<const char*> text_{nullptr};
    struct parse;                                      // one parsed number, immutable once published
    mutable std::atomic<const parse*> parsed_{nullptr}; // newest first
    uint64_t number(int base, uint64_t fallback, bool is_signed) const;
};

// The handles of one owner's table live in their own section, so that the
// check for unregistered state tells them from state.
#define HOST_SWITCHES(table) [[gnu::section(".data.host_switch")]] static table

// The first registered handle (then next_registered()), in no particular order.
const host_switch* host_switch_first();
// The handle of a name, or null.
const host_switch* host_switch_find(const char* name);
// How many handles carry a name that another handle registered first (0 in a
// well-formed build; the register's test checks it).
size_t host_switch_duplicates();
