#pragma once
// Renaming host files without replacing an existing target.

// Renames `from` to `to` unless `to` exists: true on success; false with the
// host error left in errno (EEXIST when the target exists). Uses the kernel's
// no-replace rename; on a file system without it, checks for the target first.
bool host_rename_noreplace(const char* from, const char* to);
