// The command's jobs: file digests on a pool of worker threads, with
// progress, a report of every entry that was not read, and a stop on
// request.
//
// A job runs on worker threads of its own. The calling thread starts it,
// then waits for it in slices (wait_for), and between them takes the
// progress, the reports and whatever results are ready, and may ask it to
// stop; nothing here needs the calling thread for the work itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "veltamore/directory.hpp"
#include "veltamore/io_error.hpp"
#include "veltamore/sha256.hpp"
#include "veltamore/walk.hpp"

namespace veltamore {

// Files and bytes done so far, and how many files there are in all when
// that is known beforehand.
struct Progress {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> total_files;
};

// An entry that was not read: why, and the system's error where there is one.
struct NotReadReport {
  std::string path;
  NotRead why;
  std::optional<IoError> error;
};

// What one worker has done, bumped by that worker alone and read by the
// calling thread at any time; each on a cache line of its own.
struct alignas(64) Tally {
  std::atomic<std::uint64_t> files{0};
  std::atomic<std::uint64_t> bytes{0};
};

class Job {
 public:
  explicit Job(std::size_t workers);
  Job(Job const&) = delete;
  Job& operator=(Job const&) = delete;
  virtual ~Job();

  // --- for the calling thread

  // Waits until every worker is done, a worker has news for the calling
  // thread, or the time is up; true once every worker is done.
  [[nodiscard]] bool wait_for(std::chrono::milliseconds timeout);
  // Asks the workers to stop; each does at its next entry or read.
  void stop();
  [[nodiscard]] Progress progress() const;
  [[nodiscard]] std::vector<NotReadReport> take_reports();
  // The message of an internal fault that ended a worker, once all are done.
  [[nodiscard]] std::optional<std::string> fault() const;
  // The failure that ended the job's work (not a stop), once all are done.
  [[nodiscard]] std::optional<IoError> failure() const;
  [[nodiscard]] std::size_t workers() const { return workers_; }

  // --- for the threads that run it (see Running)

  // One worker's whole share, on its own thread, with the job's stop check
  // installed and signals kept away. A fault ends the worker and stops the
  // others: the job has failed.
  void run_worker(std::size_t worker);
  // The workers from `first` on have no thread: they count as done.
  void never_started(std::size_t first);
  // Waits at most `timeout` for every worker to be done; which are done.
  [[nodiscard]] std::vector<bool> wait_for_workers(std::chrono::milliseconds timeout);

 protected:
  // --- for the workers
  virtual void work(std::size_t worker) = 0;
  [[nodiscard]] virtual std::optional<std::uint64_t> total_files() const { return std::nullopt; }
  void report(std::string_view path, NotRead why, IoError const* error);
  // Ends the job with this failure (the first one counts) and stops it.
  void fail(IoError const& error);
  [[nodiscard]] Tally& tally(std::size_t worker) { return tallies_[worker]; }
  // Wakes the calling thread before its time is up.
  void wake_caller();

 private:
  std::size_t const workers_;
  std::unique_ptr<Tally[]> tallies_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> worker_done_;
  std::size_t workers_done_ = 0;
  bool news_ = false;
  std::vector<NotReadReport> reports_;
  std::optional<std::string> fault_;
  std::optional<IoError> failure_;
};

// The threads of a job, owned by the calling thread. Dropping it stops the
// job and waits for the workers; a worker held up in a system call that
// waits (the open of a pipe that has no writer, a read from one) is waited
// for only a while, then left to end on its own, keeping the job alive.
class Running {
 public:
  // At least one thread, or the error of the first that could not start.
  [[nodiscard]] static std::expected<Running, IoError> start(std::shared_ptr<Job> job);
  Running(Running&&) noexcept = default;
  Running& operator=(Running&&) = delete;
  ~Running();

 private:
  Running(std::shared_ptr<Job> job, std::vector<std::thread> threads);
  std::shared_ptr<Job> job_;
  std::vector<std::thread> threads_;
};

// --- the manifest, or the list, of a tree

struct TreeOptions {
  std::size_t workers = 1;
  bool follow_links = true;
  bool digests = true;  // false: only which regular files open
  std::vector<std::string> exclusions = {};
  std::vector<FileIdentity> left_out = {};  // files never listed, whatever their path
  std::optional<Shard> shard = std::nullopt;  // only its files, by their path below the top
};

// One file found: its path and, for a manifest, its digest.
struct FoundFile {
  std::string_view path;
  Digest digest;
};

// The files a tree job found, in the order of their path bytes, handed out
// one at a time; each path lasts as long as the job.
class FoundFiles {
 public:
  [[nodiscard]] FoundFile const* next();
  [[nodiscard]] std::size_t size() const { return size_; }

  // One worker's files, in order, from the next one on.
  struct Run {
    FoundFile const* next;
    FoundFile const* end;
  };

 private:
  friend class TreeJob;
  // The run with the first path, kept out of the heap of the others, which
  // it joins only when one of them has a path before its next: the runs of
  // a walk come in long stretches, and this way each file of a stretch
  // costs one comparison.
  std::optional<Run> first_;
  std::vector<Run> heap_;  // the other runs that have files left, by their next path
  std::size_t size_ = 0;
};

class TreeJob final : public Job {
 public:
  // A top that is missing fails here, on the calling thread; one that is
  // no directory or cannot be listed is the job's failure.
  [[nodiscard]] static std::expected<std::shared_ptr<TreeJob>, IoError> open(
      std::string_view top, TreeOptions options);
  ~TreeJob() override;

  // Once the job is done.
  [[nodiscard]] FoundFiles found() const;

  struct Worker;

 private:
  TreeJob(std::unique_ptr<SharedWalk> walk, TreeOptions options);
  void work(std::size_t worker) override;

  TreeOptions options_;
  std::unique_ptr<Exclusions> exclusions_;
  std::unique_ptr<SharedWalk> walk_;
  std::vector<std::unique_ptr<Worker>> results_;
};

// --- the digests of a list of files, in the list's order

// The path in a list that names the process's standard input. It is read
// through the standard input handle itself, from where its reader had got
// to, as sha256sum reads it; Windows has no such path to open.
inline constexpr std::string_view standard_input_path = "/dev/stdin";

struct ListedFile {
  Digest digest;
  std::optional<IoError> error;  // the file could not be read
};

class ListJob final : public Job {
 public:
  ListJob(std::vector<std::string> paths, std::size_t workers);

  // How many of the first files are done; grows while the job runs.
  [[nodiscard]] std::size_t ready();
  // One of the first ready() files.
  [[nodiscard]] ListedFile const& result(std::size_t index) const { return results_[index]; }
  [[nodiscard]] std::string_view path(std::size_t index) const { return paths_[index]; }
  [[nodiscard]] std::size_t size() const { return paths_.size(); }

 private:
  void work(std::size_t worker) override;
  [[nodiscard]] std::optional<std::uint64_t> total_files() const override { return paths_.size(); }

  std::vector<std::string> paths_;
  std::vector<ListedFile> results_;
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> completed_{0};
  std::size_t ready_ = 0;  // the calling thread's
};

}  // namespace veltamore
