#pragma once
// The texture dump's writer thread: takes write orders from a queue the
// frame-clock thread fills, decodes block-compressed dumps, encodes the PNG
// and writes it under a temporary name of this process, then moves it to its
// final name without replacing anything there. An existing file is never
// rewritten, so one folder can be filled over several runs, and two runs
// dumping into one folder never share a temporary file.

#include <cstdint>
#include <string>

// One write order. The data (malloc'd, trp_dump_bytes of the kind and size)
// belongs to the writer from the moment the order is queued.
struct trp_dump_job {
    trp_dump_job* next;
    uint8_t* data;
    uint32_t kind;
    uint32_t width;
    uint32_t height;
    uint32_t format;   // the RSX format byte
    uint64_t key;
};

enum class trp_write_result { written, existed, failed };

// The dump file's name, "<folder>/<key>_<w>x<h>_f<format>.png" at its full
// length; empty when the path would be longer than TRP_PATH_MAX.
std::string trp_dump_file_name(const std::string& folder, uint64_t key, uint32_t width, uint32_t height,
                               uint32_t format);
// Writes one order into `folder` (the thread's work, callable directly). The
// order keeps its data.
trp_write_result trp_write_dump(const std::string& folder, const trp_dump_job& job);

// Starts the writer for `folder` at below-normal priority; false when the
// thread cannot be made.
bool trp_writer_start(const std::string& folder);
bool trp_writer_running();
// Appends an order to the queue and wakes the writer (frame-clock thread).
void trp_writer_queue(trp_dump_job* job);
// The data bytes of the orders queued and not yet written, read under the
// queue's lock.
uint64_t trp_writer_queued_bytes();

struct trp_writer_counts {
    uint32_t written;
    uint32_t existed;
    uint32_t failed;
};
trp_writer_counts trp_writer_counts_now();
