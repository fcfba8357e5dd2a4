#pragma once
// SPU ELF images (32-bit, big-endian): their byte span, loading into a local
// store, and the dispatchers that run an image by its fingerprint.

#include "runtime/host/host_switch.h"

#include <cstdint>

// The image's byte span, at most `limit` (and never past the end of the guest
// space when the image lies in it); 0 when it is not an SPU ELF.
uint64_t spu_elf_image_size(const void* image, uint64_t limit);
// Loads the loadable segments into the 256 KiB local store `ls`: 1 with
// e_entry stored through `entry`, 0 for a malformed image (a segment whose file
// or memory range leaves the image or the local store, filesz above memsz, a
// truncated program-header table).
int spu_elf_load_to_ls(const void* image, uint64_t size, uint8_t* ls, uint32_t* entry);
// Runs a plain SPU program found by fingerprint with `arg` in r3: 1 when it
// ran to its end, 0 otherwise (a miss, a bad ELF, a failed run).
int spu_workload_dispatch(const void* image, uint32_t size, uint32_t arg);
// Runs a SPURS job found by fingerprint: 1 when its translation ran, 0 on a miss.
int spu_workload_dispatch_job(const void* binary, uint32_t size, uint32_t desc_ea, int32_t desc_size);
// SPU_DUMP_MISS, also read by the SPURS kernel for policy modules it cannot run.
const host_switch& spu_switch_spu_dump_miss();
