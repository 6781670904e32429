#include "command/commands.hpp"
#include "command/digest_line.hpp"
#include "command/job_watch.hpp"
#include "command/output.hpp"
#include "veltamore/directory.hpp"
#include "veltamore/file_digest.hpp"
#include "veltamore/read_ahead.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

// From this length on a file is read ahead on a thread of its own: below
// it, starting the thread costs more than the overlap saves.
constexpr std::uint64_t read_ahead_from = std::uint64_t{1} << 20;

std::expected<Digest, IoError> digest_named_file(std::string const& path) {
  std::expected<FileHandle, IoError> file = open_for_reading(path);
  if (!file) {
    return std::unexpected(file.error());
  }
  Sha256 sha256;
  std::optional<std::uint64_t> const length = regular_file_length(*file);
  if (length && *length >= read_ahead_from) {
    return digest_reading_ahead(std::move(*file), sha256);
  }
  return digest_file(std::move(*file), sha256);
}

// One named regular file, hashed on the main thread, without a job: its
// reads never wait for long, and the main thread's stop check watches the
// stop signals. (Standard input, a pipe or a device may wait for good, so
// they go to a worker, which the main thread can leave behind.)
Result<int> hash_here(std::string const& name, LineForm form) {
  Output output(false);
  if (Result<void> ready = output.require_standard_output(); !ready) {
    return std::unexpected(ready.error());
  }
  std::expected<Digest, IoError> digest = digest_named_file(name);
  if (Result<void> running = unless_stopped(); !running) {
    return std::unexpected(running.error());
  }
  bool failed = false;
  if (digest) {
    append_digest_line(output.lines(), name, to_hex(*digest), form);
    output.appended();
  } else if (digest.error().is_stop()) {
    return std::unexpected(stopped());
  } else {
    output.error(concat(shown_name(name), ": ", reason(digest.error())));
    failed = true;
  }
  if (Result<void> finished = output.finish(); !finished) {
    return std::unexpected(finished.error());
  }
  return failed ? exit_failed : exit_ok;
}

bool is_one_regular_file(std::vector<std::string> const& names) {
  if (names.size() != 1 || names.front() == "-") {
    return false;
  }
  std::expected<PathMetadata, IoError> const metadata = query_metadata(names.front());
  return metadata && metadata->is_regular_file();
}

}  // namespace

Result<int> run_hash(HashOptions const& options) {
  LineForm const form{options.style.tagged, options.style.zero_terminated};
  if (is_one_regular_file(options.files)) {
    return hash_here(options.files.front(), form);
  }
  Output output(false);
  if (Result<void> ready = output.require_standard_output(); !ready) {
    return std::unexpected(ready.error());
  }
  std::vector<std::string> const names =
      options.files.empty() ? std::vector<std::string>{"-"} : options.files;
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (std::string const& name : names) {
    paths.push_back(readable_path(name));
  }
  std::size_t const pool = list_workers(options.jobs, paths);
  std::expected<FileHandle, IoError> standard_input = standard_input_for(paths);
  auto const job = std::make_shared<ListJob>(std::move(paths), pool, std::move(standard_input));
  bool failed = false;
  std::size_t delivered = 0;
  auto const deliver = [&]() -> Result<void> {
    for (std::size_t const ready = job->ready(); delivered < ready; ++delivered) {
      ListedFile const& result = job->result(delivered);
      if (result.error) {
        output.error(concat(shown_name(names[delivered]), ": ", reason(*result.error)));
        failed = true;
      } else {
        append_digest_line(output.lines(), names[delivered], to_hex(result.digest), form);
        output.appended();
      }
    }
    return {};
  };
  if (Result<void> ran = run_job(job, output, Watchers{.deliver = deliver}); !ran) {
    return std::unexpected(ran.error());
  }
  if (Result<void> finished = output.finish(); !finished) {
    return std::unexpected(finished.error());
  }
  return failed ? exit_failed : exit_ok;
}

}  // namespace veltamore
