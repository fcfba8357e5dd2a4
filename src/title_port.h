#pragma once
// The title port: what the supported title asks of the host besides its
// translated code. A title may draw an inset into an offscreen colour target
// that a console would show through a texture (the sample title does); its
// build header (target_elf.h, written by the title's side) names the target's
// local-memory offset, and the port has the renderer compose that target into
// the display's top-left corner in the first replay of every flip the title
// requests. A build whose title names no inset composes nothing.

// The frame clock's present: the title's composition request at a new flip,
// then the renderer's present gate. Frame-clock thread only.
void title_port_present();
