#pragma once
// The PPU core's diagnostics, one floor above the core: frame trace,
// milestones, hang reports, indirect-call diagnostics, the sampler, the
// system-call profile and caller lines, the import reports, the write guard
// and the pokes. They watch the core through its observation points
// (ppu_observe.h) and attach there while their switches are on.

// Start-up (the launcher and every test binary): installs the attach function
// of the observation points and the guest-memory floor's diagnostic hooks that
// these families serve.
void ppu_diag_install();
