// What the core needs from the process and its threads, besides files.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace veltamore {

// Writes straight to the standard error stream, not through the C
// library's buffers, so that a report gets out even when their state is
// what broke. Failures are ignored: there is nowhere left to report them.
void write_to_standard_error(std::string_view text);
// The same for standard output, for the programs built on the core.
void write_to_standard_output(std::string_view text);

// The calling thread as a fault report names it: its name and its id.
[[nodiscard]] std::string thread_description();

// Fills the bytes from the system's random source; a source that fails is
// an internal fault.
void fill_from_random_source(std::span<std::byte> destination);

}  // namespace veltamore
