#pragma once
// Shared libraries loaded at run time by path (the RenderDoc in-application
// interface, which is loaded only when asked for).

struct host_dynlib;   // opaque

// Loads the library at `path`; null when it cannot be loaded (host_dynlib_error says why).
host_dynlib* host_dynlib_open(const char* path);
// The address of an exported symbol, or null.
void* host_dynlib_symbol(host_dynlib* lib, const char* name);
// Unloads a library that host_dynlib_open returned; null is ignored.
void host_dynlib_close(host_dynlib* lib);
// The loader's text for the last failure on this thread, or "" when there is none.
const char* host_dynlib_error();
