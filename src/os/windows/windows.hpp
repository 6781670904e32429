// The Windows API as the platform layer uses it: the headers in one place,
// with the few declarations that MinGW-w64's headers lack.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <winternl.h>

extern "C" {
// ntdll's read, documented for drivers; the user-mode headers leave it out.
NTSTATUS NTAPI NtReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apc_routine,
                          PVOID apc_context, PIO_STATUS_BLOCK io_status, PVOID buffer,
                          ULONG length, PLARGE_INTEGER byte_offset, PULONG key);
}
