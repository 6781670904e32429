#include "command/commands.hpp"
#include "command/digest_line.hpp"
#include "command/job_watch.hpp"
#include "command/json_text.hpp"
#include "command/names.hpp"
#include "command/output.hpp"
#include "command/output_file.hpp"
#include "command/pieces.hpp"
#include "command/unread_entries.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

std::string_view name_of(FoundFile const& file, std::size_t offset) {
  return file.path.substr(std::min(offset, file.path.size()));
}

Result<void> write_lines(FoundFiles files, std::size_t offset, LineForm form, Write const& write) {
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
Result<void> write_json(FoundFiles files, std::size_t offset, Write const& write) {
  if (files.size() == 0) {
    return write("{}\n");
  }
  std::string piece;
  piece.reserve(piece_size + 1024);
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

}  // namespace

Result<int> run_manifest(ManifestOptions const& options) {
  Result<NameBase> base = NameBase::given(options.base);
  if (!base) {
    return std::unexpected(base.error());
  }
  if (!options.directory && !base->directory()) {
    return std::unexpected(usage("the following arguments are required: DIR"));
  }
  if (options.json && options.style.zero_terminated) {
    return std::unexpected(usage("--json and --zero cannot be combined"));
  }
  std::string const top = base->resolve(options.directory.value_or("."));
  NameBase const names = options.relative ? NameBase(top) : *std::move(base);
  if (Result<void> directory = require_directory(top); !directory) {
    return std::unexpected(directory.error());
  }

  Output output(!options.quiet);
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
  std::expected<std::shared_ptr<TreeJob>, IoError> job =
      TreeJob::open(top, TreeOptions{.workers = workers(options.jobs),
                                     .follow_links = options.walk.follow_links,
                                     .exclusions = options.walk.exclusions,
                                     .left_out = written ? written->left_out()
                                                         : std::vector<FileIdentity>{},
                                     .replaced = written ? written->replaced() : std::nullopt,
                                     .shard = options.shard});
  if (!job) {
    return std::unexpected(failure_of(top, job.error()));
  }
  UnreadEntries unread(output, options.walk.verbose, false);
  Watchers const watchers{.on_report = [&](NotReadReport const& report) { unread.take(report); },
                          .shows_progress = output.shows_progress()};
  if (Result<void> ran = run_job(*job, output, watchers); !ran) {
    return std::unexpected(ran.error());
  }
  if (std::optional<IoError> failure = (*job)->failure()) {
    return std::unexpected(failure_of(top, *failure));
  }
  output.end_progress();

  Write const write = write_to(written, output);
  std::size_t const offset = names.name_offset(top);
  Result<void> lines =
      options.json ? write_json((*job)->found(), offset, write)
                   : write_lines((*job)->found(), offset,
                                 LineForm{options.style.tagged, options.style.zero_terminated}, write);
  if (!lines) {
    return std::unexpected(lines.error());
  }
  if (written) {
    if (Result<void> committed = written->commit(); !committed) {
      return std::unexpected(committed.error());
    }
  }
  int status = exit_ok;
  if (unread.incomplete() != 0) {
    output.error(concat("WARNING: ", counted(unread.incomplete(), "entry", "entries"),
                        " could not be read: the manifest is incomplete"));
    status = exit_failed;
  }
  if (Result<void> finished = output.finish(); !finished) {
    return std::unexpected(finished.error());
  }
  return status;
}

}  // namespace veltamore
