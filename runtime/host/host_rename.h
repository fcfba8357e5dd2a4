#pragma once
// Renaming host files: without replacing an existing target, or replacing it
// in one step.

// Renames `from` to `to` unless `to` exists: true on success; false with the
// host error left in errno (EEXIST when the target exists). Uses the kernel's
// no-replace rename; on a file system without it, checks for the target first.
bool host_rename_noreplace(const char* from, const char* to);

// Renames `from` to `to`, replacing a file already at `to` in one step: a
// reader of `to` sees the old file or the new one, never a part of either.
// True on success; false with the host error in errno.
bool host_rename_replace(const char* from, const char* to);
