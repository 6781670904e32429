/*
 * Settles how a command reads its files: a path for each name, a handle for standard input, a
 * number of workers. Lists are searched for the path that readable_path puts in place of "-".
 */
#include "command/commands.hpp"

#include <algorithm>

#include "veltamore/process.hpp"
#include "veltamore/standard_streams.hpp"
#include "veltamore/text.hpp"

namespace veltamore {

std::string readable_path(std::string_view name) {
  return std::string(name == "-" ? standard_input_path : name);
}

std::expected<FileHandle, IoError> standard_input_for(std::vector<std::string> const& paths) {
  if (std::find(paths.begin(), paths.end(), standard_input_path) == paths.end()) {
    // No path here is standard input, so this error only stands where a handle would.
    return std::unexpected(IoError::static_message(ErrorKind::InvalidInputParameter, "unused"));
  }
  return duplicate_standard_stream(StandardStream::Input);
}

std::size_t workers(std::optional<std::size_t> jobs) {
  std::size_t const processors = usable_processors();
  // A request is capped but never raised: 0 stays 0.
  return jobs ? std::min(*jobs, workers_per_processor * processors) : processors;
}

std::size_t list_workers(std::optional<std::size_t> jobs, std::vector<std::string> const& paths) {
  auto const standard_inputs = std::count(paths.begin(), paths.end(), standard_input_path);
  // Two standard inputs override even an explicit `jobs`.
  return standard_inputs > 1 ? 1 : workers(jobs);
}

std::string counted(std::size_t count, std::string_view one, std::string_view many) {
  // Zero takes `many`: "0 files".
  return concat(count, " ", count == 1 ? one : many);
}

}  // namespace veltamore
