// What the core needs from the process and its threads, besides files.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace veltamore {

// Writes straight to the standard error stream, not through the C
// library's buffers, so that a report gets out even when their state is
// what broke. Failures are ignored: there is nowhere left to report them.
void write_to_standard_error(std::string_view text);

// How many processors the process may run on (Linux: its affinity, so
// that taskset counts; Windows: its affinity mask); at least 1.
[[nodiscard]] std::size_t usable_processors();

// The calling thread as a fault report names it: its name and its id.
[[nodiscard]] std::string thread_description();

// Fills the bytes from the system's random source; a source that fails is
// an internal fault.
void fill_from_random_source(std::span<std::byte> destination);

// For a worker thread: the process's signals go to its other threads (the
// interpreter's, which handles them), so that none interrupts the worker's
// system calls.
void keep_signals_from_this_thread();

// For a worker thread: the descriptors it opens from now on live in a table
// of its own, which no other thread locks (Linux: a copy of the process's
// table, so every descriptor open so far stays usable here; Windows has no
// such tables). It must never hand a descriptor to another thread, and the
// copies it holds close only when it ends.
void own_descriptor_table();

}  // namespace veltamore
