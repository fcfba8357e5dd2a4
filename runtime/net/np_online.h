#pragma once
// The online services: NP score handlers and the relay client's identity.

// Registers the NP score context handlers.
void np_score_register_ctx();
// The relay client's validated online ID, or null while online services are off.
const char* np_relm_identity();
// Reads and writes the relay connection; may queue NP answers.
void np_relm_pump();
// Lets a pending EULA dialog queue its answer.
void ps3_np_eula_tick();
