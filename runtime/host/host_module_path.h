#pragma once
// Where the running program lives.

#include <string>

// Absolute path of the running executable; empty on failure.
std::string host_module_path();
