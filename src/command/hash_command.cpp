#include "command/commands.hpp"
#include "command/digest_line.hpp"
#include "command/job_watch.hpp"
#include "command/output.hpp"
#include "veltamore/text.hpp"

namespace veltamore {

Result<int> run_hash(HashOptions const& options) {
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
  LineForm const form{options.style.tagged, options.style.zero_terminated};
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
