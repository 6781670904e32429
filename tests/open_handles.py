"""How many files, folders and other objects the process holds open: its
descriptors on Linux, its handles on Windows. Imported by the tests and by
the children they start, so it needs nothing but the standard library."""

import os
import sys


def open_handle_count():
    if sys.platform == "win32":
        return _windows_handle_count()
    return len(os.listdir("/proc/self/fd"))


def _windows_handle_count():
    # The system's table of every process's handles, as the debugging tools
    # read it: GetProcessHandleCount says 0 under Wine 8. No ctypes type is
    # made here, so that a count leaves no memory behind.
    import ctypes
    import struct

    extended_handle_information = 64  # SystemExtendedHandleInformation
    length_mismatch = 0xC0000004
    size = 1 << 20
    while True:
        buffer = ctypes.create_string_buffer(size)
        status = ctypes.windll.ntdll.NtQuerySystemInformation(
            extended_handle_information, buffer, size, None) & 0xFFFFFFFF
        if status != length_mismatch:
            break
        size *= 2
    assert status == 0, f"NtQuerySystemInformation failed: {status:#x}"
    # A count and a reserved word, then entries of three pointer-sized
    # fields (object, process, handle) and 16 bytes more.
    word = "Q" if ctypes.sizeof(ctypes.c_void_p) == 8 else "I"
    word_size = struct.calcsize(word)
    entry_size = 3 * word_size + 16
    [count] = struct.unpack_from(word, buffer)
    first = 2 * word_size
    process = os.getpid()
    return sum(
        1 for index in range(count)
        if struct.unpack_from(word, buffer, first + index * entry_size + word_size)[0] == process
    )
