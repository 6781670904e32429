#include "veltamore/walk.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "veltamore/stop.hpp"
#include "veltamore/utf8.hpp"

namespace veltamore {
namespace {

constexpr std::chrono::microseconds spin_time{50};

// How many listings of its road a thread keeps open at most. Deeper
// directories close the shallowest open one but the first, keeping the
// rest of its entries, and it is opened again on the way back up (through
// the ".." of the level below it, or from the first). So a tree of any
// depth needs no more descriptors than this, and most trees never come
// near it: a process with the common limit of 1,024 descriptors keeps
// almost all of them for other things, even with 16 threads (which each
// have a table of their own). Each level past it costs two system calls
// on the way back up.
constexpr std::size_t open_levels_at_most = 32;

// The road from the top down to a directory: its identity, then its
// ancestors', shared by everything below it and by work handed out from it.
struct RoadStep {
  FileIdentity identity;
  std::shared_ptr<RoadStep const> up;
};

// What the entries of one directory need from it: the listing against
// which they are resolved, the road to it, and whether its path is text.
struct Parent {
  DirectoryListing const& listing;
  std::shared_ptr<RoadStep const> const& road;
  bool path_has_text;  // every path below must be valid UTF-8 as a whole
};

// Entries read from a listing and kept for later, by name.
class EntryList {
 public:
  void add(DirectoryEntry entry) {
    entries_.push_back(Entry{names_.size(), entry.name.size(), entry.kind});
    names_.append(entry.name);
    names_.push_back('\0');  // which the entry operations need
  }
  [[nodiscard]] DirectoryEntry entry(std::size_t index) const {
    Entry const& e = entries_[index];
    return {std::string_view(names_).substr(e.offset, e.size), e.kind};
  }
  [[nodiscard]] std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::size_t offset;  // in names_
    std::size_t size;
    EntryKind kind;
  };
  std::string names_;
  std::vector<Entry> entries_;
};

// Entries of one directory that a thread hands to another: named by the
// directory's path, so that they hold no descriptor. The receiver opens the
// directory again and reads none of them unless it is the one listed (the
// first step of the road).
struct HandedEntries {
  std::string directory;
  std::shared_ptr<RoadStep const> road;
  bool path_has_text = false;
  EntryList entries;
};

// The error of a directory that is not where the walk found it: gone, or
// replaced by another directory or by a link.
IoError changed_during_the_walk() {
  return IoError::static_message(ErrorKind::OtherError, "The directory changed during the walk");
}

// What the paths of the entries below a directory begin with: its own
// path and the separator that the joins put after it.
std::string below_prefix(std::string_view directory) {
  std::string probe(directory);
  append_path_component(probe, "x");
  probe.pop_back();
  return probe;
}

// Whether an open failed because something on the path is missing or is
// not (or no longer) what it was: a directory or, links not followed, no
// link.
bool is_absence(IoError const& error) {
  ErrorKind const kind = error.kind();
  return kind == ErrorKind::EntityNotFound || kind == ErrorKind::NotADirectory ||
         kind == ErrorKind::IndirectionLoop;
}

}  // namespace

// The top, until a thread takes it; the entries handed out and not yet
// taken, last in first out so that what is deep goes first; and who is
// busy and who waits. A walk on one thread only takes no locks: it never
// waits and never hands anything out.
struct SharedWalk::State {
  State(std::string_view top_path, PathMetadata const& top_metadata, WalkRules walk_rules,
        std::size_t entries_at_a_time, bool threads)
      : top(top_path),
        top_identity(top_metadata.identity),
        rules(walk_rules),
        batch(entries_at_a_time == 0 ? 1 : entries_at_a_time),
        shared(threads),
        relative_offset(below_prefix(top).size()) {}

  enum class Taken : std::uint8_t { Top, Entries, Nothing };

  std::unique_lock<std::mutex> lock() {
    return shared ? std::unique_lock(mutex) : std::unique_lock<std::mutex>();
  }

  // The top, or entries (into `entries`), waiting for them while other
  // threads are busy; Nothing when the walk is over, done or failed.
  Taken take(HandedEntries& entries) {
    std::unique_lock held = lock();
    for (;;) {
      if (failure) {
        return Taken::Nothing;
      }
      if (!top_taken) {
        top_taken = true;
        ++busy;
        return Taken::Top;
      }
      if (!handed.empty()) {
        entries = std::move(handed.back());
        handed.pop_back();
        waiting_entries.store(handed.size(), std::memory_order_relaxed);
        ++busy;
        return Taken::Entries;
      }
      if (busy == 0) {
        return Taken::Nothing;
      }
      waiting.fetch_add(1, std::memory_order_relaxed);
      held.unlock();
      bool const something = spin_for_news();
      held.lock();
      if (!something && handed.empty() && busy != 0 && !failure) {
        ++sleeping;
        more.wait(held);
        --sleeping;
      }
      waiting.fetch_sub(1, std::memory_order_relaxed);
    }
  }

  // A thread that waits first spins a little, watching for entries, the end
  // or a failure: entries are handed out about as often as a few files take
  // to read, and waking a thread that sleeps costs the one that hands out
  // more than that.
  bool spin_for_news() const {
    auto const until = std::chrono::steady_clock::now() + spin_time;
    do {
      if (waiting_entries.load(std::memory_order_relaxed) > 0 ||
          failed.load(std::memory_order_relaxed) || over.load(std::memory_order_relaxed)) {
        return true;
      }
      std::this_thread::yield();
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // More threads wait than there are entries waiting for them.
  [[nodiscard]] bool hungry() const {
    return shared &&
           waiting.load(std::memory_order_relaxed) > waiting_entries.load(std::memory_order_relaxed);
  }

  void hand_out(HandedEntries entries) {
    std::unique_lock held = lock();
    handed.push_back(std::move(entries));
    waiting_entries.store(handed.size(), std::memory_order_relaxed);
    if (sleeping > 0) {
      more.notify_one();
    }
  }

  // A thread has walked all that it took.
  void done(std::expected<void, IoError> outcome) {
    std::unique_lock held = lock();
    --busy;
    if (!outcome && !failure) {
      failure = outcome.error();
      failed.store(true, std::memory_order_relaxed);
    }
    if (busy == 0 && handed.empty()) {
      over.store(true, std::memory_order_relaxed);
    }
    if (failure || (busy == 0 && handed.empty())) {
      more.notify_all();
    }
  }

  std::expected<void, IoError> outcome() {
    std::unique_lock held = lock();
    if (failure) {
      return std::unexpected(*failure);
    }
    return {};
  }

  std::string const top;
  FileIdentity const top_identity;
  WalkRules const rules;
  std::size_t const batch;
  bool const shared;
  std::size_t const relative_offset;  // where the path of an entry below the top begins

  std::mutex mutex;
  std::condition_variable more;
  bool top_taken = false;
  std::vector<HandedEntries> handed;
  std::size_t busy = 0;
  std::size_t sleeping = 0;
  std::atomic<bool> over{false};  // nothing is left, nobody is busy
  std::atomic<std::size_t> waiting{0};
  std::atomic<std::size_t> waiting_entries{0};
  std::optional<IoError> failure;
  std::atomic<bool> failed{false};  // failure is set, for a look without the lock
};

namespace {

// One thread's share of a walk. It walks depth first along its own road of
// open listings, entries it was handed first and then what lies below them.
// An entry that turns into something else between the listing and the open
// is taken for what the open finds.
class Part {
 public:
  Part(SharedWalk::State& walk, WalkVisitor& visitor) : walk_(walk), visitor_(visitor) {
    if (walk.rules.shard) {
      shard_.emplace(*walk.rules.shard);
    }
  }

  std::expected<void, IoError> run() {
    for (;;) {
      SharedWalk::State::Taken const taken = walk_.take(handed_);
      if (taken == SharedWalk::State::Taken::Nothing) {
        return walk_.outcome();
      }
      // A fault that unwinds through the walk still ends this thread's
      // part, as a stop, so that the others are not left waiting for it.
      struct Done {
        SharedWalk::State& walk;
        std::expected<void, IoError> outcome = std::unexpected(IoError::stopped());
        ~Done() { walk.done(std::move(outcome)); }
      } done{walk_};
      done.outcome = taken == SharedWalk::State::Taken::Top ? walk_top() : walk_handed();
    }
  }

 private:
  // The entries of a level that was closed, read ahead, and how the
  // listing ended.
  struct ReadAhead {
    EntryList entries;
    std::size_t next = 0;
    std::optional<IoError> failure;
  };

  // One directory on this thread's road.
  struct Level {
    std::optional<DirectoryListing> listing;  // none while closed
    std::optional<ReadAhead> read_ahead;      // once it has been closed
    std::shared_ptr<RoadStep const> road;     // this directory's, then its ancestors'
    std::size_t path_length;                  // of this directory's path, in path_
    bool path_has_text;
    bool through_link;  // not listed as a directory: its ".." may be another
  };

  std::expected<void, IoError> walk_top() {
    std::expected<OpenedDirectory, IoError> top = open_directory(walk_.top);
    if (!top) {
      return std::unexpected(top.error());
    }
    if (top->identity != walk_.top_identity) {
      return std::unexpected(changed_during_the_walk());
    }
    path_.assign(walk_.top);
    road_.push_back(Level{std::move(top->listing), std::nullopt,
                          std::make_shared<RoadStep const>(RoadStep{walk_.top_identity, nullptr}),
                          path_.size(), is_valid_utf8(path_), false});
    return walk_road();
  }

  // Each entry handed over, and all below it, before the next one.
  std::expected<void, IoError> walk_handed() {
    if (!base_ || base_path_ != handed_.directory) {
      path_.assign(handed_.directory);
      std::expected<OpenedDirectory, IoError> opened = open_handed_directory();
      base_.reset();
      if (!opened || opened->identity != handed_.road->identity) {
        return not_opened_again(opened ? nullptr : &opened.error());
      }
      base_.emplace(std::move(opened->listing));
      base_path_ = handed_.directory;
    }
    Parent const parent{*base_, handed_.road, handed_.path_has_text};
    std::size_t end = handed_.entries.size();
    for (std::size_t i = 0; i < end; ++i) {
      if (std::expected<void, IoError> going = keep_going(); !going) {
        return going;
      }
      if (end - i >= 2 && walk_.hungry()) {
        end = hand_on_half(i, end);
      }
      DirectoryEntry const entry = handed_.entries.entry(i);
      path_.assign(handed_.directory);
      append_path_component(path_, entry.name);
      if (std::expected<void, IoError> visited = visit(parent, entry); !visited) {
        return visited;
      }
      if (std::expected<void, IoError> walked = walk_road(); !walked) {
        return walked;
      }
    }
    return {};
  }

  // The directory of the entries handed over, opened again along the names
  // of its path (none through a link, when links are not followed): from
  // the last one when it lies below that, as it does while a deep road goes
  // from thread to thread, or else from this thread's own opening of the
  // top.
  std::expected<OpenedDirectory, IoError> open_handed_directory() {
    std::string_view const path = handed_.directory;
    if (base_) {
      std::string const prefix = below_prefix(base_path_);
      if (path.size() > prefix.size() && path.starts_with(prefix)) {
        return open_directory_below(*base_, path.substr(prefix.size()), path, links());
      }
    }
    if (!top_) {
      std::expected<OpenedDirectory, IoError> top = open_directory(walk_.top);
      if (!top) {
        return std::unexpected(top.error());
      }
      if (top->identity != walk_.top_identity) {
        return std::unexpected(changed_during_the_walk());
      }
      top_.emplace(std::move(top->listing));
    }
    return open_directory_below(*top_, relative_to_top(path), path, links());
  }

  [[nodiscard]] std::string_view relative_to_top(std::string_view path) const {
    return path.substr(std::min(walk_.relative_offset, path.size()));
  }

  // Entries handed over can be many large files: while others wait, the
  // second half of what is left goes on to them. Gives the new end.
  std::size_t hand_on_half(std::size_t next, std::size_t end) {
    std::size_t const middle = next + (end - next) / 2;
    HandedEntries half;
    half.directory = handed_.directory;
    half.road = handed_.road;
    half.path_has_text = handed_.path_has_text;
    for (std::size_t i = middle; i < end; ++i) {
      half.entries.add(handed_.entries.entry(i));
    }
    walk_.hand_out(std::move(half));
    return middle;
  }

  std::expected<void, IoError> walk_road() {
    while (!road_.empty()) {
      if (std::expected<void, IoError> going = keep_going(); !going) {
        return going;
      }
      Level& level = road_.back();
      std::expected<std::optional<DirectoryEntry>, IoError> entry = next_entry_of(level);
      if (!entry || !*entry) {
        std::optional<IoError> failure;
        if (!entry) {
          failure = entry.error();
        }
        if (std::expected<void, IoError> left = leave_level(failure); !left) {
          return left;
        }
        continue;
      }
      path_.resize(level.path_length);
      append_path_component(path_, (*entry)->name);
      std::expected<void, IoError> visited =
          walk_.hungry() && openable_by_path(relative_to_top(
                                std::string_view(path_).substr(0, level.path_length)))
              ? hand_out(level, **entry)
              : visit(Parent{*level.listing, level.road, level.path_has_text}, **entry);
      if (!visited) {
        return visited;
      }
    }
    return {};
  }

  std::expected<std::optional<DirectoryEntry>, IoError> next_entry_of(Level& level) {
    if (!level.read_ahead) {
      return next_entry(*level.listing);
    }
    ReadAhead& rest = *level.read_ahead;
    if (rest.next < rest.entries.size()) {
      return rest.entries.entry(rest.next++);
    }
    if (rest.failure) {
      return std::unexpected(*std::exchange(rest.failure, std::nullopt));
    }
    return std::nullopt;
  }

  // For threads that wait: a subdirectory on its own, or a few files.
  std::expected<void, IoError> hand_out(Level& level, DirectoryEntry first) {
    auto handed = [&] {
      HandedEntries entries;
      entries.directory.assign(path_, 0, level.path_length);
      entries.road = level.road;
      entries.path_has_text = level.path_has_text;
      return entries;
    };
    if (first.kind == EntryKind::Directory) {
      HandedEntries directory = handed();
      directory.entries.add(first);
      walk_.hand_out(std::move(directory));
      return {};
    }
    // The first name goes before the next entry is read, which may reuse
    // the listing's buffer.
    HandedEntries files = handed();
    files.entries.add(first);
    std::optional<IoError> listing_failure;
    while (files.entries.size() < walk_.batch) {
      std::expected<std::optional<DirectoryEntry>, IoError> entry = next_entry_of(level);
      if (!entry) {
        listing_failure = entry.error();
      }
      if (!entry || !*entry) {
        break;  // the level goes at its next entry, which is the end
      }
      if ((*entry)->kind == EntryKind::Directory) {
        HandedEntries directory = handed();
        directory.entries.add(**entry);
        walk_.hand_out(std::move(directory));
      } else {
        files.entries.add(**entry);
      }
    }
    walk_.hand_out(std::move(files));
    if (listing_failure) {
      path_.resize(level.path_length);
      return not_read(NotRead::Unlistable, &*listing_failure);
    }
    return {};
  }

  std::expected<void, IoError> keep_going() const {
    if (stop_requested() || walk_.failed.load(std::memory_order_relaxed)) {
      return std::unexpected(IoError::stopped());
    }
    return {};
  }

  [[nodiscard]] Links links() const {
    return walk_.rules.follow_links ? Links::Followed : Links::NotFollowed;
  }

  // The entry at path_. One metadata question per entry: the listing's word
  // for a plain file or directory, confirmed once it is open, or a query
  // for a link (followed or not) or the entry of a file system whose
  // listings do not say. A directory entered goes on this thread's road.
  std::expected<void, IoError> visit(Parent const& parent, DirectoryEntry entry) {
    if (Exclusions const* exclusions = walk_.rules.exclusions;
        exclusions != nullptr &&
        exclusions->excludes(std::string_view(path_).substr(walk_.relative_offset), entry.name)) {
      return not_read(NotRead::Excluded, nullptr);
    }
    EntryKind const listed = entry.kind;
    if (entry.kind == EntryKind::Link && !walk_.rules.follow_links) {
      return not_read(NotRead::Link, nullptr);
    }
    if (entry.kind == EntryKind::Link || entry.kind == EntryKind::Unknown) {
      std::expected<PathMetadata, IoError> metadata =
          query_metadata_at(parent.listing, entry, path_, links());
      if (!metadata) {
        return not_read(NotRead::Gone, &metadata.error());
      }
      entry.kind = metadata->kind;
    }
    if (entry.kind == EntryKind::Link) {
      return not_read(NotRead::Link, nullptr);
    }
    if (Exclusions const* exclusions = walk_.rules.exclusions;
        exclusions != nullptr && entry.kind == EntryKind::Directory &&
        exclusions->excludes_directory(std::string_view(path_).substr(walk_.relative_offset),
                                       entry.name)) {
      return not_read(NotRead::Excluded, nullptr);
    }
    if (entry.kind == EntryKind::Special) {
      return not_read(NotRead::Special, nullptr);
    }
    if (entry.kind == EntryKind::RegularFile && !in_shard()) {
      return {};
    }
    bool const has_text = parent.path_has_text && is_valid_utf8(entry.name);
    if (entry.kind == EntryKind::RegularFile && walk_.rules.text_paths_only && !has_text) {
      return not_read(NotRead::NoText, nullptr);
    }
    std::expected<OpenedEntry, IoError> opened =
        open_entry_at(parent.listing, entry, path_, links());
    if (!opened) {
      return not_opened(parent, entry, listed, opened.error());
    }
    switch (opened->metadata.kind) {
      case EntryKind::Directory:
        return enter(parent, std::move(*opened), has_text, listed != EntryKind::Directory);
      case EntryKind::RegularFile:
        if (walk_.rules.text_paths_only && !has_text) {
          return not_read(NotRead::NoText, nullptr);
        }
        if (!in_shard()) {
          return {};  // it was listed as something else
        }
        return visitor_.file(path_, path_.size() - entry.name.size(), std::move(opened->file),
                             opened->metadata.identity);
      default: return not_read(NotRead::Special, nullptr);
    }
  }

  // A file that cannot be opened is unreadable, unless it has gone
  // meanwhile. A directory that cannot be opened is unlistable, unless it
  // has gone meanwhile or cannot even be asked about (in a directory that
  // may be listed but not searched): when only the listing said
  // "directory", ask now.
  std::expected<void, IoError> not_opened(Parent const& parent, DirectoryEntry entry,
                                          EntryKind listed, IoError const& error) {
    if (error.is_stop()) {  // at once: the question below would ask the stop check again
      return std::unexpected(error);
    }
    if (error.kind() == ErrorKind::EntityNotFound) {
      return not_read(NotRead::Gone, &error);
    }
    if (entry.kind != EntryKind::Directory) {
      return not_read(NotRead::Unreadable, &error);
    }
    if (listed == EntryKind::Directory) {
      std::expected<PathMetadata, IoError> metadata =
          query_metadata_at(parent.listing, entry, path_, links());
      if (!metadata) {
        return not_read(NotRead::Gone, &metadata.error());
      }
      if (!metadata->is_directory()) {
        return not_read(NotRead::Gone, &error);
      }
    }
    return not_read(NotRead::Unlistable, &error);
  }

  // Nothing refers to `parent` once the new level is on the road: pushing
  // it may move the levels.
  std::expected<void, IoError> enter(Parent const& parent, OpenedEntry directory, bool has_text,
                                     bool through_link) {
    for (RoadStep const* step = parent.road.get(); step != nullptr; step = step->up.get()) {
      if (step->identity == directory.metadata.identity) {
        return not_read(NotRead::Cycle, nullptr);
      }
    }
    std::expected<DirectoryListing, IoError> listing = listing_of(std::move(directory.file), path_);
    if (!listing) {
      return not_read(NotRead::Unlistable, &listing.error());
    }
    auto road = std::make_shared<RoadStep const>(RoadStep{directory.metadata.identity, parent.road});
    road_.push_back(Level{std::move(*listing), std::nullopt, std::move(road), path_.size(),
                          has_text, through_link});
    if (road_.size() - closed_levels_ > open_levels_at_most) {
      close(road_[closed_levels_ + 1]);
      ++closed_levels_;
    }
    return {};
  }

  // Keeps what is left of a level's listing and closes it.
  static void close(Level& level) {
    if (!level.read_ahead) {
      ReadAhead rest;
      for (;;) {
        std::expected<std::optional<DirectoryEntry>, IoError> entry = next_entry(*level.listing);
        if (!entry) {
          rest.failure = entry.error();
        }
        if (!entry || !*entry) {
          break;
        }
        rest.entries.add(**entry);
      }
      level.read_ahead = std::move(rest);
    }
    level.listing.reset();
  }

  // The deepest level is done with (its listing failed if `failure` says
  // so); the one above it, if closed, is opened again: through the ".." of
  // the one left, when that was listed as a directory, or else from the
  // first level, down the names of its path. One that is not there any more
  // goes too, and so on up.
  std::expected<void, IoError> leave_level(std::optional<IoError> const& failure) {
    Level left = std::move(road_.back());
    road_.pop_back();
    if (failure) {
      path_.resize(left.path_length);
      if (std::expected<void, IoError> reported = not_read(NotRead::Unlistable, &*failure);
          !reported) {
        return reported;
      }
    }
    std::optional<DirectoryListing> below = std::move(left.listing);
    bool const below_through_link = left.through_link;
    while (!road_.empty() && !road_.back().listing) {
      Level& level = road_.back();
      path_.resize(level.path_length);
      std::expected<OpenedDirectory, IoError> opened = std::unexpected(changed_during_the_walk());
      if (below && !below_through_link) {
        opened = open_parent_directory(*below, path_);
      }
      if (!opened || opened->identity != level.road->identity) {
        std::string_view const relative = std::string_view(path_).substr(road_.front().path_length);
        opened = open_directory_below(*road_.front().listing, relative, path_, links());
      }
      --closed_levels_;
      if (opened && opened->identity == level.road->identity) {
        level.listing.emplace(std::move(opened->listing));
        return {};
      }
      road_.pop_back();
      below.reset();
      if (std::expected<void, IoError> reported =
              not_opened_again(opened ? nullptr : &opened.error());
          !reported) {
        return reported;
      }
    }
    return {};
  }

  // A directory at path_ that was opened again and is not the one the walk
  // listed (no error), or could not be opened: its entries are not read.
  // One that is missing, has become a file or a link, or was replaced by
  // another directory is gone: the one listed is not there any more, which
  // is no error, as for a walk on one thread, whichever thread meets it.
  std::expected<void, IoError> not_opened_again(IoError const* error) {
    if (error != nullptr) {
      return not_read(is_absence(*error) ? NotRead::Gone : NotRead::Unlistable, error);
    }
    IoError const replaced = IoError::static_message(ErrorKind::EntityNotFound,
                                                     "The directory changed during the walk");
    return not_read(NotRead::Gone, &replaced);
  }

  // A stop ends the walk, whatever the visitor would make of it. Another
  // shard's entry is said nothing of.
  std::expected<void, IoError> not_read(NotRead why, IoError const* error) {
    if (error != nullptr && error->is_stop()) {
      return std::unexpected(*error);
    }
    if (!in_shard()) {
      return {};
    }
    return visitor_.not_read(path_, why, error);
  }

  // Whether the entry at path_ is in the walk's shard, if it has one; the
  // top's own path is the empty one.
  bool in_shard() {
    std::string_view const path = path_;
    return !shard_ || shard_->holds(path.substr(std::min(walk_.relative_offset, path.size())));
  }

  SharedWalk::State& walk_;
  WalkVisitor& visitor_;
  std::optional<ShardFilter> shard_;
  std::string path_;  // of the entry being visited
  std::vector<Level> road_;
  std::size_t closed_levels_ = 0;  // the levels after the first, from the top down
  HandedEntries handed_;                  // the entries this thread was handed last
  std::optional<DirectoryListing> base_;  // their directory, opened again
  std::string base_path_;
  std::optional<DirectoryListing> top_;  // from which handed directories are opened
};

}  // namespace

SharedWalk::SharedWalk(std::unique_ptr<State> state) : state_(std::move(state)) {}
SharedWalk::~SharedWalk() = default;

std::unique_ptr<SharedWalk> SharedWalk::open(std::string_view top, PathMetadata const& top_metadata,
                                             WalkRules rules, std::size_t batch) {
  return std::unique_ptr<SharedWalk>(
      new SharedWalk(std::make_unique<State>(top, top_metadata, rules, batch, true)));
}

std::expected<void, IoError> SharedWalk::take_part(WalkVisitor& visitor) {
  return Part(*state_, visitor).run();
}

std::expected<void, IoError> walk_tree(std::string_view top, PathMetadata const& top_metadata,
                                       WalkVisitor& visitor, WalkRules rules) {
  SharedWalk walk(std::make_unique<SharedWalk::State>(top, top_metadata, rules, 1, false));
  return walk.take_part(visitor);
}

}  // namespace veltamore
