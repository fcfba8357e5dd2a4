#pragma once
// The title port: what the supported title asks of the host besides its
// translated code. The sample title draws an inset into an offscreen colour
// target that a console would show through a texture; the port has the
// renderer compose that target into the display's top-left corner in the
// first replay of every flip the title requests. A build for another title
// composes nothing.

// The frame clock's present: the title's composition request at a new flip,
// then the renderer's present gate. Frame-clock thread only.
void title_port_present();
