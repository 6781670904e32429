/*
 * Walks and hashes each DIR in a job of its own, one after another, then writes the names and
 * digests as lines or as one JSON object. The finished jobs stay in their Top entries, because
 * writing begins only after the last walk. One DIR's files go straight to the writer; those of
 * several DIRs pass through SortedFiles first, which has the same next() and size(), so the same
 * writers serve both. An output file is committed only after everything has been written to it.
 */
#include "command/commands.hpp"
#include "command/digest_line.hpp"
#include "command/exclusion_patterns.hpp"
#include "command/job_watch.hpp"
#include "command/json_text.hpp"
#include "command/names.hpp"
#include "command/output.hpp"
#include "command/output_file.hpp"
#include "command/recorded_options.hpp"
#include "command/pieces.hpp"
#include "command/unread_entries.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

// Cuts the leading directory off a path: offset 5 turns data/a.txt into a.txt. The offset is
// capped because substr throws when it starts past the end; such a path gives an empty name. The
// result is a view into the path, not a copy.
std::string_view name_of(FoundFile const& file, std::size_t offset) {
  return file.path.substr(std::min(offset, file.path.size()));
}

// Writes one digest line for each file. Lines gather in a piece that is offered to write_piece
// after each file, with false while more may follow and with true once none does.
template <class Files>
Result<void> write_lines(Files files, std::size_t offset, LineForm form, Write const& write) {
  std::string piece;
  piece.reserve(piece_size + 1024);
  while (FoundFile const* file = files.next()) {
    append_digest_line(piece, name_of(*file, offset), to_hex(file->digest), form);
    if (Result<void> written = write_piece(piece, write, false); !written) {
      return written;
    }
  }
  return write_piece(piece, write, true);
}

// The object of path to digest that json.dumps(indent=2) writes.
template <class Files>
Result<void> write_json(Files files, std::size_t offset, Write const& write) {
  // The opening brace comes with the first entry, so a manifest without files needs its own text.
  if (files.size() == 0) {
    return write("{}\n");
  }
  std::string piece;
  piece.reserve(piece_size + 1024);
  // Written before an entry rather than after it, so the last one has no trailing comma: the first
  // entry opens the object and later ones begin with a comma.
  std::string_view separator = "{\n  ";
  while (FoundFile const* file = files.next()) {
    piece += separator;
    append_json_string(piece, name_of(*file, offset));
    piece += concat(": \"", to_hex(file->digest).text(), "\"");
    separator = ",\n  ";
    if (Result<void> written = write_piece(piece, write, false); !written) {
      return written;
    }
  }
  piece += "\n}\n";
  return write_piece(piece, write, true);
}

Ending usage(std::string_view message) { return Ending{usage_message("manifest", message)}; }

// One DIR: as it was named, the path walked, and where names begin in the
// paths of its files.
struct Top {
  std::string named;
  std::string path;
  std::size_t name_offset;
  // Null until this DIR's walk has ended without failure; from then on it keeps the found files
  // for writing.
  std::shared_ptr<TreeJob> job;
};

// The files of several DIRs by name, each name once.
class SortedFiles {
 public:
  // The names of every DIR's files, sorted; a name that two DIRs both give
  // is a usage error, since the manifest could not tell which is meant.
  static Result<SortedFiles> of(std::vector<Top> const& tops) {
    SortedFiles sorted;
    std::vector<std::size_t> owner;
    for (std::size_t t = 0; t < tops.size(); ++t) {
      FoundFiles files = tops[t].job->found();
      while (FoundFile const* file = files.next()) {
        // The index t stays with the name so that a clash can say which two DIRs gave it.
        sorted.files_.push_back({name_of(*file, tops[t].name_offset), file->digest, t});
      }
    }
    // Stable, so that a name given twice names its DIRs in their order.
    std::stable_sort(sorted.files_.begin(), sorted.files_.end(),
                     [](Named const& a, Named const& b) { return a.file.path < b.file.path; });
    // Sorting has put equal names side by side, so comparing each with its neighbour finds every
    // clash. DIRs a and b that both give x.txt are reported as 'a' and 'b', in that order.
    for (std::size_t i = 1; i < sorted.files_.size(); ++i) {
      Named const& one = sorted.files_[i - 1];
      Named const& other = sorted.files_[i];
      if (one.file.path == other.file.path) {
        return std::unexpected(usage(concat(shown_name(one.file.path), ": given by both '",
                                            tops[one.top].named, "' and '",
                                            tops[other.top].named, "'")));
      }
    }
    return sorted;
  }

  // Null after the last file. The pointer leads into files_, so it is valid only as long as this
  // object is.
  FoundFile const* next() { return next_ < files_.size() ? &files_[next_++].file : nullptr; }
  [[nodiscard]] std::size_t size() const { return files_.size(); }

 private:
  struct Named {
    FoundFile file;  // its path is the name
    std::size_t top;
  };
  std::vector<Named> files_;
  std::size_t next_ = 0;
};

// Takes either source of files. The offset must be 0 for SortedFiles, whose paths are already cut
// down to names.
Result<void> write_files(auto files, std::size_t offset, ManifestOptions const& options,
                         Write const& write) {
  return options.json ? write_json(std::move(files), offset, write)
                      : write_lines(std::move(files), offset,
                                    LineForm{options.style.tagged, options.style.zero_terminated},
                                    write);
}

}  // namespace

Result<int> run_manifest(ManifestOptions const& options) {
  Result<NameBase> base = NameBase::given(options.base);
  if (!base) {
    return std::unexpected(base.error());
  }
  // Without a DIR, the base directory is enough: "." is then resolved against it below and walked.
  if (options.directories.empty() && !base->directory()) {
    return std::unexpected(usage("the following arguments are required: DIR"));
  }
  if (options.json && options.style.zero_terminated) {
    return std::unexpected(usage("--json and --zero cannot be combined"));
  }
  std::vector<Top> tops;
  for (std::string const& named : options.directories.empty() ? std::vector<std::string>{"."}
                                                              : options.directories) {
    std::string top = base->resolve(named);
    if (Result<void> directory = require_directory(top); !directory) {
      return std::unexpected(directory.error());
    }
    // With options.relative the DIR is its own base, otherwise all DIRs share the given one. This
    // needs top intact, so it comes before the move in the next statement.
    std::size_t const offset = (options.relative ? NameBase(top) : *base).name_offset(top);
    tops.push_back(Top{named, std::move(top), offset, nullptr});
  }
  Result<std::vector<std::string>> exclusions = exclusion_patterns(options.walk);
  if (!exclusions) {
    return std::unexpected(exclusions.error());
  }
  std::optional<std::string> header;
  if (options.record_options) {
    if (options.json) {
      return std::unexpected(usage("--record-options and --json cannot be combined"));
    }
    // The patterns recorded are those read from the exclusion files as well, not the names of
    // these files. A pattern with a line break would split the header, so it is refused before any
    // walk starts.
    header = recorded_line(RecordedWalk{*exclusions, options.walk.follow_links});
    if (!header) {
      return std::unexpected(usage("--record-options: a pattern holds a line break"));
    }
    *header += options.style.zero_terminated ? '\0' : '\n';
  }

  Output output(!options.no_progress);
  std::optional<OutputFile> written;
  if (options.output) {
    Result<OutputFile> opened = OutputFile::open(*options.output);
    if (!opened) {
      return std::unexpected(opened.error());
    }
    written.emplace(*std::move(opened));
  } else if (Result<void> ready = output.require_standard_output(); !ready) {
    return std::unexpected(ready.error());
  }
  UnreadEntries unread(output, options.walk.verbose, false);
  Progress done;
  // One flag for each pattern, shared by all DIRs: a pattern that matches in the second DIR but
  // not in the first counts as matched.
  std::vector<bool> matched(exclusions->size());
  for (Top& top : tops) {
    std::expected<std::shared_ptr<TreeJob>, IoError> job =
        TreeJob::open(top.path, TreeOptions{.workers = workers(options.jobs),
                                            .follow_links = options.walk.follow_links,
                                            .exclusions = *exclusions,
                                            .named_top = top.named,
                                            .left_out = written ? written->left_out()
                                                                : std::vector<FileIdentity>{},
                                            .replaced = written ? written->replaced()
                                                                : std::nullopt,
                                            .shard = options.shard});
    if (!job) {
      return std::unexpected(failure_of(top.path, job.error()));
    }
    Watchers const watchers{.on_report = [&](NotReadReport const& report) { unread.take(report); },
                            .shows_progress = output.shows_progress(),
                            .done_before = done};
    if (Result<void> ran = run_job(*job, output, watchers); !ran) {
      return std::unexpected(ran.error());
    }
    // run_job returns normally after a failure that is no resource shortage, so it must be looked
    // for here, before the files found are used.
    if (std::optional<IoError> failure = (*job)->failure()) {
      return std::unexpected(failure_of(top.path, *failure));
    }
    // Added only once the walk has ended; during it, run_job adds the job's own count to done, and
    // adding earlier would count files twice.
    done.files += (*job)->progress().files;
    done.bytes += (*job)->progress().bytes;
    std::vector<bool> const by_this = (*job)->exclusions_matched();
    for (std::size_t i = 0; i < matched.size(); ++i) matched[i] = matched[i] || by_this[i];
    top.job = *std::move(job);
  }
  output.end_progress();

  Write const write = write_to(written, output);
  // The header has to come before the lines, since a merge looks for it only at the very start of
  // a part.
  if (header) {
    if (Result<void> put = write(*header); !put) {
      return std::unexpected(put.error());
    }
  }
  Result<void> lines;
  // A single walk already gives its files in the order of their paths, and cutting the same prefix
  // from each keeps that order. Names from several DIRs can interleave, so they are sorted and
  // checked for clashes.
  if (tops.size() == 1) {
    lines = write_files(tops.front().job->found(), tops.front().name_offset, options, write);
  } else {
    Result<SortedFiles> sorted = SortedFiles::of(tops);
    if (!sorted) {
      return std::unexpected(sorted.error());
    }
    lines = write_files(*std::move(sorted), 0, options, write);
  }
  if (!lines) {
    return std::unexpected(lines.error());
  }
  // Reached only when the header and all lines were written; an earlier return leaves the file
  // uncommitted.
  if (written) {
    if (Result<void> committed = written->commit(); !committed) {
      return std::unexpected(committed.error());
    }
  }
  // Every shard walks every directory, so the first says it for all.
  if (options.walk.verbose && (!options.shard || options.shard->number == 1)) {
    say_unmatched(output, *exclusions, matched);
  }
  int status = exit_ok;
  // Entries that could not be read do not hold back the manifest: it is already written, and the
  // warning and the exit status tell that it is incomplete.
  if (unread.incomplete() != 0) {
    output.error(concat("WARNING: ", counted(unread.incomplete(), "entry", "entries"),
                        " could not be read: the manifest is incomplete"));
    status = exit_failed;
  }
  // Comes after the last message, and a failure here replaces the status worked out above.
  if (Result<void> finished = output.finish(); !finished) {
    return std::unexpected(finished.error());
  }
  return status;
}

}  // namespace veltamore
