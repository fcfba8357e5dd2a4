#pragma once
// Tasksets and tasks in the title's own big-endian layout: the taskset (6400
// bytes, or 10496 for a taskset2 with its exit-code slots and event flags),
// the task information entries, the four attribute records and the creation
// calls. No taskset policy module runs: a task starts on a host thread of its
// own when it is created and again when the bookkeeping (spurs_task.h) finds
// it ready after another task's exit.

#include "runtime/spurs/spurs_instance.h"
#include "runtime/spurs/spurs_queue.h"

#include <cstdint>

inline constexpr uint32_t SPURS_TASKSET_SIZE = 6400;
inline constexpr uint32_t SPURS_TASKSET2_SIZE = 10496;
inline constexpr uint32_t SPURS_TASKS_MAX = 128;

// Guest offsets in the taskset.
inline constexpr uint32_t TS_RUNNING = 0x00;
inline constexpr uint32_t TS_READY = 0x10;
inline constexpr uint32_t TS_PENDING = 0x20;
inline constexpr uint32_t TS_ENABLED = 0x30;
inline constexpr uint32_t TS_SIGNALLED = 0x40;
inline constexpr uint32_t TS_WAITING = 0x50;
inline constexpr uint32_t TS_SPURS = 0x60;
inline constexpr uint32_t TS_ARGUMENT = 0x68;
inline constexpr uint32_t TS_LAST_RUNNING = 0x73;
inline constexpr uint32_t TS_WORD74 = 0x74;
inline constexpr uint32_t TS_EXIT_HANDLER = 0x78;
inline constexpr uint32_t TS_TASK_INFO = 0x80;   // 48 bytes per task
inline constexpr uint32_t TS_TASK_INFO_SIZE = 48;
inline constexpr uint32_t TS_SIZE_WORD = 0x1890;
inline constexpr uint32_t TS_EVENT_FLAG0 = 0x1898;
inline constexpr uint32_t TS_EVENT_FLAG1 = 0x189C;
inline constexpr uint32_t TS2_EXIT_SLOTS = 0x1980;   // 16 bytes per task

// Result codes of the taskset calls (null, alignment and guest-range ones
// are the group's, in spurs_queue.h).
inline constexpr uint32_t SPURS_TASK_ESIZE = 0x80410902;
inline constexpr uint32_t SPURS_TASK_EUNREG = 0x8041070F;
inline constexpr uint32_t SPURS_TASK_ENOINIT = 0x8041090F;
inline constexpr uint32_t SPURS_TASK_EFULL = 0x80410904;
inline constexpr uint32_t SPURS_TASK_ESRCH = 0x80410905;

// Bit t of a 128-bit set: bit 0x80 >> (t % 8) of byte t / 8.
inline uint32_t spurs_task_bit_byte(uint32_t t)
{
    return t >> 3;
}
inline uint8_t spurs_task_bit_mask(uint32_t t)
{
    return static_cast<uint8_t>(0x80u >> (t & 7));
}

// The guest range is in guest memory as the taskset calls mean it: a space is
// set up, the range stays below 4 GiB and, with an accessor limit, below it.
uint8_t* spurs_taskset_span(uint32_t ea, uint32_t size);

// The common body of the creation calls: 0 or a result code.
uint32_t spurs_create_taskset(uint32_t spurs, uint32_t taskset, uint64_t argument, uint32_t size);
// Takes the first free task id below `count` (its ENABLED bit set under the
// lock line): the id, or `count` when every id is in use.
uint32_t spurs_taskset_take_slot(uint32_t taskset, uint32_t count);
// Writes the task's information entry, then sets ENABLED and READY.
void spurs_taskset_add_task(uint32_t taskset, uint32_t id, uint64_t elf, uint32_t context, const uint32_t arg[4],
                            const uint32_t pattern[4]);
// Sets or clears one bit of a bit set under the lock line.
void spurs_taskset_bitset_update(uint32_t set_ea, uint32_t bit, bool set);
void spurs_taskset_set_exit_handler(uint32_t taskset, uint64_t handler);

// What the bookkeeping tells the task records: the task's thread is (or is
// no longer) to be waited for; the task's exit step ran.
void spurs_task_record_started(uint32_t taskset, uint32_t id, bool started);
void spurs_task_record_exited(uint32_t taskset, uint32_t id);
// The taskset last created or given a task (0: none yet).
uint32_t spurs_taskset_last();
// Tests only: the task records held now (joined ones are gone).
uint32_t spurs_task_records_for_tests();

SPURS_HANDLER(cellSpursCreateTaskset);
SPURS_HANDLER(cellSpursCreateTasksetWithAttribute);
SPURS_HANDLER(cellSpursCreateTaskset2);
SPURS_HANDLER(cellSpursDestroyTaskset);
SPURS_HANDLER(cellSpursShutdownTaskset);
SPURS_HANDLER(cellSpursJoinTaskset);
SPURS_HANDLER(cellSpursTasksetAttributeInitialize);
SPURS_HANDLER(_cellSpursTasksetAttributeInitialize);
SPURS_HANDLER(_cellSpursTasksetAttribute2Initialize);
SPURS_HANDLER(cellSpursTasksetAttributeSetName);
SPURS_HANDLER(cellSpursCreateTask);
SPURS_HANDLER(cellSpursCreateTaskWithAttribute);
SPURS_HANDLER(cellSpursCreateTask2);
SPURS_HANDLER(cellSpursTaskAttributeInitialize);
SPURS_HANDLER(_cellSpursTaskAttributeInitialize);
SPURS_HANDLER(_cellSpursTaskAttribute2Initialize);
SPURS_HANDLER(cellSpursJoinTask);
SPURS_HANDLER(cellSpursSendSignal);
SPURS_HANDLER(cellSpursTaskExitCodeInitialize);
