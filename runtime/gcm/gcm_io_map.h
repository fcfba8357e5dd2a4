#pragma once
// The IO address map: which 1 MiB pages of main memory the RSX sees at which IO
// offsets, the offsets of RSX local memory, and the translations between RSX
// offsets and guest addresses that the command processor and the renderer use.
// Both page tables hold 4096 entries (every 1 MiB page of the 32-bit space);
// a mapping whose pages would run past either table is refused.

#include <cstdint>

inline constexpr uint32_t GCM_IO_PAGES = 0x1000;        // entries of each page table
inline constexpr uint16_t GCM_IO_UNMAPPED = 0xFFFF;     // table entry of an unmapped page
inline constexpr uint32_t GCM_IO_SPACE = 0x10000000;    // the IO space the accounting covers
inline constexpr uint32_t GCM_IO_RECORDS = 512;         // mapping records
inline constexpr uint32_t GCM_LOCAL_ADDRESS = 0xC0000000;
inline constexpr uint32_t GCM_LOCAL_SIZE = 0x0F900000;
inline constexpr uint32_t GCM_OFFSET_TABLE_IO = 0x3000;  // published guest copies, from ppu_hle_inject_base
inline constexpr uint32_t GCM_OFFSET_TABLE_EA = 0x5000;

inline constexpr int32_t CELL_GCM_ERROR_FAILURE = static_cast<int32_t>(0x802100FF);
inline constexpr int32_t CELL_GCM_ERROR_UNINITIALIZED = static_cast<int32_t>(0x80210001);
inline constexpr int32_t CELL_GCM_ERROR_INVALID_VALUE = static_cast<int32_t>(0x80210003);
inline constexpr int32_t CELL_GCM_ERROR_INVALID_ALIGNMENT = static_cast<int32_t>(0x80210004);
inline constexpr int32_t CELL_GCM_ERROR_ADDRESS_OVERWRAP = static_cast<int32_t>(0x80210005);

// Start-up of the map (the library's initialisation): clears the records, the
// high-water mark, the reservation, the local-offset flags and the SPU block ring,
// sets both tables to unmapped and maps the start-up IO region [io_addr, io_addr +
// io_size) from IO page 0 on (record 0) when both are non-zero.
void gcm_io_map_start(uint32_t io_addr, uint32_t io_size);
// Termination: clears the records, the reservation and the configuration and sets
// both tables to unmapped.
void gcm_io_map_terminate();
// Back to the state of a fresh process (tables all zero, not initialised,
// nothing published).
void gcm_io_map_reset_for_tests();

// Title-facing calls; out-parameters are guest addresses of big-endian u32.
int32_t cellGcmAddressToOffset(uint32_t ea, uint32_t out);
int32_t cellGcmMapMainMemory(uint32_t ea, uint32_t size, uint32_t out);
int32_t cellGcmMapEaIoAddress(uint32_t ea, uint32_t io, uint32_t size);
int32_t cellGcmMapEaIoAddressWithFlags(uint32_t ea, uint32_t io, uint32_t size, uint32_t flags);
int32_t cellGcmUnmapEaIoAddress(uint32_t ea);
int32_t cellGcmUnmapIoAddress(uint32_t io);
int32_t cellGcmIoOffsetToAddress(uint32_t io, uint32_t out);
int32_t cellGcmGetOffsetTable(uint32_t table);
uint32_t cellGcmGetMaxIoMapSize();
int32_t cellGcmReserveIoMapSize(uint32_t size);
int32_t cellGcmUnreserveIoMapSize(uint32_t size);
int32_t cellGcmSortRemapEaIoAddress();

// Host-facing translations (no logging, no side effects).
uint32_t cellGcmResolveOffset(uint32_t offset);
uint32_t cellGcmResolveIO(uint32_t offset);
uint32_t cellGcmResolveLocated(int32_t is_local, uint32_t offset);
// Mapped RSX memory, with no fall-back of an unmapped main offset to local
// memory: the bytes from RSX offset `offset` of the location on that lie in one
// stretch of mapped memory (the rest of local memory below the size that the
// start-up or the RSX memory allocation set; the rest of a main offset's 1 MiB
// IO page when its entry is neither 0 nor unmapped), with the guest address of
// `offset` in *ea; 0 when `offset` itself is not mapped.
uint32_t gcm_mapped_run(int32_t is_local, uint32_t offset, uint32_t* ea);
// Table entries: the IO page of guest page `ea_page`, the guest page of IO page
// `io_page`; unmapped for pages outside the tables.
uint16_t gcm_io_page_of(uint32_t ea_page);
uint16_t gcm_ea_page_of(uint32_t io_page);
// Guest address to IO offset through the guest-page table; false when its page
// is not IO-mapped.
bool gcm_ea_to_io(uint32_t ea, uint32_t* io);
// Rewrites the published guest copies of the two entries (nothing before publication).
void gcm_mirror_offset_entry(uint32_t ea_page, uint32_t io_page);
// The RSX system calls' mappings: no checks beyond the tables' bounds.
void cellGcm_syscall_iomap(uint32_t ea, uint32_t io, uint32_t size);
void cellGcm_syscall_iounmap(uint32_t io, uint32_t size);

// The SPU put hook: notes a command block an SPU program wrote into IO-mapped
// memory. A block is forgotten (reads as {0, 0}) once an IO page it covers is
// unmapped or paired with another guest page.
void gcm_note_spu_put(uint32_t ea, uint32_t size);
struct gcm_spu_block {
    uint32_t io_start;
    uint32_t io_end;
};
// Block `i` (0..15) of the ring and the ring's write index.
gcm_spu_block gcm_spu_block_at(uint32_t i);
uint32_t gcm_spu_block_write_index();
