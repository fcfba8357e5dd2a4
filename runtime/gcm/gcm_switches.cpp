// The graphics runtime's shared switches.
#include "runtime/gcm/gcm_switches.h"

namespace {

// Holds one table of debug and tracing switches that several source files consult, so that a name,
// kind, default and help text are written once. The table has a single instance with internal
// linkage, and other files reach it only through the accessors below, each of which hands out a
// const reference to one field. Nothing is read or decided here: a caller takes the handle and
// asks it for its value. A new shared switch needs a field here, an accessor below and its
// declaration in the header.
struct gcm_shared_switches {
    host_switch dravelin_blinkdbg{"DRAVELIN_BLINKDBG", host_switch_kind::flag, host_floor::firmware, "off",
                                  "prints every wrap of the title's ring by the recycler (and the renderer's blink "
                                  "lines)"};
    host_switch rsx_live_feed_dbg{"RSX_LIVE_FEED_DBG", host_switch_kind::flag, host_floor::firmware, "off",
                                  "walks every command word singly and prints the draw methods it fed every 200000 "
                                  "words (and the renderer's feed lines)"};
    host_switch rsx_live_draw{"RSX_LIVE_DRAW", host_switch_kind::flag, host_floor::firmware, "off",
                              "the live-draw renderer's switch (on unless its first character is '0'): the walker "
                              "walks every command word singly and feeds it, and each display buffer is logged"};
    // Readers of an integer switch may carry a fallback of their own, as gcm_sync.cpp does when it
    // calls int_or(10, 200) on a switch whose default text is "200". When a default changes here,
    // look at the readers' fallbacks too.
    host_switch rsx_prof{"RSX_PROF", host_switch_kind::integer, host_floor::firmware, "0",
                         "times every drain (lock wait, walk, gaps, stop reasons) for the renderer's profile report; "
                         "2 and up also time the renderer's own steps"};
    // The default text is the word off although the kind is integer, so a reader cannot take that
    // text for a decimal number.
    host_switch rtt_dump{"RTT_DUMP", host_switch_kind::integer, host_floor::firmware, "off",
                         "prints the walker's unknown command words and the render-target lines of the decoder (and "
                         "the renderer's render-target dumps)"};
    host_switch gcm_recdbg{"GCM_RECDBG", host_switch_kind::flag, host_floor::firmware, "off",
                           "prints the ring recycler's steps, every jump the walker takes and the semaphore words it "
                           "handles"};
    host_switch gcm_word_stats{"GCM_WORD_STATS", host_switch_kind::integer, host_floor::firmware, "0",
                               "walks every command word singly and prints the counts of each kind of word every N "
                               "seconds"};
    // By its help text a value of 1 asks for 250 methods, while 40 asks for 40.
    host_switch rsx_trace{"RSX_TRACE", host_switch_kind::integer, host_floor::firmware, "off",
                          "decodes every method and prints the first N the decoder sees (250 when N is below 2)"};
    host_switch tconst_fifo{"TCONST_FIFO", host_switch_kind::flag, host_floor::firmware, "off",
                            "counts the walker's 3D method headers and prints their histogram after 200000 headers"};
    host_switch gcm_flipcount{"GCM_FLIPCOUNT", host_switch_kind::flag, host_floor::firmware, "off",
                              "prints the flip count with its time (the first 400, then every tenth) and the count of flip "
                              "words the walker decoded (the first 8, then every 200th)"};
    host_switch gcm_marker_dbg{"GCM_MARKER_DBG", host_switch_kind::integer, host_floor::firmware, "0",
                               "prints every flip marker written into the ring and every one the walker reaches"};
};
HOST_SWITCHES(gcm_shared_switches) s_sw;

} // namespace

// Returns a reference into the static table, not a copy, so a caller may keep it for as long as
// the program runs. The other accessors work the same way.
const host_switch& gcm_switch_rsx_live_draw()
{
    return s_sw.rsx_live_draw;
}

const host_switch& gcm_switch_dravelin_blinkdbg()
{
    return s_sw.dravelin_blinkdbg;
}
const host_switch& gcm_switch_rsx_live_feed_dbg()
{
    return s_sw.rsx_live_feed_dbg;
}
const host_switch& gcm_switch_rsx_prof()
{
    return s_sw.rsx_prof;
}
const host_switch& gcm_switch_rtt_dump()
{
    return s_sw.rtt_dump;
}
const host_switch& gcm_switch_gcm_recdbg()
{
    return s_sw.gcm_recdbg;
}
const host_switch& gcm_switch_gcm_word_stats()
{
    return s_sw.gcm_word_stats;
}
const host_switch& gcm_switch_rsx_trace()
{
    return s_sw.rsx_trace;
}
const host_switch& gcm_switch_tconst_fifo()
{
    return s_sw.tconst_fifo;
}
const host_switch& gcm_switch_gcm_flipcount()
{
    return s_sw.gcm_flipcount;
}
const host_switch& gcm_switch_gcm_marker_dbg()
{
    return s_sw.gcm_marker_dbg;
}
