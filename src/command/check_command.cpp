#include <algorithm>
#include <deque>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "command/commands.hpp"
#include "command/digest_line.hpp"
#include "command/exclusion_patterns.hpp"
#include "command/job_watch.hpp"
#include "command/listed_paths.hpp"
#include "command/names.hpp"
#include "command/output.hpp"
#include "command/pieces.hpp"
#include "command/recorded_options.hpp"
#include "command/unread_entries.hpp"
#include "veltamore/digest_comparison.hpp"
#include "veltamore/file_digest.hpp"
#include "veltamore/paths.hpp"
#include "veltamore/standard_streams.hpp"
#include "veltamore/text.hpp"
#include "veltamore/writing.hpp"

namespace veltamore {
namespace {

struct Tally {
  std::size_t listed = 0;
  std::size_t listed_in_shard = 0;  // all of them, unless the check is of one shard
  std::size_t malformed = 0;
  std::size_t matched = 0;
  std::size_t mismatched = 0;
  std::size_t unreadable = 0;
  std::size_t unreadable_new = 0;  // under the DIR of --new, and not listed
  std::size_t moved = 0;
  std::size_t is_new = 0;
};

// Listed files that are gone, each paired with an unlisted file that holds
// exactly what it held: one move.
struct Moves {
  std::unordered_map<std::string, std::string> old_to_new;
  std::unordered_map<std::string, std::string> new_to_old;
};

// The list as read: its lines, and the identity of its file (none for
// standard input), which a walk of --new leaves out.
struct ReadList {
  DigestList list;
  std::optional<FileIdentity> identity;
};

// Whether the data begins as a JSON object does, as no digest line does.
bool is_json(std::string_view data) {
  std::size_t const start = data.find_first_not_of(" \t\r\n");
  return start != std::string_view::npos && data[start] == '{';
}

bool is_missing(std::string_view path) {
  std::expected<PathMetadata, IoError> metadata = query_metadata(path);
  return !metadata && metadata.error().kind() == ErrorKind::EntityNotFound;
}

class Check {
 public:
  Check(CheckOptions const& options, NameBase base)
      : options_(options),
        base_(std::move(base)),
        shown_source_(options.list == "-" ? "standard input" : shown_name(options.list)),
        says_ok_(options.report == CheckReport::All || options.report == CheckReport::Warn),
        says_failures_(options.report != CheckReport::Status),
        says_list_faults_(!options.shard || options.shard->number == 1),
        output_(!options.no_progress) {
    if (options.shard) {
      shard_.emplace(*options.shard);
    }
  }

  Result<int> run() {
    if (options_.report != CheckReport::Status) {
      if (Result<void> ready = output_.require_standard_output(); !ready) {
        return std::unexpected(ready.error());
      }
    }
    Result<ReadList> read = read_list();
    if (!read) {
      return std::unexpected(read.error());
    }
    list_ = std::move(read->list);
    tally_.listed = list_.entries.size();
    // Listed before anything is checked, so that a directory that cannot
    // be walked stops the check before anything is reported.
    Result<std::vector<std::string>> unlisted = unlisted_files(read->identity);
    if (!unlisted) {
      return std::unexpected(unlisted.error());
    }
    Result<Moves> moves = find_moves(*unlisted);
    if (!moves) {
      return std::unexpected(moves.error());
    }
    if (Result<void> checked = check_files(moves->old_to_new); !checked) {
      return std::unexpected(checked.error());
    }
    output_.end_progress();
    for (std::string const& name : *unlisted) {
      if (!in_shard(name)) {
        continue;
      }
      if (auto const old = moves->new_to_old.find(name); old != moves->new_to_old.end()) {
        ++tally_.moved;
        failure(concat(shown_name(name), ": MOVED from ", shown_name(old->second)));
      } else {
        ++tally_.is_new;
        failure(concat(shown_name(name), ": NEW"));
      }
    }
    if (options_.walk.verbose && says_list_faults_) {
      say_unmatched(output_, exclusions_, exclusions_matched_);
    }
    int const status = summary();
    if (Result<void> finished = output_.finish(); !finished) {
      return std::unexpected(finished.error());
    }
    return status;
  }

 private:
  Result<ReadList> read_list() {
    std::string const& source = options_.list;
    bool const from_standard_input = source == "-";
    std::expected<FileHandle, IoError> file = from_standard_input
                                                  ? duplicate_standard_stream(StandardStream::Input)
                                                  : open_for_reading(source);
    if (!file) {
      return std::unexpected(failure_of(source, file.error()));
    }
    std::expected<std::string, IoError> data = read_whole(*file);
    if (!data) {
      return std::unexpected(failure_of(source, data.error()));
    }
    // Such a list would be read up to its first NUL and pass on one name.
    if (!options_.zero_terminated && data->find('\0') != std::string::npos) {
      return std::unexpected(Ending{
          concat(shown_source_, ": holds NUL bytes: use -z to read a NUL-terminated list")});
    }
    if (std::optional<std::string_view> header = recorded_header(*data)) {
      std::expected<RecordedWalk, std::string> walk = read_recorded(*header);
      if (!walk) {
        return std::unexpected(Ending{concat(shown_source_, ": line 1: cannot read the options "
                                             "it was made with: ", walk.error())});
      }
      recorded_ = *std::move(walk);
    }
    std::optional<FileIdentity> identity;
    if (!from_standard_input) {
      std::expected<FileIdentity, IoError> known = identity_of(*file);
      if (!known) {
        return std::unexpected(failure_of(source, known.error()));
      }
      identity = *known;
    }
    DigestList list =
        read_digest_list(*data, ListReading{options_.zero_terminated, from_standard_input});
    if (list.entries.empty() && is_json(*data)) {
      return std::unexpected(Ending{concat(
          shown_source_, ": holds JSON: check reads digest lines, as manifest writes them "
                         "without --json")});
    }
    return ReadList{std::move(list), identity};
  }

  // With --new DIR: the files under each DIR that the list does not name,
  // by name and each once, the list itself left out. An entry under DIR
  // that could not be read or listed, and is not listed, is warned about.
  Result<std::vector<std::string>> unlisted_files(std::optional<FileIdentity> list_identity) {
    std::vector<std::string> unlisted;
    if (options_.new_directories.empty()) {
      return unlisted;
    }
    Result<std::vector<std::string>> exclusions = exclusion_patterns(options_.walk);
    if (!exclusions) {
      return std::unexpected(exclusions.error());
    }
    exclusions_ = *std::move(exclusions);
    follow_links_ = options_.walk.follow_links;
    // The list's own options, unless the command line gives some.
    if (recorded_ && exclusions_.empty() && follow_links_) {
      exclusions_ = recorded_->exclusions;
      follow_links_ = recorded_->follow_links;
      if (options_.walk.verbose) {
        std::optional<std::string> const line = recorded_line(*recorded_);
        output_.error(concat("walking as ", shown_source_, " was made:",
                             line->substr(recorded_opening.size())));
      }
    }
    exclusions_matched_.assign(exclusions_.size(), false);
    std::expected<std::string, IoError> current = current_directory();
    if (!current) {
      return std::unexpected(Ending{reason(current.error())});
    }
    // One matcher for every DIR, so that a listed file found under any of
    // them counts as found.
    std::vector<std::string> paths;
    paths.reserve(list_.entries.size());
    for (ListEntry const& entry : list_.entries) {
      paths.push_back(absolute_path(*current, base_.resolve(entry.name)));
    }
    listed_.emplace(std::move(paths));
    std::unordered_set<std::string> warned;
    for (std::string const& directory : options_.new_directories) {
      if (Result<void> found = unlisted_under(directory, *current, list_identity, warned, unlisted);
          !found) {
        return std::unexpected(found.error());
      }
    }
    if (options_.new_directories.size() > 1) {
      std::sort(unlisted.begin(), unlisted.end());
      unlisted.erase(std::unique(unlisted.begin(), unlisted.end()), unlisted.end());
    }
    return unlisted;
  }

  // One DIR's share: its unlisted files added to `unlisted`, and warnings
  // for the entries it could not read that no earlier DIR has warned about.
  Result<void> unlisted_under(std::string const& directory, std::string const& current,
                              std::optional<FileIdentity> list_identity,
                              std::unordered_set<std::string>& warned,
                              std::vector<std::string>& unlisted) {
    std::string const top = base_.resolve(directory);
    std::vector<FileIdentity> left_out;
    if (list_identity) {
      left_out.push_back(*list_identity);
    }
    std::expected<std::shared_ptr<TreeJob>, IoError> job =
        TreeJob::open(top, TreeOptions{.workers = workers(options_.jobs),
                                       .follow_links = follow_links_,
                                       .digests = false,
                                       .exclusions = exclusions_,
                                       .named_top = directory,
                                       .left_out = std::move(left_out)});
    if (!job) {
      return std::unexpected(failure_of(top, job.error()));
    }
    UnreadEntries unread(output_, options_.walk.verbose, true);
    Watchers const watchers{.on_report = [&](NotReadReport const& report) { unread.take(report); }};
    if (Result<void> ran = run_job(*job, output_, watchers); !ran) {
      return std::unexpected(ran.error());
    }
    if (std::optional<IoError> failure = (*job)->failure()) {
      return std::unexpected(failure_of(top, *failure));
    }
    std::vector<bool> const matched = (*job)->exclusions_matched();
    for (std::size_t i = 0; i < matched.size(); ++i) {
      exclusions_matched_[i] = exclusions_matched_[i] || matched[i];
    }
    for (auto const& [path, text] : unread.kept()) {
      if (!listed_->contains(absolute_path(current, path)) && in_shard(base_.name(path)) &&
          warned.emplace(base_.name(path)).second) {
        ++tally_.unreadable_new;
        output_.error(concat(shown_name(base_.name(path)), ": ", text));
      }
    }
    FoundFiles files = (*job)->found();
    while (FoundFile const* file = files.next()) {
      if (!listed_->find(absolute_path(current, file->path))) {
        unlisted.emplace_back(base_.name(file->path));
      }
    }
    return {};
  }

  // Pairs each unlisted file, in name order, with the first listed file in
  // list order that is gone and had the same digest. A listed file that the
  // walk found is there, so only the others are looked up.
  Result<Moves> find_moves(std::vector<std::string> const& unlisted) {
    Moves moves;
    std::map<std::string_view, std::deque<std::string_view>> gone;
    if (!unlisted.empty()) {
      std::vector<ListEntry> const& entries = list_.entries;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].name != "-" && !listed_->found(i) &&
            is_missing(base_.resolve(entries[i].name))) {
          gone[entries[i].digest.text()].push_back(entries[i].name);
        }
      }
    }
    if (gone.empty()) {
      return moves;
    }
    std::vector<std::string> paths;
    paths.reserve(unlisted.size());
    for (std::string const& name : unlisted) {
      paths.push_back(base_.resolve(name));
    }
    std::size_t const pool = list_workers(options_.jobs, paths);
    auto const job = std::make_shared<ListJob>(std::move(paths), pool);
    if (Result<void> ran = run_job(job, output_, Watchers{}); !ran) {
      return std::unexpected(ran.error());
    }
    for (std::size_t i = 0; i < unlisted.size(); ++i) {
      ListedFile const& result = job->result(i);
      if (result.error) {
        continue;
      }
      auto const candidates = gone.find(to_hex(result.digest).text());
      if (candidates == gone.end() || candidates->second.empty()) {
        continue;
      }
      std::string const old(candidates->second.front());
      candidates->second.pop_front();
      moves.old_to_new.emplace(old, unlisted[i]);
      moves.new_to_old.emplace(unlisted[i], old);
    }
    return moves;
  }

  Result<void> check_files(std::unordered_map<std::string, std::string> const& skipped) {
    std::vector<ListEntry> const& entries = list_.entries;
    std::vector<bool> checked(entries.size());
    std::vector<std::string> to_read;
    to_read.reserve(entries.size());
    std::size_t standard_inputs = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      std::string path =
          entries[i].name == "-" ? std::string(standard_input_path) : base_.resolve(entries[i].name);
      standard_inputs += path == standard_input_path ? 1u : 0u;
      bool const mine = in_shard(entries[i].name);
      tally_.listed_in_shard += mine ? 1u : 0u;
      checked[i] = mine && !skipped.contains(entries[i].name);
      if (checked[i]) {
        to_read.push_back(std::move(path));
      }
    }
    std::size_t const pool = standard_inputs > 1 ? 1 : workers(options_.jobs);
    std::expected<FileHandle, IoError> standard_input = standard_input_for(to_read);
    auto const job =
        std::make_shared<ListJob>(std::move(to_read), pool, std::move(standard_input));
    CheckedLines lines(*this, std::move(checked), *job);
    Watchers const watchers{.shows_progress = output_.shows_progress(),
                            .deliver = [&] { return lines.deliver(); }};
    return run_job(job, output_, watchers);
  }

  // The main thread's side of the check: it goes through the lines of the
  // list in order, as far as the results are ready, makes the OK lines
  // and says what is wrong with every other line.
  class CheckedLines {
   public:
    CheckedLines(Check& check, std::vector<bool> checked, ListJob& job)
        : check_(check), checked_(std::move(checked)), job_(job) {}

    Result<void> deliver() {
      std::vector<ListEntry> const& entries = check_.list_.entries;
      std::vector<std::size_t> const& malformed = check_.list_.malformed_lines;
      std::size_t const ready = job_.ready();
      for (;;) {
        if (next_malformed_ < malformed.size() &&
            (next_entry_ == entries.size() ||
             malformed[next_malformed_] < entries[next_entry_].line)) {
          check_.malformed(malformed[next_malformed_++]);
          continue;
        }
        if (next_entry_ == entries.size()) {
          break;
        }
        if (!checked_[next_entry_]) {
          ++next_entry_;
          continue;
        }
        if (next_result_ == ready) {
          break;
        }
        check_.verdict(entries[next_entry_++], job_.result(next_result_++));
      }
      return {};
    }

   private:
    Check& check_;
    std::vector<bool> const checked_;  // for each entry: not skipped, so its file is in the job
    ListJob& job_;
    std::size_t next_entry_ = 0;
    std::size_t next_malformed_ = 0;
    std::size_t next_result_ = 0;
  };

  // The line's verdict: OK, FAILED, or FAILED open or read with the reason.
  void verdict(ListEntry const& entry, ListedFile const& file) {
    if (!file.error && compare_hashes(to_hex(file.digest).text(), entry.digest.text())) {
      ++tally_.matched;
      if (says_ok_) {
        std::string& lines = output_.lines();
        append_shown_name(lines, entry.name);
        lines += ": OK\n";
        output_.appended();
      }
    } else if (!file.error) {
      ++tally_.mismatched;
      failure(concat(shown_name(entry.name), ": FAILED"));
    } else if (!(options_.ignore_missing && file.error->kind() == ErrorKind::EntityNotFound)) {
      ++tally_.unreadable;
      output_.error(concat(shown_name(entry.name), ": ", reason(*file.error)));  // even with --status
      failure(concat(shown_name(entry.name), ": FAILED open or read"));
    }
  }

  void malformed(std::size_t number) {
    if (!says_list_faults_) {
      return;
    }
    ++tally_.malformed;
    if (options_.report == CheckReport::Warn) {
      output_.error(
          concat(shown_source_, ": ", number, ": improperly formatted SHA256 checksum line"));
    }
  }

  void failure(std::string_view line) {
    if (says_failures_) {
      output_.line(line);
    }
  }

  void warn(std::size_t count, std::string_view one, std::string_view many, std::string_view what) {
    if (count != 0 && says_failures_) {
      output_.error(concat("WARNING: ", counted(count, one, many), " ", what));
    }
  }

  int summary() {
    Tally const& tally = tally_;
    if (tally.listed == 0 && !(options_.allow_empty || !options_.new_directories.empty()) &&
        says_list_faults_) {
      output_.error(concat(shown_source_, ": no properly formatted checksum lines found"));
      return exit_failed;
    }
    warn(tally.malformed, "line is", "lines are", "improperly formatted");
    warn(tally.unreadable, "listed file", "listed files", "could not be read");
    warn(tally.mismatched, "computed checksum", "computed checksums", "did NOT match");
    bool const unverified =
        options_.ignore_missing && tally.listed_in_shard > 0 && tally.matched == 0;
    if (unverified && says_failures_) {
      output_.error(concat(shown_source_, ": no file was verified"));
    }
    warn(tally.moved, "listed file was", "listed files were", "moved");
    warn(tally.is_new, "file is", "files are", "not listed in the manifest");
    warn(tally.unreadable_new, "unlisted entry", "unlisted entries", "could not be read");
    bool const failed = tally.mismatched != 0 || tally.unreadable != 0 ||
                        tally.unreadable_new != 0 || tally.moved != 0 || tally.is_new != 0 ||
                        (options_.strict && tally.malformed != 0) || unverified;
    return failed ? exit_failed : exit_ok;
  }

  // Whether the file of this name, as the list writes it, is to be
  // checked and reported.
  bool in_shard(std::string_view name) { return !shard_ || shard_->holds(name); }

  CheckOptions const& options_;
  NameBase const base_;
  std::string const shown_source_;
  bool const says_ok_;
  bool const says_failures_;
  // Lines that are not digest lines, and a list without any, are said by
  // one shard only, the first, since they have no name to be sharded by.
  bool const says_list_faults_;
  std::optional<ShardFilter> shard_;
  Output output_;
  DigestList list_;
  std::optional<ListedPaths> listed_;  // with --new, once the walk is done
  Tally tally_;
  std::optional<RecordedWalk> recorded_;  // the options the list says it was made with
  std::vector<std::string> exclusions_;   // of the walk of --new
  bool follow_links_ = true;
  std::vector<bool> exclusions_matched_;
};

}  // namespace

Result<int> run_check(CheckOptions const& options) {
  Result<NameBase> base = NameBase::given(options.base);
  if (!base) {
    return std::unexpected(base.error());
  }
  return Check(options, *std::move(base)).run();
}

}  // namespace veltamore
