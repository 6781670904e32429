#include "command/program.hpp"

#include <variant>

#include "command/commands.hpp"
#include "command/output.hpp"
#include "veltamore/fault.hpp"
#include "veltamore/process.hpp"
#include "veltamore/standard_streams.hpp"
#include "veltamore/stop.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

constexpr int exit_trouble = 2;

int end(Ending const& ending) {
  if (ending.signal != StopSignal::None) {
    // Everything is cleaned up by now: the signal's own end tells the
    // parent (a shell's loop) what happened.
    return end_by_signal(ending.signal);
  }
  if (!ending.message.empty()) {
    write_to_standard_error(concat("veltamore: ", ending.message, "\n"));
  }
  return exit_trouble;
}

int answer(Answer const& given) {
  if (!given.to_standard_output) {
    write_to_standard_error(given.text);
    return given.status;
  }
  StandardOutput output;
  output.write(given.text);
  output.close();
  if (std::optional<Ending> failure = output.failure()) {
    return end(*failure);
  }
  return given.status;
}

Result<int> run(CommandOptions const& options) {
  return std::visit(
      [](auto const& chosen) -> Result<int> {
        using Options = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<Options, HashOptions>) {
          return run_hash(chosen);
        } else if constexpr (std::is_same_v<Options, ManifestOptions>) {
          return run_manifest(chosen);
        } else if constexpr (std::is_same_v<Options, CheckOptions>) {
          return run_check(chosen);
        } else {
          return run_merge(chosen);
        }
      },
      options);
}

}  // namespace

int run_program(std::vector<std::string> arguments) {
  guard_standard_streams();
  install_stop_signals();
  raise_out_of_memory();
  // A system call of this thread that a stop signal interrupts fails as
  // stopped; the workers check their job's flag instead.
  StopCheck const stop_on_signal(
      [](void*) { return received_stop_signal() != StopSignal::None; }, nullptr);
  try {
    std::variant<CommandOptions, Answer> parsed = parse_command_line(std::move(arguments));
    if (Answer const* given = std::get_if<Answer>(&parsed)) {
      return answer(*given);
    }
    Result<int> status = run(std::get<CommandOptions>(parsed));
    return status ? *status : end(status.error());
  } catch (Fault const& fault) {
    // Already reported where it started; by now every destructor on the
    // way has run, so no temporary is left.
    if (fault.message() == out_of_memory_message) {
      write_to_standard_error("veltamore: out of memory\n");  // needs no memory
      return exit_trouble;
    }
    return end(Ending{concat("internal error: ", fault.message())});
  }
}

}  // namespace veltamore
