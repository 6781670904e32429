#include "veltamore/process.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "veltamore/fault.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

void write_all(int descriptor, std::string_view text) {
  while (!text.empty()) {
    ssize_t const written = ::write(descriptor, text.data(), text.size());
    if (written < 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

void write_to_standard_error(std::string_view text) { write_all(STDERR_FILENO, text); }

std::size_t usable_processors() {
  cpu_set_t usable;
  if (::sched_getaffinity(0, sizeof usable, &usable) != 0) {
    return 1;
  }
  return static_cast<std::size_t>(std::max(CPU_COUNT(&usable), 1));
}

std::string thread_description() {
  char name[64] = "<unnamed>";
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return concat("thread '", std::string_view(name), "' (", ::syscall(SYS_gettid), ")");
}

void fill_from_random_source(std::span<std::byte> destination) {
  while (!destination.empty()) {
    ssize_t const got = ::getrandom(destination.data(), destination.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      start_fault("the system's random source failed");
    }
    destination = destination.subspan(static_cast<std::size_t>(got));
  }
}

void keep_signals_from_this_thread() {
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

// A thread that cannot have a table of its own shares the process's, which
// only makes it slower.
void own_descriptor_table() { static_cast<void>(::unshare(CLONE_FILES)); }

}  // namespace veltamore
