#pragma once
// Process environment writes. Reads go through std::getenv (or the cached reader
// ps3_env_once); setting and removing variables is platform-specific.

// Sets a variable for the whole process (replacing any value); 0 on success.
int host_setenv(const char* name, const char* value);
// Removes a variable; 0 on success (also when it was not set).
int host_unsetenv(const char* name);
