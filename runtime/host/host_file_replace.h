#pragma once
// Writing a file so that it is never seen half written: the new contents go to
// a temporary file in the same folder, are flushed to the device, and the
// temporary file is renamed over the old one in one step. A process that ends
// at any moment leaves the old file or the new one, and at worst a stray
// temporary file.

#include <cstddef>
#include <cstdint>

// Replaces the file at `path` through the temporary file `tmp` (same folder,
// any stale one is overwritten). The new file starts as a copy of the old one
// when `keep_old` is set and the old one exists, else empty; then `n` bytes
// from `src` are written at `offset` (a gap past the end reads as zeros). True
// on success; false with the host error in errno, the old file untouched and
// the temporary file removed.
bool host_file_write_replace(const char* path, const char* tmp, uint64_t offset, const void* src, size_t n,
                             bool keep_old);
