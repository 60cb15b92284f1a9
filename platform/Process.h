// Starting other programs: always with an argument vector, never through a
// shell, so no text can change what runs.
#pragma once

#include <cstdint>

namespace platform {

// Starts argv[0] (searched on PATH) with argv (null-terminated) and does not
// wait. False with the system error in `error` when it cannot start.
bool StartProcess(const char* const* argv, uint32_t& error);

// Opens a file with the desktop's program for its type.
bool OpenWithDesktop(const char* path, uint32_t& error);

// The full path of the running executable ("" when unknown).
bool ExecutablePath(char* buffer, uint32_t size);

// The working folder.
bool CurrentFolder(char* buffer, uint32_t size);

}  // namespace platform
