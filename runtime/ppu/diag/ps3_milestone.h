#pragma once
// The milestone log. When PS3_MILESTONE_OUT names a file, every distinct
// milestone key (a firmware import or system call reached for the first time,
// ...) is written once, in order of first occurrence, and the occurrence counts
// are summarised in buckets at checkpoints and at exit. File format:
//   # corvane milestone log v1
//   <order>\t<key>            as keys first occur
//   kv\t<key>\t<value>        from ps3_ms_kv
//   # counts                  at checkpoints and at exit, then one line per key
//   count\t<key>\t<bucket>    in order of first occurrence
//   # end                     after the final counts at a normal exit
// Keys are at most 95 characters; longer ones are cut.

#include <cstdint>

// Counts one occurrence of `key`. Known keys cost a hash, a short probe and an
// atomic increment, without a lock.
void ps3_ms(const char* key);
// Formats a key (cut to 95 characters) and counts it.
void ps3_msf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Writes one key-value line.
void ps3_ms_kv(const char* key, int64_t value);
// Writes the final counts and "# end", then closes the log; only the first call
// acts. Registered as an exit handler when the log opens.
void ps3_ms_dump();
// Whether the log is open; the first call decides it (opening the file).
bool ms_enabled();
// Writes a counts section; the caller holds the log's lock.
void ms_write_counts_locked();

// Closes the log without a final dump and forgets every key and decision
// (tests only: not safe while other threads count).
void ps3_ms_reset_for_tests();

struct ppu_observers;
// Attaches the milestones of imports and system calls while PS3_MILESTONE_OUT names a file.
void ps3_ms_attach(ppu_observers& obs);
