#pragma once
// SPURS job queues: the title pushes job descriptors into a queue, directly or
// through port objects, and waits for the jobs it pushed. Each queue is a host
// ring of 1,024 pending jobs with one worker thread ("spurs jq %d") that runs
// them one at a time in push order through the program registry's job
// dispatch. The guest's own queue object, buffer and depth are never read:
// their addresses only key the host tables.

#include <cstdint>

inline constexpr uint32_t SPURS_JQ_QUEUES = 16;
inline constexpr uint32_t SPURS_JQ_PORTS = 64;
inline constexpr uint32_t SPURS_JQ_RING = 1024;

// Result codes of the job-queue calls.
inline constexpr uint32_t SPURS_JQ_EAGAIN = 0x80410A01;   // the ring is full (non-blocking push)
inline constexpr uint32_t SPURS_JQ_EINVAL = 0x80410A02;
inline constexpr uint32_t SPURS_JQ_ENOMEM = 0x80410A04;   // no free queue or port slot, no worker
inline constexpr uint32_t SPURS_JQ_ESRCH = 0x80410A05;    // not a created queue or port
inline constexpr uint32_t SPURS_JQ_EBUSY = 0x80410A0A;    // not finished yet (the non-blocking forms)
inline constexpr uint32_t SPURS_JQ_EPERM = 0x80410A0F;    // wrong state: exists, shut down, not shut down
inline constexpr uint32_t SPURS_JQ_EALIGN = 0x80410A10;
inline constexpr uint32_t SPURS_JQ_ENULL = 0x80410A11;

// The job-queue firmware calls (arguments r3 onward).
#define SPURS_JQ_HANDLER(name) \
    uint64_t name([[maybe_unused]] uint64_t r3, [[maybe_unused]] uint64_t r4, [[maybe_unused]] uint64_t r5,          \
                  [[maybe_unused]] uint64_t r6, [[maybe_unused]] uint64_t r7, [[maybe_unused]] uint64_t r8,          \
                  [[maybe_unused]] uint64_t r9, [[maybe_unused]] uint64_t r10)

SPURS_JQ_HANDLER(cellSpursJobQueueAttributeInitialize);
SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetMaxGrab);
SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetGrabParameters);
SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetMaxSizeJobDescriptor);
SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetSubmitWithEntryLock);
SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetDoBusyWaiting);
SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetIsHaltOnError);
SPURS_JQ_HANDLER(cellSpursJobQueueAttributeSetIsJobTypeMemoryCheck);
SPURS_JQ_HANDLER(_cellSpursCreateJobQueue);
SPURS_JQ_HANDLER(cellSpursCreateJobQueue);
SPURS_JQ_HANDLER(cellSpursShutdownJobQueue);
SPURS_JQ_HANDLER(cellSpursJoinJobQueue);
SPURS_JQ_HANDLER(cellSpursDestroyJobQueue);
SPURS_JQ_HANDLER(cellSpursJobQueuePort2Create);
SPURS_JQ_HANDLER(cellSpursJobQueuePort2Destroy);
SPURS_JQ_HANDLER(_cellSpursJobQueuePort2PushJobBody);
SPURS_JQ_HANDLER(cellSpursJobQueuePort2Sync);
SPURS_JQ_HANDLER(cellSpursJobQueuePort2PushSync);
SPURS_JQ_HANDLER(cellSpursJobQueuePush);
SPURS_JQ_HANDLER(cellSpursJobQueuePushJob);
SPURS_JQ_HANDLER(cellSpursJobQueueWait);
SPURS_JQ_HANDLER(cellSpursJobQueueTryWait);
SPURS_JQ_HANDLER(cellSpursJobQueueGetCount);
SPURS_JQ_HANDLER(cellSpursJobQueueSendSignal);
SPURS_JQ_HANDLER(cellSpursJobQueueSemaphoreTryAcquire);
