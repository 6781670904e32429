#include "veltamore/fault.hpp"

#include <atomic>
#include <cstdlib>

#include "veltamore/process.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

void report(std::string_view headline, std::string_view message,
            std::source_location const& where) {
  write_to_standard_error(concat("\n", thread_description(), " ", headline, " at ",
                                 std::string_view(where.file_name()), ":", where.line(), ":",
                                 where.column(), ":\n", message, "\n"));
}

std::atomic<bool> backtrace_hint_given{false};
std::atomic<bool> out_of_memory_raises{false};

}  // namespace

void start_fault(std::string_view message, std::source_location where) {
  report("faulted", message, where);
  if (!backtrace_hint_given.exchange(true)) {
    write_to_standard_error(
        "note: to obtain a backtrace, run the interpreter under gdb, enter "
        "`catch throw veltamore::Fault` and repeat the call\n");
  }
  throw Fault(std::string(message));
}

void resume_fault(std::string message) { throw Fault(std::move(message)); }

void abort_uncontained(std::string_view message, std::source_location where) {
  report("aborts", concat("a fault was not caught at the interpreter boundary: ", message), where);
  std::abort();
}

void abort_fatal(std::string_view what) {
  write_to_standard_error(concat("fatal runtime error: ", what, ", aborting\n"));
  std::abort();
}

void raise_out_of_memory() { out_of_memory_raises.store(true); }

void abort_out_of_memory(std::size_t bytes) {
  if (out_of_memory_raises.load(std::memory_order_relaxed)) {
    // Short enough to need no memory of its own.
    throw Fault(std::string(out_of_memory_message));
  }
  // No formatting library here: it could itself need memory.
  char text[64];
  char digits[24];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + bytes % 10);
    bytes /= 10;
  } while (bytes != 0);
  std::string_view const head = "memory allocation of ";
  std::string_view const tail = " bytes failed\n";
  std::size_t length = 0;
  for (char c : head) text[length++] = c;
  while (count != 0) text[length++] = digits[--count];
  for (char c : tail) text[length++] = c;
  write_to_standard_error({text, length});
  std::abort();
}

void* allocate_or_abort(std::size_t bytes) {
  void* memory = std::malloc(bytes == 0 ? 1 : bytes);
  if (memory == nullptr) {
    abort_out_of_memory(bytes);
  }
  return memory;
}

}  // namespace veltamore
