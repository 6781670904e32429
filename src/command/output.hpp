// What the command says: report lines and data on standard output, and on
// standard error its messages, warnings and a progress line.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "command/ending.hpp"
#include "veltamore/file.hpp"
#include "veltamore/jobs.hpp"

namespace veltamore {

// Standard output through a buffer of about 1 MiB, every write checked. The
// first failure is kept: later writes do nothing, and failure() gives the
// ending that it calls for.
class StandardOutput {
 public:
  // Standard output made ready for the first write, so that one that is
  // closed or cannot be written fails before any work.
  [[nodiscard]] Result<void> open();
  void write(std::string_view bytes);
  // To append to in place; then call appended().
  [[nodiscard]] std::string& buffer() { return buffer_; }
  void appended();
  void flush();
  // Whether appended() would write the buffer out.
  [[nodiscard]] bool full() const { return buffer_.size() >= capacity; }
  // Flushed, and the handle closed, with the failure that only the close
  // reports.
  void close();
  [[nodiscard]] std::optional<Ending> failure() const;
  [[nodiscard]] bool failed() const { return failure_.has_value(); }

 private:
  static constexpr std::size_t capacity = std::size_t{1} << 20;
  void send(std::string_view bytes);

  std::optional<FileHandle> stream_;  // a handle of its own, from the first write on
  std::string buffer_;
  std::optional<IoError> failure_;
};

// Report lines on standard output, messages on standard error after the
// lines before them, and a progress line on standard error drawn only on a
// terminal: drawn in place, redrawn at most ten times a second and only
// when its text changed, and kept below the terminal's width so that it
// never wraps. It is erased only when something must be written above it
// (a message, or report lines when standard output is the same terminal),
// drawn again at the next progress(), and gone when the command ends,
// however it ends.
class Output {
 public:
  explicit Output(bool progress_wanted);
  Output(Output const&) = delete;
  Output& operator=(Output const&) = delete;
  ~Output() { end_progress(); }

  // See StandardOutput::open: for a command that writes to standard output.
  [[nodiscard]] Result<void> require_standard_output() { return standard_output_.open(); }
  void write(std::string_view bytes);
  void line(std::string_view text);
  // Standard output's buffer, to append lines to in place; then call
  // appended().
  [[nodiscard]] std::string& lines() { return standard_output_.buffer(); }
  void appended();

  // "veltamore: TEXT" on standard error.
  void error(std::string_view text);

  void progress(Progress const& progress);
  // The line is erased and not drawn again.
  void end_progress();
  [[nodiscard]] bool shows_progress() const { return shows_progress_; }

  // Everything written out and standard output's handle closed; the
  // ending that a failed standard output calls for.
  [[nodiscard]] Result<void> finish();
  [[nodiscard]] Result<void> state() const;

 private:
  using Clock = std::chrono::steady_clock;
  void erase();
  // Writes out the buffered report lines, from under the line when they
  // go to the same terminal.
  void send_lines();

  StandardOutput standard_output_;
  bool shows_progress_;
  bool const shares_terminal_;
  std::optional<std::string> shown_;  // the text of the line on the screen
  bool erased_ = false;               // to be drawn again at once
  Clock::time_point const started_;
  std::optional<Clock::time_point> last_draw_;
};

}  // namespace veltamore
