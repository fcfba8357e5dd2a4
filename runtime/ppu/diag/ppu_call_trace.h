#pragma once
// The call-time traces of firmware imports and system calls, written from the
// core's observation points while their switches are on: the registers of the
// first imports (PS3_HLE_TRACE), the arguments of one import (PS3_HLE_ARGS),
// handlers that answer what looks like a host pointer (PS3_HLE_PTRCHECK), the
// first system calls of thread 1 (PS3_SCTRACE_TID) and every call that goes to
// the kernel's table (PS3_SCENTER).

struct ppu_observers;

void ppu_call_trace_attach(ppu_observers& obs);
