#include <algorithm>
#include <cstring>

#include "veltamore/jobs.hpp"
#include "veltamore/file_digest.hpp"
#include "veltamore/pages.hpp"
#include "veltamore/paths.hpp"
#include "veltamore/writing.hpp"

namespace veltamore {
namespace {

// How many files a worker hands to one that waits at most: so many that
// handing them over costs nothing next to reading them, even one by one in
// a single large directory. A worker that holds files handed to it hands
// half of them on when another waits, so large files spread out too.
constexpr std::size_t entries_per_hand = 512;

// The paths a worker keeps, packed into large blocks straight from the
// system, which go back to it when the job goes.
class PathStore {
 public:
  std::string_view keep(std::string_view path) {
    if (blocks_.empty() || blocks_.back().size() - used_ < path.size()) {
      blocks_.emplace_back(std::max(block_size, path.size()));
      used_ = 0;
    }
    char* const place = reinterpret_cast<char*>(blocks_.back().data()) + used_;
    std::memcpy(place, path.data(), path.size());
    used_ += path.size();
    return {place, path.size()};
  }

 private:
  static constexpr std::size_t block_size = std::size_t{1} << 20;
  std::vector<PageBuffer> blocks_;
  std::size_t used_ = 0;  // of the last block
};

bool path_order(FoundFile const& a, FoundFile const& b) { return a.path < b.path; }

// Whether the file at `path`, already known to be the replaced entry's
// file, is that entry: the same name in the same folder.
bool is_entry(ReplacedEntry const& replaced, std::string_view path) {
  std::size_t leaf = path.size();
  while (leaf > 0 && !is_path_separator(path[leaf - 1])) {
    --leaf;
  }
  if (path.substr(leaf) != replaced.name) {
    return false;
  }
  std::expected<PathMetadata, IoError> folder =
      query_metadata(leaf == 0 ? std::string_view(".") : path.substr(0, leaf));
  return folder && folder->identity == replaced.folder;
}

}  // namespace

// One worker's visitor: its digest state, and the files it found.
struct TreeJob::Worker final : WalkVisitor {
  Worker(TreeJob& tree_job, Tally& worker_tally) : job(tree_job), tally(worker_tally) {}

  std::expected<void, IoError> file(std::string_view path, std::size_t, FileHandle file,
                                    FileIdentity identity) override {
    std::vector<FileIdentity> const& left_out = job.options_.left_out;
    if (!left_out.empty() && identity == FileIdentity{}) {
      // Windows's walk does not ask an opened file for its identity, which
      // would cost a query a file: asked here only when a file is to be
      // left out (the -o file inside the tree).
      identity = identity_of(file).value_or(identity);
    }
    if (std::find(left_out.begin(), left_out.end(), identity) != left_out.end()) {
      return {};
    }
    std::optional<ReplacedEntry> const& replaced = job.options_.replaced;
    if (replaced && replaced->file == identity && is_entry(*replaced, path)) {
      return {};
    }
    Digest digest{};
    if (job.options_.digests) {
      std::expected<Digest, IoError> digested = digest_file(std::move(file), sha256, &tally.bytes);
      if (!digested) {
        if (digested.error().is_stop()) {
          return std::unexpected(digested.error());
        }
        job.report(path, NotRead::Unreadable, &digested.error());
        return {};
      }
      digest = *digested;
    }
    found.push_back(FoundFile{paths.keep(path), digest});
    tally.files.fetch_add(1, std::memory_order_relaxed);
    return {};
  }

  std::expected<void, IoError> not_read(std::string_view path, NotRead why,
                                        IoError const* error) override {
    job.report(path, why, error);
    return {};
  }

  TreeJob& job;
  Tally& tally;
  Sha256 sha256;
  PathStore paths;
  std::vector<FoundFile> found;
};

TreeJob::TreeJob(std::unique_ptr<SharedWalk> walk, TreeOptions options)
    : Job(options.workers), options_(std::move(options)), walk_(std::move(walk)) {
  for (std::size_t worker = 0; worker < workers(); ++worker) {
    results_.push_back(std::make_unique<Worker>(*this, tally(worker)));
  }
}

TreeJob::~TreeJob() = default;

std::expected<std::shared_ptr<TreeJob>, IoError> TreeJob::open(std::string_view top,
                                                                 TreeOptions options) {
  std::expected<PathMetadata, IoError> metadata = query_metadata(top);
  if (!metadata) {
    return std::unexpected(metadata.error());
  }
  auto exclusions = std::make_unique<Exclusions>(options.exclusions, options.named_top);
  WalkRules const rules{.text_paths_only = false,
                        .follow_links = options.follow_links,
                        .exclusions = exclusions->empty() ? nullptr : exclusions.get(),
                        .shard = options.shard};
  std::shared_ptr<TreeJob> job(
      new TreeJob(SharedWalk::open(top, *metadata, rules, entries_per_hand), std::move(options)));
  job->exclusions_ = std::move(exclusions);
  return job;
}

void TreeJob::work(std::size_t worker) {
  Worker& mine = *results_[worker];
  // Only a stop, which whoever stopped the job knows of, or a top that
  // cannot be listed ends a share early.
  if (std::expected<void, IoError> walked = walk_->take_part(mine);
      !walked && !walked.error().is_stop()) {
    fail(walked.error());
  }
  std::sort(mine.found.begin(), mine.found.end(), path_order);
}

namespace {

// The order of a heap whose top is the run with the first path.
bool later_run(FoundFiles::Run const& a, FoundFiles::Run const& b) {
  return path_order(*b.next, *a.next);
}

}  // namespace

FoundFiles TreeJob::found() const {
  FoundFiles files;
  for (std::unique_ptr<Worker> const& worker : results_) {
    std::vector<FoundFile> const& found = worker->found;
    files.size_ += found.size();
    if (!found.empty()) {
      files.heap_.push_back({found.data(), found.data() + found.size()});
    }
  }
  std::make_heap(files.heap_.begin(), files.heap_.end(), later_run);
  return files;
}

FoundFile const* FoundFiles::next() {
  if (!first_) {
    if (heap_.empty()) {
      return nullptr;
    }
    std::pop_heap(heap_.begin(), heap_.end(), later_run);
    first_ = heap_.back();
    heap_.pop_back();
  }
  FoundFile const* const file = first_->next++;
  if (first_->next == first_->end) {
    first_.reset();
  } else if (!heap_.empty() && path_order(*heap_.front().next, *first_->next)) {
    std::pop_heap(heap_.begin(), heap_.end(), later_run);
    std::swap(heap_.back(), *first_);
    std::push_heap(heap_.begin(), heap_.end(), later_run);
  }
  return file;
}

}  // namespace veltamore
