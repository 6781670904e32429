// The walk shared by threads, and the command's jobs on worker threads,
// against a scratch tree.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "scratch_directory.hpp"
#include "veltamore/file_digest.hpp"
#include "veltamore/jobs.hpp"
#include "veltamore/text.hpp"
#include "veltamore/walk.hpp"

namespace veltamore {
namespace {

using namespace std::chrono_literals;

std::size_t open_descriptor_count() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string repeated;
  for (std::size_t i = 0; i < times; ++i) repeated += piece;
  return repeated;
}

class ScratchTree : public ScratchDirectory {
 protected:
  static constexpr std::size_t chain_depth = 50;

  // Deep and wide folders, a large flat one, a chain deeper than the
  // listings a thread keeps open, links to files and folders, links back
  // up the road, a broken link, a pipe and names that are not UTF-8.
  void make_varied_tree() const {
    for (std::size_t depth = 1; depth <= chain_depth; ++depth) {
      write_file("tree/chain" + repeat("/c", depth) + "/f", concat(depth));
    }
    for (int a = 0; a < 4; ++a) {
      for (int b = 0; b < 5; ++b) {
        for (int f = 0; f < 7; ++f) {
          write_file(concat("tree/d", a, "/e", b, "/f", f),
                     std::string(static_cast<std::size_t>(a * 100 + b * 10 + f), 'x'));
        }
      }
    }
    for (int f = 0; f < 400; ++f) {
      write_file(concat("tree/flat/g", f), concat(f));
    }
    write_file("tree/\xff/inside", "not text");
    make_link("tree/d0/to-d1", "../d1");
    make_link("tree/d1/e0/up", "../..");
    make_link("tree/to-flat-file", "flat/g7");
    make_link("tree/broken", "nowhere");
    ASSERT_EQ(::mkfifo(path("tree/pipe").c_str(), 0600), 0);
  }
};

// What a walk met: each file with its digest, and each entry not read
// with why; one visitor per thread, all writing here under a lock.
struct Met {
  std::mutex mutex;
  std::map<std::string, Digest> files;
  std::map<std::string, NotRead> left;
};

class MetVisitor final : public WalkVisitor {
 public:
  explicit MetVisitor(Met& met) : met_(met) {}

  std::expected<void, IoError> file(std::string_view path, std::size_t, FileHandle file,
                                    FileIdentity) override {
    std::expected<Digest, IoError> digest = digest_file(std::move(file), sha256_);
    EXPECT_TRUE(digest.has_value()) << path;
    std::lock_guard lock(met_.mutex);
    EXPECT_TRUE(met_.files.emplace(path, digest.value_or(Digest{})).second) << "twice: " << path;
    return {};
  }
  std::expected<void, IoError> not_read(std::string_view path, NotRead why,
                                        IoError const*) override {
    std::lock_guard lock(met_.mutex);
    EXPECT_TRUE(met_.left.emplace(path, why).second) << "twice: " << path;
    return {};
  }

 private:
  Met& met_;
  Sha256 sha256_;
};

TEST_F(ScratchTree, SharedWalkMeetsWhatTheWalkOnOneThreadMeets) {
  make_varied_tree();
  std::string const top = path("tree");
  std::expected<PathMetadata, IoError> metadata = query_metadata(top);
  ASSERT_TRUE(metadata.has_value());
  WalkRules const rules{.text_paths_only = false};
  Met alone;
  MetVisitor visitor(alone);
  ASSERT_TRUE(walk_tree(top, *metadata, visitor, rules).has_value());
  // d0/to-d1 is d1
  EXPECT_EQ(alone.files.size(), 4u * 5u * 7u + 400u + 1u + 5u * 7u + 1u + chain_depth);
  EXPECT_EQ(alone.left.at(top + "/pipe"), NotRead::Special);
  EXPECT_EQ(alone.left.at(top + "/broken"), NotRead::Gone);
  EXPECT_EQ(alone.left.at(top + "/d1/e0/up"), NotRead::Cycle);

  for (std::size_t threads : {1u, 2u, 3u, 8u}) {
    for (int round = 0; round < 5; ++round) {
      std::unique_ptr<SharedWalk> walk = SharedWalk::open(top, *metadata, rules, 4);
      Met shared;
      std::vector<std::thread> workers;
      for (std::size_t i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
          MetVisitor mine(shared);
          EXPECT_TRUE(walk->take_part(mine).has_value());
        });
      }
      for (std::thread& worker : workers) worker.join();
      EXPECT_EQ(shared.files, alone.files) << threads << " threads";
      EXPECT_EQ(shared.left, alone.left) << threads << " threads";
    }
  }
}

// A road deeper than the listings a thread keeps open: the ones in between
// are closed and opened again on the way back, through the ".." of the
// level below or, below a link, from the top down. Every level holds files
// listed after its folder, which the walk meets only once it is back.
TEST_F(ScratchTree, DeepRoadsComeBackToEveryLevelWithFewListingsOpen) {
  // tree/d/d/... and elsewhere/e/e/..., 80 deep, with a link at depth 40
  // of the first to depth 40 of the other.
  std::string const jump = "tree" + repeat("/d", 40) + "/jump";
  make_directory("elsewhere");
  std::set<std::string> expected;
  for (std::size_t depth = 1; depth <= 80; ++depth) {
    for (int f = 0; f < 3; ++f) {
      std::string const name = concat("/f", f);
      expected.insert(write_file("tree" + repeat("/d", depth) + name, "x"));
      write_file("elsewhere" + repeat("/e", depth) + name, "x");
      if (depth >= 40) {
        expected.insert(path(jump + repeat("/e", depth - 40) + name));
      }
    }
  }
  make_link(jump, path("elsewhere" + repeat("/e", 40)));

  struct Counting final : WalkVisitor {
    std::set<std::string> files;
    std::size_t most_open = 0;
    std::expected<void, IoError> file(std::string_view path, std::size_t, FileHandle,
                                      FileIdentity) override {
      files.emplace(path);
      most_open = std::max(most_open, open_descriptor_count());
      return {};
    }
    std::expected<void, IoError> not_read(std::string_view path, NotRead why,
                                          IoError const* error) override {
      ADD_FAILURE() << path << ": not read (" << static_cast<int>(why) << ") "
                    << (error ? error->message() : "");
      return {};
    }
  } counting;
  std::size_t const before = open_descriptor_count();
  std::expected<PathMetadata, IoError> metadata = query_metadata(path("tree"));
  ASSERT_TRUE(metadata.has_value());
  ASSERT_TRUE(walk_tree(path("tree"), *metadata, counting, {.text_paths_only = false}).has_value());
  EXPECT_EQ(counting.files, expected);
  EXPECT_LE(counting.most_open, before + 40) << "listings open for a road of 120 levels";
}

// A visitor that, at the file `trigger`, removes `doomed` (with all below
// it) and keeps what the walk says of every entry not read.
struct Remover final : WalkVisitor {
  std::string trigger;
  std::string doomed;
  std::vector<std::pair<std::string, std::optional<IoError>>> gone;
  std::vector<std::string> otherwise;  // entries not read for another reason

  std::expected<void, IoError> file(std::string_view path, std::size_t, FileHandle,
                                    FileIdentity) override {
    if (path == trigger) {
      std::filesystem::remove_all(doomed);
    }
    return {};
  }
  std::expected<void, IoError> not_read(std::string_view path, NotRead why,
                                        IoError const* error) override {
    if (why == NotRead::Gone) {
      gone.emplace_back(path, error ? std::optional(*error) : std::nullopt);
    } else {
      otherwise.emplace_back(path);
    }
    return {};
  }
};

// An entry that vanished is gone, with the system's word for its absence,
// as the walk that lists it first finds it: never a file that cannot be
// read, nor a directory that "changed".
TEST_F(ScratchTree, AnEntryRemovedDuringTheWalkIsGone) {
  // Files listed before the first of them is visited.
  for (int f = 0; f < 10; ++f) {
    write_file(concat("flat/f", f), "x");
  }
  // A chain deeper than the listings kept open, removed from depth 4 on
  // while its deepest file is visited: on the way back, the files still
  // to visit in the levels above, open or read ahead and closed, are gone.
  std::string const deepest = write_file("chain" + repeat("/c", 40) + "/f", "x");
  for (std::size_t depth = 1; depth < 40; ++depth) {
    for (int f = 0; f < 6; ++f) {  // some listed after the folder below, so left to visit
      write_file(concat("chain", repeat("/c", depth), "/g", f), "x");
    }
  }
  for (auto const& [top, trigger, doomed] :
       {std::tuple{path("flat"), std::string(), std::string()},
        std::tuple{path("chain"), deepest, path("chain" + repeat("/c", 4))}}) {
    Remover remover;
    remover.trigger = trigger;
    remover.doomed = doomed;
    if (trigger.empty()) {  // the first file visited removes the others
      struct First final : WalkVisitor {
        Remover& remover;
        explicit First(Remover& r) : remover(r) {}
        std::expected<void, IoError> file(std::string_view path, std::size_t, FileHandle,
                                          FileIdentity) override {
          for (int f = 0; f < 10; ++f) {
            std::string const other = concat(path.substr(0, path.rfind('/')), "/f", f);
            if (other != path) std::filesystem::remove(other);
          }
          return {};
        }
        std::expected<void, IoError> not_read(std::string_view path, NotRead why,
                                              IoError const* error) override {
          return remover.not_read(path, why, error);
        }
      } first(remover);
      std::expected<PathMetadata, IoError> metadata = query_metadata(top);
      ASSERT_TRUE(metadata.has_value());
      ASSERT_TRUE(walk_tree(top, *metadata, first, {.text_paths_only = false}).has_value());
      EXPECT_EQ(remover.gone.size(), 9u);
    } else {
      std::expected<PathMetadata, IoError> metadata = query_metadata(top);
      ASSERT_TRUE(metadata.has_value());
      ASSERT_TRUE(walk_tree(top, *metadata, remover, {.text_paths_only = false}).has_value());
      EXPECT_FALSE(remover.gone.empty());
    }
    EXPECT_EQ(remover.otherwise, std::vector<std::string>{});
    for (auto const& [where, error] : remover.gone) {
      ASSERT_TRUE(error.has_value()) << where;
      EXPECT_EQ(error->kind(), ErrorKind::EntityNotFound) << where << ": " << error->message();
    }
  }
}

TEST_F(ScratchTree, SharedWalkOfATopThatCannotBeListedFailsEveryShare) {
  write_file("file", "x");
  std::expected<PathMetadata, IoError> metadata = query_metadata(path("file"));
  ASSERT_TRUE(metadata.has_value());
  std::unique_ptr<SharedWalk> walk = SharedWalk::open(path("file"), *metadata, {false}, 4);
  Met met;
  std::vector<std::thread> workers;
  for (int i = 0; i < 3; ++i) {
    workers.emplace_back([&] {
      MetVisitor mine(met);
      std::expected<void, IoError> walked = walk->take_part(mine);
      ASSERT_FALSE(walked.has_value());
      EXPECT_EQ(walked.error().os_code(), ENOTDIR);
    });
  }
  for (std::thread& worker : workers) worker.join();
}

// Runs a job to its end, as the calling thread does.
void finish(std::shared_ptr<Job> job) {
  std::expected<Running, IoError> running = Running::start(job);
  ASSERT_TRUE(running.has_value());
  while (!job->wait_for(100ms)) {
  }
}

TEST_F(ScratchTree, TreeJobFindsEveryFileInTheOrderOfItsPath) {
  make_varied_tree();
  std::size_t const descriptors = open_descriptor_count();
  for (std::size_t workers : {1u, 5u}) {
    std::expected<std::shared_ptr<TreeJob>, IoError> job =
        TreeJob::open(path("tree"), TreeOptions{.workers = workers});
    ASSERT_TRUE(job.has_value());
    finish(*job);
    EXPECT_FALSE((*job)->failure().has_value());
    FoundFiles files = (*job)->found();
    std::vector<std::string> paths;
    while (FoundFile const* file = files.next()) {
      paths.emplace_back(file->path);
      std::expected<HexDigest, IoError> digest = calculate_hash(file->path);
      ASSERT_TRUE(digest.has_value()) << file->path;
      EXPECT_EQ(to_hex(file->digest).text(), digest->text()) << file->path;
    }
    EXPECT_EQ(paths.size(), files.size());
    EXPECT_EQ(paths.size(), 4u * 5u * 7u + 400u + 1u + 5u * 7u + 1u + chain_depth);
    EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
    EXPECT_TRUE(std::binary_search(paths.begin(), paths.end(), path("tree/\xff/inside")));

    std::map<std::string, NotRead> reports;
    for (NotReadReport const& report : (*job)->take_reports()) {
      reports.emplace(report.path, report.why);
    }
    EXPECT_EQ(reports, (std::map<std::string, NotRead>{
                           {path("tree/broken"), NotRead::Gone},
                           {path("tree/d0/to-d1/e0/up"), NotRead::Cycle},
                           {path("tree/d1/e0/up"), NotRead::Cycle},
                           {path("tree/pipe"), NotRead::Special},
                       }));
    Progress const progress = (*job)->progress();
    EXPECT_EQ(progress.files, paths.size());
    EXPECT_FALSE(progress.total_files.has_value());
  }
  // The workers' own descriptors went with them.
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

TEST_F(ScratchTree, TreeJobLeavesOutWhatItIsToldToAndListsWithoutDigests) {
  write_file("tree/keep", "k");
  write_file("tree/out", "o");
  write_file("tree/a.tmp", "t");
  write_file("tree/skip/inside", "s");
  struct stat status;
  ASSERT_EQ(::stat(path("tree/out").c_str(), &status), 0);
  std::expected<std::shared_ptr<TreeJob>, IoError> job = TreeJob::open(
      path("tree"), TreeOptions{.workers = 3,
                                .digests = false,
                                .exclusions = {"*.tmp", "skip"},
                                .left_out = {FileIdentity{status.st_dev, status.st_ino}}});
  ASSERT_TRUE(job.has_value());
  finish(*job);
  FoundFiles files = (*job)->found();
  FoundFile const* file = files.next();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->path, path("tree/keep"));
  EXPECT_EQ(files.next(), nullptr);
  std::vector<NotReadReport> reports = (*job)->take_reports();
  ASSERT_EQ(reports.size(), 2u);  // the file left out is not even reported
  for (NotReadReport const& report : reports) {
    EXPECT_EQ(report.why, NotRead::Excluded) << report.path;
  }
}

TEST_F(ScratchTree, TreeJobOfATopThatIsNoDirectoryFails) {
  write_file("file", "x");
  std::expected<std::shared_ptr<TreeJob>, IoError> missing = TreeJob::open(path("missing"), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_code(), ENOENT);
  std::expected<std::shared_ptr<TreeJob>, IoError> file = TreeJob::open(path("file"), {});
  ASSERT_TRUE(file.has_value());
  finish(*file);
  ASSERT_TRUE((*file)->failure().has_value());
  EXPECT_EQ((*file)->failure()->os_code(), ENOTDIR);
}

TEST_F(ScratchTree, ListJobGivesResultsInTheOrderOfTheList) {
  std::vector<std::string> paths;
  std::uint64_t bytes = 0;
  for (int i = 0; i < 300; ++i) {
    // (GCC 12 warns of an overlap in "f" + std::to_string(i) at -O3.)
    std::string const name = concat("f", i);
    if (i % 7 != 3) {
      write_file(name, std::string(static_cast<std::size_t>(i) * 997, 'y'));
      bytes += static_cast<std::uint64_t>(i) * 997;
    }
    paths.push_back(path(name));
  }
  auto job = std::make_shared<ListJob>(paths, 6);
  std::expected<Running, IoError> running = Running::start(job);
  ASSERT_TRUE(running.has_value());
  std::size_t seen = 0;
  bool done = false;
  while (!done) {
    done = job->wait_for(100ms);
    std::size_t const ready = job->ready();
    EXPECT_GE(ready, seen);
    seen = ready;
  }
  ASSERT_EQ(job->ready(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    ListedFile const& result = job->result(i);
    if (i % 7 == 3) {
      ASSERT_TRUE(result.error.has_value()) << i;
      EXPECT_EQ(result.error->os_code(), ENOENT);
    } else {
      ASSERT_FALSE(result.error.has_value()) << i;
      EXPECT_EQ(to_hex(result.digest).text(), calculate_hash(paths[i])->text()) << i;
    }
  }
  Progress const progress = job->progress();
  EXPECT_EQ(progress.files, paths.size());
  EXPECT_EQ(progress.bytes, bytes);
  EXPECT_EQ(progress.total_files, paths.size());
}

// A stop reaches the workers at their next read, even in the middle of a
// file that would take minutes.
TEST_F(ScratchTree, JobsStopAtTheirNextRead) {
  int const descriptor = ::open(path("sparse").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(descriptor, 0);
  ASSERT_EQ(::ftruncate(descriptor, off_t{1} << 40), 0);
  ::close(descriptor);
  auto list = std::make_shared<ListJob>(std::vector<std::string>(4, path("sparse")), 2);
  std::expected<std::shared_ptr<TreeJob>, IoError> tree = TreeJob::open(root_, {.workers = 2});
  ASSERT_TRUE(tree.has_value());
  for (std::shared_ptr<Job> job : {std::shared_ptr<Job>(list), std::shared_ptr<Job>(*tree)}) {
    std::expected<Running, IoError> running = Running::start(job);
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(job->wait_for(200ms));
    EXPECT_GT(job->progress().bytes, 0u);
    auto const asked = std::chrono::steady_clock::now();
    job->stop();
    while (!job->wait_for(10ms)) {
    }
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 200ms);
  }
  EXPECT_EQ(list->ready(), 0u);  // nothing half read counts as done
}

}  // namespace
}  // namespace veltamore
