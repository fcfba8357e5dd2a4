// Labels, the host report records with their timestamps, the notify records,
// the display-buffer getters and the handlers that only answer or log. Report
// records are written by the walker's thread and read by guest threads: each
// field is one atomic word.
#include "runtime/gcm/gcm_reports.h"

#include "runtime/gcm/gcm_display.h"
#include "runtime/gcm/gcm_guest_area.h"
#include "runtime/gcm/gcm_io_map.h"
#include "runtime/gcm/gcm_log.h"
#include "runtime/gcm/gcm_record_copy.h"
#include "runtime/host/host_clock.h"
#include "runtime/host/host_state.h"

#include <atomic>
#include <cstdio>

namespace {

// Keeps the host report records and answers queries about reports, labels, notify records and
// display buffers. A writer stores a record's fields first and then refreshes the guest copy of
// that index, so the address getters can hand out memory that already holds the new words.
// Display-buffer records take the same route, but their words are fetched from the display unit at
// each refresh and not held here. The value getters read the host atomics directly and do not go
// through the guest copies.
constexpr uint32_t LABEL_LOGS = 32;
constexpr uint32_t REPORT_LOGS = 8;
constexpr uint32_t REPORT_LOG_EVERY = 2000;

struct report_record {
    std::atomic<uint64_t> timestamp;
    std::atomic<uint32_t> value;
};

void read_report(uint32_t index, uint32_t* w);
void read_display(uint32_t index, uint32_t* w);

struct reports_state {
    report_record records[GCM_REPORT_RECORDS];
    // The 4 matches w[0] to w[3] as read_report fills them; a wider record has to change both.
    gcm_record_copy report_copy{GCM_REPORT_RECORDS, 4, read_report, {}, {}};
    gcm_record_copy display_copy{GCM_DISPLAY_BUFFERS, 4, read_display, {}, {}};
    host_log_first label_lines{LABEL_LOGS};
    std::atomic<uint32_t> report_logs;
};
reports_state s_reports;

// The timestamp goes out high word first, so the two big-endian guest words read as one 64-bit
// number: 0x0000000123456789 becomes w[0]=1 and w[1]=0x23456789.
void read_report(uint32_t index, uint32_t* w)
{
    const uint64_t t = s_reports.records[index].timestamp.load(std::memory_order_relaxed);
    w[0] = static_cast<uint32_t>(t >> 32);
    w[1] = static_cast<uint32_t>(t);
    w[2] = s_reports.records[index].value.load(std::memory_order_relaxed);
    w[3] = 0;
}

// The buffer is taken once into a local, so all four words come from the same call.
void read_display(uint32_t index, uint32_t* w)
{
    const gcm_display_buffer b = gcm_display_buffer_at(index);
    w[0] = b.offset;
    w[1] = b.pitch;
    w[2] = b.width;
    w[3] = b.height;
}

uint32_t report_value(uint32_t index)
{
    return index < GCM_REPORT_RECORDS ? s_reports.records[index].value.load(std::memory_order_relaxed) : 0;
}

} // namespace

namespace {

void clear_reports()
{
    for (report_record& r : s_reports.records) {
        r.timestamp.store(0, std::memory_order_relaxed);
        r.value.store(0, std::memory_order_relaxed);
    }
    // The record count is no valid index; passed here it refreshes the whole table. It follows the
    // loop so that the copies pick up the zeroes.
    gcm_record_copy_update(s_reports.report_copy, GCM_REPORT_RECORDS);
    gcm_record_copy_update(s_reports.display_copy, GCM_DISPLAY_BUFFERS);
}

} // namespace

// Unlike reports_reset, this neither forgets the guest copies nor restores the log budgets.
void gcm_reports_reset()
{
    clear_reports();
    gcm_tiles_reset();
}

void gcm_report_record_set(uint32_t index, uint64_t timestamp, uint32_t value)
{
    if (index >= GCM_REPORT_RECORDS)
        return;
    s_reports.records[index].timestamp.store(timestamp, std::memory_order_relaxed);
    s_reports.records[index].value.store(value, std::memory_order_relaxed);
    // The refresh reads the fields back through read_report, so it has to follow both stores.
    gcm_record_copy_update(s_reports.report_copy, index);
}

uint32_t cellGcmGetLabelAddress(uint32_t index)
{
    // The mask wraps a large index instead of refusing it, which works only while GCM_LABEL_COUNT
    // is a power of two.
    const uint32_t ea = gcm_area_ea(GCM_LABEL_AREA + GCM_LABEL_SIZE * (index & (GCM_LABEL_COUNT - 1)));
    if (s_reports.label_lines.take())
        host_log(gcm_log_err, "GetLabelAddress(0x%X) -> 0x%08X\n", index, ea);
    return ea;
}

uint32_t cellGcmGetReport(uint32_t type, uint32_t index)
{
    const uint32_t v = report_value(index);
    const uint32_t call = s_reports.report_logs.fetch_add(1, std::memory_order_relaxed) + 1;
    // Calls 1 to 8 are logged, then call 2000, 4000 and so on.
    if (call <= REPORT_LOGS || call % REPORT_LOG_EVERY == 0)
        host_log(gcm_log, "GetReport(type=%u, index=%u) -> %u%c", type, index, v, '\n');
    return v;
}

uint32_t cellGcmGetReportDataLocation(uint32_t index, uint32_t)
{
    return report_value(index);
}

uint64_t cellGcmGetTimeStamp(uint32_t index)
{
    if (index >= GCM_REPORT_RECORDS)
        return 0;
    // The time comes from the host clock, not from the record: the call stamps the record, leaves
    // its value alone and refreshes the copy.
    const uint64_t t = host_clock_ns();
    s_reports.records[index].timestamp.store(t, std::memory_order_relaxed);
    gcm_record_copy_update(s_reports.report_copy, index);
    return t;
}

uint64_t cellGcmGetTimeStampLocation(uint32_t index, uint32_t)
{
    return cellGcmGetTimeStamp(index);
}

uint32_t cellGcmGetReportDataAddress(uint32_t index)
{
    return gcm_record_copy_checked(s_reports.report_copy, index, "GetReportDataAddress");
}

uint32_t cellGcmGetReportDataAddressLocation(uint32_t index, uint32_t)
{
    return gcm_record_copy_checked(s_reports.report_copy, index, "GetReportDataAddressLocation");
}

uint32_t cellGcmGetNotifyDataAddress(uint32_t index)
{
    const uint32_t page = gcm_ea_page_of(GCM_NOTIFY_IO_PAGE);
    // Page 0 and page 0xFFFF both count as unmapped. Otherwise pages are 1 MiB: page 0x123 with
    // index 2 gives 0x12300000 + 128 = 0x12300080.
    if (page == 0 || page == 0xFFFF || index >= GCM_NOTIFY_RECORDS)
        return 0;
    return (page << 20) + GCM_NOTIFY_SIZE * index;
}

uint32_t cellGcmGetDisplayInfo(uint32_t index)
{
    return gcm_record_copy_checked(s_reports.display_copy, index, "GetDisplayInfo");
}

uint32_t cellGcmGetDisplayBufferByFlipIndex(uint32_t index)
{
    return gcm_record_copy_address(s_reports.display_copy, index & (GCM_DISPLAY_BUFFERS - 1));
}

void gcm_display_info_changed(uint32_t id)
{
    // Dropping larger ids also keeps GCM_DISPLAY_BUFFERS itself from being taken for a whole-table
    // refresh.
    if (id < GCM_DISPLAY_BUFFERS)
        gcm_record_copy_update(s_reports.display_copy, id);
}

int32_t cellGcmCallback()
{
    return 0;
}

int32_t cellGcmDumpGraphicsError()
{
    host_log(gcm_log, "DumpGraphicsError (no-op)\n");
    return 0;
}

int32_t cellGcmSetDebugOutputLevel(uint32_t level)
{
    host_log(gcm_log, "SetDebugOutputLevel(level=%u)\n", level);
    return 0;
}

int32_t cellGcmSetSecondVFrequency(uint32_t frequency)
{
    host_log(gcm_log, "SetSecondVFrequency(%u)\n", frequency);
    return 0;
}

int32_t cellGcmSetVBlankFrequency(uint32_t frequency)
{
    host_log(gcm_log, "SetVBlankFrequency(%u)\n", frequency);
    return 0;
}

uint32_t rsx_find_vram_upload(uint32_t)
{
    return 0;
}

void rsx_reset_upload_claims()
{
}

namespace {

// The records cleared, the guest copies forgotten (the guest allocator starts
// over) and the log budgets restored.
void reports_reset()
{
    // Forgetting comes before clear_reports, whose refreshes would otherwise still use the guest
    // addresses from before the reset.
    gcm_record_copy_forget(s_reports.report_copy);
    gcm_record_copy_forget(s_reports.display_copy);
    clear_reports();
    s_reports.label_lines.reset();
    s_reports.report_logs.store(0, std::memory_order_relaxed);
}

} // namespace

HOST_STATE_UNIT(gcm_reports, host_floor::firmware, reports_reset);
