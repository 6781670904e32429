/*
 * Runs a job's work on several threads and lets one calling thread follow it. Workers enter
 * through run_worker and leave reports, faults and their done marks under one mutex, while the
 * tallies and the stop flag are atomics read without it. The caller sleeps on the condition
 * variable until there is news, all workers are done or its timeout passes. Running owns the
 * threads, and its destructor stops the job and lets go of them.
 */
#include <system_error>

#include "veltamore/jobs.hpp"
#include "veltamore/fault.hpp"
#include "veltamore/process.hpp"
#include "veltamore/stop.hpp"

namespace veltamore {
namespace {

// How long a dropped job waits for a worker that has been asked to stop:
// far longer than one read takes, short enough for a Ctrl-C.
constexpr std::chrono::milliseconds stopping_grace{500};

}  // namespace

// Zero workers becomes one, as a job with none would count as done before any work. The later
// members are sized from workers_, so it must be declared before them.
Job::Job(std::size_t workers, Descriptors descriptors)
    : workers_(workers == 0 ? 1 : workers),
      descriptors_(descriptors),
      tallies_(std::make_unique<Tally[]>(workers_)),
      worker_done_(workers_, false) {}

Job::~Job() = default;

bool Job::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate also catches news that came before the wait began, when its notification had no
  // one to wake.
  changed_.wait_for(lock, timeout, [this] { return workers_done_ == workers_ || news_; });
  news_ = false;
  return workers_done_ == workers_;
}

// Takes no lock, so fail and run_worker can call it while they hold the mutex.
void Job::stop() { stopping_.store(true, std::memory_order_relaxed); }

Progress Job::progress() const {
  Progress progress;
  for (std::size_t i = 0; i < workers_; ++i) {
    progress.files += tallies_[i].files.load(std::memory_order_relaxed);
    progress.bytes += tallies_[i].bytes.load(std::memory_order_relaxed);
  }
  progress.total_files = total_files();
  return progress;
}

std::vector<NotReadReport> Job::take_reports() {
  std::lock_guard lock(mutex_);
  return std::exchange(reports_, {});
}

std::optional<std::string> Job::fault() const {
  std::lock_guard lock(mutex_);
  return fault_;
}

std::optional<IoError> Job::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void Job::fail(IoError const& error) {
  std::lock_guard lock(mutex_);
  if (!failure_) {
    failure_ = error;
  }
  stop();
}

void Job::run_worker(std::size_t worker) {
  keep_signals_from_this_thread();
  if (descriptors_ == Descriptors::PerWorker) {
    own_descriptor_table();
  }
  StopCheck const check(
      [](void* job) { return static_cast<Job*>(job)->stopping_.load(std::memory_order_relaxed); },
      this);
  try {
    work(worker);
  } catch (Fault const& fault) {
    std::lock_guard lock(mutex_);
    if (!fault_) {
      fault_ = std::string(fault.message());
    }
    stop();
  } catch (...) {
    abort_fatal("an exception of foreign origin reached a worker thread");
  }
  // Reached after a Fault as well: without this count, wait_for would never give true.
  std::lock_guard lock(mutex_);
  worker_done_[worker] = true;
  ++workers_done_;
  changed_.notify_all();
}

// Counts workers without a thread as done. If the thread for worker 5 of 8 fails to start, 5, 6
// and 7 are marked, and the five running ones bring the count to 8.
void Job::never_started(std::size_t first) {
  std::lock_guard lock(mutex_);
  for (std::size_t worker = first; worker < workers_; ++worker) {
    worker_done_[worker] = true;
    ++workers_done_;
  }
  changed_.notify_all();
}

std::vector<bool> Job::wait_for_workers(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return workers_done_ == workers_; });
  return worker_done_;
}

void Job::report(std::string_view path, NotRead why, IoError const* error) {
  // Tested before the lock below is taken, because fail locks the same mutex.
  if (error != nullptr && error->is_resource_shortage()) {
    fail(*error);  // says nothing of the entry: the job cannot go on
    return;
  }
  std::optional<IoError> kept;
  if (error != nullptr) {
    kept = *error;
  }
  std::lock_guard lock(mutex_);
  reports_.push_back(NotReadReport{std::string(path), why, kept});
}

void Job::wake_caller() {
  std::lock_guard lock(mutex_);
  news_ = true;
  changed_.notify_all();
}

Running::Running(std::shared_ptr<Job> job, std::vector<std::thread> threads)
    : job_(std::move(job)), threads_(std::move(threads)) {}

std::expected<Running, IoError> Running::start(std::shared_ptr<Job> job) {
  std::vector<std::thread> threads;
  threads.reserve(job->workers());
  for (std::size_t worker = 0; worker < job->workers(); ++worker) {
    try {
      threads.emplace_back([job, worker] { job->run_worker(worker); });
    } catch (std::system_error const& error) {
      // Fewer threads share the same work; none at all is a failure.
      if (threads.empty()) {
        return std::unexpected(IoError::os_code(error.code().value()));
      }
      job->never_started(worker);
      break;
    } catch (Fault const&) {  // no memory for one more thread
      if (threads.empty()) {
        throw;
      }
      job->never_started(worker);
      break;
    }
  }
  return Running(std::move(job), std::move(threads));
}

Running::~Running() {
  if (!job_) {
    return;  // moved from
  }
  job_->stop();
  std::vector<bool> const done = job_->wait_for_workers(stopping_grace);
  // Goes by threads, not by workers: `done` also has entries for workers that never got a thread.
  for (std::size_t worker = 0; worker < threads_.size(); ++worker) {
    if (done[worker]) {
      threads_[worker].join();
    } else {
      // A std::thread destroyed while joinable ends the process, so a late worker must be
      // detached.
      threads_[worker].detach();  // its own reference keeps the job alive
    }
  }
}

}  // namespace veltamore
