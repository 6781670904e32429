// The calling thread's side of a running job: it waits without the
// interpreter lock, and at least every 100 ms takes the lock back to run
// the signal handlers (a handler that raises, as Ctrl-C's does, stops the
// job) and to hand progress, reports and results to Python.
#pragma once

#include <functional>

#include "module/boundary/call_failure.hpp"
#include "veltamore/jobs.hpp"

namespace veltamore {

struct Watchers {
  PyObject* on_report;    // (path: bytes, why: str, error: OSError | None), or null
  PyObject* on_progress;  // (files: int, bytes: int, total: int | None), or null
};

// Runs the job to its end: gives once every worker is done, or with the
// failure that stopped it (a signal handler's exception, a callback's, an
// internal fault). `deliver` hands over whatever results are ready; it runs
// with the lock after every wait, the last time once the job is done.
[[nodiscard]] Outcome<void> watch(Job& job, Watchers watchers,
                                  std::function<Outcome<void>()> const& deliver);

// Stops the job's threads and waits for them without the interpreter lock.
void end_without_lock(Running running);

// An OSError for the error: for a system code, with errno (Windows: winerror)
// and strerror, so that Python picks the subclass; for a constant text, of
// the class its kind chooses.
[[nodiscard]] Outcome<PyRef> os_error_object(IoError const& error);

// A bytes object of the bytes.
[[nodiscard]] Outcome<PyRef> bytes_object(std::string_view bytes);

}  // namespace veltamore
