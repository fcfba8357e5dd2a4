#pragma once
// The title's translated SPU units: their start-up registration and, for the
// sample's units, their fingerprints and image ids.

#include "runtime/spu/spu_recomp.h"

#include <cstdint>

inline constexpr uint64_t kSpuSampleFingerprint = 0x879AC7C0F8B06A85ull;
inline constexpr int32_t kSpuSampleImageId = 0x15A30001;
// The SPURS scene's job binary (kSampleSpursJobWords).
inline constexpr uint64_t kSpuSpursJobFingerprint = 0x67A171CC1B723402ull;
inline constexpr int32_t kSpuSpursJobImageId = 0x15A30002;
// The SPURS scene's policy module (kSampleSpursWlPmWords), run from LS 0xA00.
inline constexpr uint64_t kSpuSpursPmFingerprint = 0x981EEB82611147A7ull;
inline constexpr int32_t kSpuSpursPmImageId = 0x15A30A00;
// The SPURS scene's task program (kSampleSpursTsCode in its task ELF), run from LS 0x3000.
inline constexpr uint64_t kSpuSpursTaskFingerprint = 0x4E4A06BFC78E2614ull;
inline constexpr int32_t kSpuSpursTaskImageId = 0x15A33000;

// Registers every unit's functions and its entry by fingerprint; the static
// constructor of spu_register_all.cpp calls it before main.
void port_spu_jobs_register_all();
void spu_register_all();
// 1 once port_spu_jobs_register_all ran (a reference that links the
// registration in).
int port_spu_jobs_registered();

void spujob_879AC7C0F8B06A85_spu_recomp_register();
extern const spu_function_row spujob_879AC7C0F8B06A85_spu_function_table[];
void spujob_67A171CC1B723402_spu_recomp_register();
extern const spu_function_row spujob_67A171CC1B723402_spu_function_table[];
void spujob_981EEB82611147A7_spu_recomp_register();
extern const spu_function_row spujob_981EEB82611147A7_spu_function_table[];
void spujob_4E4A06BFC78E2614_spu_recomp_register();
extern const spu_function_row spujob_4E4A06BFC78E2614_spu_function_table[];
