// The main thread's side of a running job.
#pragma once

#include <functional>
#include <memory>

#include "command/ending.hpp"
#include "command/output.hpp"
#include "veltamore/jobs.hpp"

namespace veltamore {

struct Watchers {
  std::function<void(NotReadReport const&)> on_report = {};  // none: reports are dropped
  bool shows_progress = false;
  std::function<Result<void>()> deliver = {};  // hands over the results that are ready, if any
  Progress done_before = {};  // by the jobs before this one, which its progress adds to
};

// Starts the job and runs it to its end: waits for it in slices of at most
// 100 ms, and after each hands over the results that are ready, the
// reports and the progress. A stop signal, a failed standard output or a
// failure of `deliver` stops the workers and is the ending; so is an
// internal fault of a worker, and a shortage of descriptors or memory that
// a worker met. Every worker is done, or left to end on its
// own, once this returns.
[[nodiscard]] Result<void> run_job(std::shared_ptr<Job> const& job, Output& output,
                                   Watchers const& watchers);

}  // namespace veltamore
