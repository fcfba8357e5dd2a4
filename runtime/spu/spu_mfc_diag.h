#pragma once
// Diagnostics of the MFC command engine, all off by default: the command
// histogram and trace, the guest- and local-store-address watches, the
// per-image transfer trace, the first GET of each page, the malformed
// transfers SPU_DMA_LAX lets through, the title's own watches (its display
// window, job-list fetches, stack addresses, poison words, overlay loads) and
// the PC sampling thread. The engine calls them behind one cached gate word.

#include <cstdint>

struct spu_context;

// Which diagnostics are on, read once per reset.
inline constexpr uint32_t SPU_MFCDIAG_COMMAND = 0x1;    // SPU_CMDHIST, SPU_MFC_TRACE
inline constexpr uint32_t SPU_MFCDIAG_TRANSFER = 0x2;   // SPU_WATCHEA, SPU_WATCHLSA, SPU_DMATRACE, SPU_GETHIST,
                                                         // SPU_PUTEA, SPU_DUMP_GET, SPU_DMA_RANGE and the title's:
                                                         // SPU_ROWCOV, SPU_VRAMPC, SPU_H2LSRC, SPU_PUTHIST,
                                                         // SPU_DMATRACE_ALL, SPU_DMATRACE_RAW, SPU_CMDDUMP,
                                                         // SPU_DMA_WATCH, SPU_STACKEA_WATCH,
                                                         // SPU_POISON_DMA_WATCH, SPU_OVL_DIAG
uint32_t spu_mfc_diag_switches();

// A non-atomic command as it is issued, and a GET or PUT that passed its
// checks, before its copy.
void spu_mfc_diag_command(const spu_context* ctx, uint32_t cmd);
void spu_mfc_diag_transfer(const spu_context* ctx, uint32_t lsa, uint32_t ea, uint32_t size, uint32_t cmd);
// A transfer that fails the validity checks while SPU_DMA_LAX lets it run.
void spu_mfc_diag_lax_malformed(const spu_context* ctx, uint32_t lsa, uint64_t ea, uint32_t size, uint32_t cmd);

// A transfer refused for its guest range, after its report (SPU_DMA_SKIP_DUMP
// shows the first two reports' local-store bytes).
void spu_mfc_diag_skipped(const spu_context* ctx, uint32_t lsa);

// PC sampling (SPU_PCSAMPLE, seconds): started once by the first engine
// lookup; every period one line per engine record with its context's pc, link
// register and a few registers. The thread stops at the firmware floor's reset.
void spu_pcsample_start_once();
bool spu_pcsample_running();
// One round of samples, as the thread prints it.
void spu_pcsample_round();
