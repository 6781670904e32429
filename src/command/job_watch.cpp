/*
 * Runs a job from the main thread in a loop of waiting and handing over, which ends when the job
 * is done or when a hand-over fails.
 */
#include "command/job_watch.hpp"

#include "veltamore/fault.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

constexpr std::chrono::milliseconds wake_interval{100};

// One wake-up's work: what is ready, then the reports, then the progress.
Result<void> hand_over(Job& job, Output& output, Watchers const& watchers) {
  if (Result<void> running = unless_stopped(); !running) {
    return running;
  }
  if (watchers.deliver) {
    if (Result<void> delivered = watchers.deliver(); !delivered) {
      return delivered;
    }
  }
  for (NotReadReport const& report : job.take_reports()) {
    if (watchers.on_report) {
      watchers.on_report(report);
    }
  }
  if (watchers.shows_progress) {
    Progress progress = job.progress();
    // The job counts from zero, so earlier jobs are added: 10 files before and 4 here show 14.
    progress.files += watchers.done_before.files;
    progress.bytes += watchers.done_before.bytes;
    output.progress(progress);
  }
  return output.state();
}

}  // namespace

Result<void> run_job(std::shared_ptr<Job> const& job, Output& output, Watchers const& watchers) {
  std::expected<Running, IoError> running = Running::start(job);
  if (!running) {
    return std::unexpected(Ending{reason(running.error())});
  }
  for (;;) {
    // Read before the hand-over, so that the last pass still delivers what became ready at the
    // end; asking afterwards could return with results left behind.
    bool const done = job->wait_for(wake_interval);
    if (Result<void> handed = hand_over(*job, output, watchers); !handed) {
      job->stop();
      return handed;
    }
    if (done) {
      if (std::optional<std::string> fault = job->fault()) {
        return std::unexpected(Ending{*fault == out_of_memory_message
                                          ? *fault
                                          : concat("internal error: ", *fault)});
      }
      // Just a shortage is an ending here; another failure stays in job->failure() for the caller,
      // which knows the file or directory it concerns.
      if (std::optional<IoError> failure = job->failure();
          failure && failure->is_resource_shortage()) {
        return std::unexpected(Ending{reason(*failure)});
      }
      return {};
    }
  }
}

}  // namespace veltamore
