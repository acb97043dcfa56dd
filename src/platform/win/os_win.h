// What the Windows implementation offers beyond platform.h: to its own
// start-up code (main.cpp) and to the tests that run it against the system.
#pragma once

#include <windows.h>

#include "platform.h"

// The program's command line as the code page writes it exactly, into line
// (room bytes, zero included): a character that the code page has no byte for
// is a '?', never the look-alike that best fit puts for it. Returns its length
// with the zero, or 0 when it does not fit.
int os_exact_command_line(char* line, int room);

// Marks the open file for deletion, through its handle. The POSIX way
// (posix nonzero: Windows 10 version 1607 and later, on NTFS) frees the name
// at once, even while another program still holds the file; the older way
// deletes it when the last handle closes. Nonzero when the system took it.
int os_delete_through(HANDLE file, int posix);
