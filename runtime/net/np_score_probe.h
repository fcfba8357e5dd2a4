#pragma once
// Test probe of the score library: a ranking request started as the context
// calls start one, without sending it, and its answer applied as the relay
// client would apply it. For tests and benchmarks of the answer's road.

#include <cstdint>

struct relm_msg;

// Makes transaction `id` wait for a ranking answer into the given arrays (no
// total or date destinations); the tag its answer carries, null for a bad id.
void* np_score_probe_begin_ranking(uint32_t id, uint32_t rank_array, uint32_t comment_array, uint32_t array_size,
                                   bool player);
// Applies a ranking answer for `tag`.
void np_score_probe_on_ranking(void* tag, const relm_msg* m);
