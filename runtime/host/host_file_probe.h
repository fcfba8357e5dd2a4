#pragma once
// Tests: what the host file layer did that leaves no trace a test can read.

// Sees the path of every folder host_file_sync_dir flushed (null: none).
void host_file_sync_dir_observe_for_tests(void (*observer)(const char* path));
