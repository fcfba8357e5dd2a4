#pragma once
// Test probe of the observation points: detaches every observer, so that the
// next decision of a core path attaches them anew from the switches as they
// are then (the attach function installed at start-up stays). Tests that
// change a diagnostic's switch and reset only that diagnostic call it.

void ppu_observe_detach_for_tests();
