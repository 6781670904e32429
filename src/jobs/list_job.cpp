#include <algorithm>

#include "veltamore/jobs.hpp"
#include "veltamore/file_digest.hpp"
#include "veltamore/standard_streams.hpp"
#include "veltamore/stop.hpp"

namespace veltamore {
namespace {

// The calling thread is woken this often as files are done, so that
// results reach it in steady portions even between its own wake-ups.
constexpr std::size_t files_per_wake = 256;

}  // namespace

// No more workers than files: each takes at least one.
ListJob::ListJob(std::vector<std::string> paths, std::size_t workers)
    : Job(std::min(workers, std::max<std::size_t>(paths.size(), 1))),
      paths_(std::move(paths)),
      results_(paths_.size()),
      done_(std::make_unique<std::atomic<bool>[]>(paths_.size())) {}

std::size_t ListJob::ready() {
  while (ready_ < paths_.size() && done_[ready_].load(std::memory_order_acquire)) {
    ++ready_;
  }
  return ready_;
}

// Files are taken one at a time, in the list's order, so that the results
// come back nearly in order and a few large files never wait behind one
// worker.
void ListJob::work(std::size_t worker) {
  Tally& mine = tally(worker);
  Sha256 sha256;
  while (!stop_requested()) {
    std::size_t const index = next_.fetch_add(1, std::memory_order_relaxed);
    if (index >= paths_.size()) {
      break;
    }
    ListedFile& result = results_[index];
    std::expected<FileHandle, IoError> file =
        paths_[index] == standard_input_path ? duplicate_standard_stream(StandardStream::Input)
                                             : open_for_reading(paths_[index]);
    if (!file) {
      result.error = file.error();
    } else if (std::expected<Digest, IoError> digest =
                   digest_file(std::move(*file), sha256, &mine.bytes);
               digest) {
      result.digest = *digest;
    } else if (digest.error().is_stop()) {
      break;
    } else {
      result.error = digest.error();
    }
    mine.files.fetch_add(1, std::memory_order_relaxed);
    done_[index].store(true, std::memory_order_release);
    std::size_t const completed = completed_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (completed % files_per_wake == 0 || completed == paths_.size()) {
      wake_caller();
    }
  }
}

}  // namespace veltamore
