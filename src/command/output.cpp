/*
 * Buffers report lines for standard output and keeps them in order with the messages and progress
 * line on standard error. Output erases the progress line before anything that would collide with
 * it, and the next progress call draws it again. The first write failure is stored and turns later
 * sends into no-ops, so callers learn of it through state or finish. finish must be called at the
 * end, since the destructor erases the progress line but does not write out the buffer.
 */
#include "command/output.hpp"

#include <algorithm>

#include "command/progress_line.hpp"
#include "veltamore/process.hpp"
#include "veltamore/standard_streams.hpp"
#include "veltamore/terminal.hpp"
#include "veltamore/text.hpp"
#include "veltamore/writing.hpp"

namespace veltamore {
namespace {

// A terminal need not be redrawn for every small file.
constexpr std::chrono::milliseconds redraw_interval{100};

}  // namespace

Result<void> StandardOutput::open() {
  if (!stream_ && !failure_) {
    std::expected<FileHandle, IoError> stream = duplicate_standard_stream(StandardStream::Output);
    if (!stream) {
      failure_ = stream.error();
    } else {
      stream_ = std::move(*stream);
    }
  }
  if (std::optional<Ending> failed = failure()) {
    return std::unexpected(*std::move(failed));
  }
  return {};
}

void StandardOutput::write(std::string_view bytes) {
  // Only an empty buffer may be bypassed, or the large piece would overtake bytes written earlier.
  if (buffer_.empty() && bytes.size() >= capacity) {
    send(bytes);  // a large piece goes as it is
    return;
  }
  buffer_ += bytes;
  appended();
}

void StandardOutput::appended() {
  if (buffer_.size() >= capacity) {
    flush();
  }
}

void StandardOutput::flush() {
  send(buffer_);
  buffer_.clear();
}

void StandardOutput::send(std::string_view bytes) {
  // The first non-empty send opens the handle, so a command that prints nothing does not need a
  // usable standard output.
  if (failure_ || bytes.empty() || !open()) {
    return;
  }
  if (std::expected<void, IoError> written = write_all(*stream_, bytes); !written) {
    failure_ = written.error();
  }
}

void StandardOutput::close() {
  flush();
  if (stream_ && !failure_) {
    if (std::expected<void, IoError> closed = close_written(*std::move(stream_)); !closed) {
      failure_ = closed.error();
    }
  }
  stream_.reset();
}

std::optional<Ending> StandardOutput::failure() const {
  if (!failure_) {
    return std::nullopt;
  }
  if (failure_->is_stop()) {
    return stopped();
  }
  if (failure_->kind() == ErrorKind::BrokenPipe && broken_pipe_ends_quietly()) {
    return Ending{"", StopSignal::BrokenPipe};  // whoever read it has gone: nothing is said
  }
  return Ending{concat("standard output: ", reason(*failure_))};
}

Output::Output(bool progress_wanted)
    : shows_progress_(progress_wanted && standard_error_shows_progress()),
      shares_terminal_(shows_progress_ && standard_output_shares_the_terminal()),
      started_(Clock::now()) {}

void Output::write(std::string_view bytes) {
  if (shares_terminal_) {
    erase();
  }
  standard_output_.write(bytes);
}

void Output::line(std::string_view text) {
  std::string& buffer = lines();
  buffer += text;
  buffer += '\n';
  appended();
}

// Tests for a full buffer here instead of calling StandardOutput::appended, so that send_lines can
// erase the progress line before the flush.
void Output::appended() {
  if (standard_output_.full()) {
    send_lines();
  }
}

void Output::error(std::string_view text) {
  erase();
  standard_output_.flush();
  if (standard_output_.failed()) {
    return;  // the command ends at once, saying only that
  }
  write_to_standard_error(concat("veltamore: ", text, "\n"));
}

void Output::progress(Progress const& progress) {
  if (!shows_progress_) {
    return;
  }
  Clock::time_point const now = Clock::now();
  // An erased line skips the wait, so it returns at the next call and not after up to 100 ms.
  if (!erased_ && last_draw_ && now - *last_draw_ < redraw_interval) {
    return;
  }
  last_draw_ = now;
  // Must come before the flag is reset and the text compared, as it may erase the line, which sets
  // erased_ and empties shown_. It also lets buffered lines appear at the pace of the redraws.
  send_lines();
  erased_ = false;  // drawn again now, if it was
  double const elapsed = std::max(std::chrono::duration<double>(now - started_).count(), 1e-3);
  std::string text = fitted(progress_text(progress, elapsed), standard_error_width());
  if (text == shown_) {
    return;
  }
  // The escape sequence clears from the cursor to the end of the line, removing the tail of a
  // longer previous text.
  write_to_standard_error(concat("\r", text, "\x1b[K"));
  shown_ = std::move(text);
}

void Output::end_progress() {
  erase();
  shows_progress_ = false;
}

void Output::erase() {
  if (shown_) {
    write_to_standard_error("\r\x1b[K");
    shown_.reset();
    erased_ = true;
  }
}

void Output::send_lines() {
  if (standard_output_.buffer().empty()) {
    return;
  }
  if (shares_terminal_) {
    erase();
  }
  standard_output_.flush();
}

Result<void> Output::finish() {
  standard_output_.close();
  return state();
}

Result<void> Output::state() const {
  if (std::optional<Ending> failure = standard_output_.failure()) {
    return std::unexpected(*std::move(failure));
  }
  return {};
}

}  // namespace veltamore
