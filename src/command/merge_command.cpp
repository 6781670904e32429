#include <algorithm>
#include <cstring>
#include <functional>

#include "command/commands.hpp"
#include "command/digest_line.hpp"
#include "command/output.hpp"
#include "command/output_file.hpp"
#include "command/pieces.hpp"
#include "command/recorded_options.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

// How much of a part is read at a time; a longer line grows its buffer.
constexpr std::size_t read_size = std::size_t{64} << 10;

std::string_view form_name(LineForm form) {
  if (form.tagged) {
    return form.zero_terminated ? "--tag -z lines" : "--tag lines";
  }
  return form.zero_terminated ? "-z lines" : "plain lines";
}

// One part, read a line at a time through a buffer of its own.
class Part {
 public:
  [[nodiscard]] static Result<Part> open(std::string path) {
    std::expected<FileHandle, IoError> file = open_for_reading(path);
    if (!file) {
      return std::unexpected(failure_of(path, file.error()));
    }
    Part part(std::move(path), *std::move(file));
    if (Result<void> filled = part.fill(); !filled) {
      return std::unexpected(filled.error());
    }
    part.take_header();
    return part;
  }

  // The line of --record-options that the part begins with, terminator
  // included, or nothing.
  [[nodiscard]] std::string const& header() const { return header_; }

  // The form of its lines, from its first bytes: lines that end with NUL
  // (no other line holds one), tagged or not; none for an empty part.
  [[nodiscard]] std::optional<LineForm> form() const {
    std::string_view const start = unread();
    if (start.empty()) {
      return std::nullopt;
    }
    bool const zero_terminated = start.find('\0') != std::string_view::npos;
    bool const tagged = start.starts_with("SHA256 (") ||
                        (!zero_terminated && start.starts_with("\\SHA256 ("));
    return LineForm{tagged, zero_terminated};
  }

  // Reads its next line; false at its end.
  [[nodiscard]] Result<bool> advance(LineForm form) {
    char const terminator = form.zero_terminated ? '\0' : '\n';
    std::size_t end = 0;
    for (;;) {
      std::string_view const rest = unread();
      end = rest.find(terminator);
      if (end != std::string_view::npos || at_end_) {
        break;
      }
      if (Result<void> filled = fill(); !filled) {
        return std::unexpected(filled.error());
      }
    }
    std::string_view const rest = unread();
    if (rest.empty()) {
      return false;
    }
    std::string_view const line = rest.substr(0, std::min(end, rest.size() - 1) + 1);
    begin_ += line.size();
    ++line_number_;
    std::optional<NamedDigest> entry = read_manifest_line(line, form);
    if (!entry) {
      return std::unexpected(at_line(concat("not a manifest line (", form_name(form), ")")));
    }
    if (line_number_ > 1 && entry->name <= name_) {
      return std::unexpected(at_line(entry->name == name_
                                         ? concat(shown_name(name_), " is listed twice")
                                         : concat(shown_name(entry->name), " after ",
                                                  shown_name(name_), ": not sorted by name")));
    }
    name_ = std::move(entry->name);
    line_ = line;  // in the buffer, which changes only at the next line
    return true;
  }

  // The current line's name, and the line itself.
  [[nodiscard]] std::string const& name() const { return name_; }
  [[nodiscard]] std::string_view line() const { return line_; }
  [[nodiscard]] std::string const& path() const { return path_; }

  [[nodiscard]] Ending at_line(std::string_view message) const {
    return Ending{concat(path_, ": line ", line_number_, ": ", message)};
  }

 private:
  Part(std::string path, FileHandle file) : path_(std::move(path)), file_(std::move(file)) {}

  void take_header() {
    std::optional<std::string_view> const header = recorded_header(unread());
    if (header && header->size() < unread().size()) {
      header_ = unread().substr(0, header->size() + 1);
      begin_ += header_.size();
      line_number_ = 1;
    }
  }

  [[nodiscard]] std::string_view unread() const {
    return std::string_view(buffer_).substr(begin_, end_ - begin_);
  }

  // Reads more after what is left, moved to the front; the buffer grows
  // only for a line longer than it.
  Result<void> fill() {
    std::size_t const left = end_ - begin_;
    std::memmove(buffer_.data(), buffer_.data() + begin_, left);
    begin_ = 0;
    end_ = left;
    buffer_.resize(std::max(buffer_.size(), left + read_size));
    std::expected<std::size_t, IoError> count = read_some(
        file_, std::as_writable_bytes(std::span(buffer_.data() + end_, buffer_.size() - end_)));
    if (!count) {
      return std::unexpected(failure_of(path_, count.error()));
    }
    at_end_ = *count == 0;
    end_ += *count;
    return {};
  }

  std::string path_;
  FileHandle file_;
  std::string buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool at_end_ = false;
  std::size_t line_number_ = 0;
  std::string name_;
  std::string_view line_;
  std::string header_;
};

// The one form of all the parts: what is asked for, and what each part
// that is not empty has.
Result<LineForm> common_form(std::vector<Part> const& parts, ListStyle asked) {
  std::optional<LineForm> form;
  Part const* first = nullptr;
  for (Part const& part : parts) {
    std::optional<LineForm> const found = part.form();
    if (!found) {
      continue;
    }
    bool const as_asked = (!asked.tagged || found->tagged) &&
                          (!asked.zero_terminated || found->zero_terminated);
    if (!as_asked) {
      return std::unexpected(Ending{concat(part.path(), ": ", form_name(*found), ", where ",
                                           form_name({asked.tagged, asked.zero_terminated}),
                                           " are asked for")});
    }
    if (form && (form->tagged != found->tagged || form->zero_terminated != found->zero_terminated)) {
      return std::unexpected(Ending{concat(part.path(), ": ", form_name(*found), ", where ",
                                           first->path(), " has ", form_name(*form))});
    }
    form = found;
    first = &part;
  }
  return form.value_or(LineForm{asked.tagged, asked.zero_terminated});
}

// The parts that have a line left, the one with the first name on top.
class Merge {
 public:
  Merge(std::vector<Part>& parts, LineForm form) : parts_(parts), form_(form) {}

  Result<void> run(Write const& write) {
    for (Part& part : parts_) {
      if (Result<void> pushed = push_next(part); !pushed) {
        return pushed;
      }
    }
    std::string piece;
    piece.reserve(piece_size + read_size);
    // Each part's names rise, so a name met again comes from another part.
    Part const* last = nullptr;
    std::string last_name;
    while (!heap_.empty()) {
      std::pop_heap(heap_.begin(), heap_.end(), later);
      Part& part = *heap_.back();
      heap_.pop_back();
      if (last != nullptr && part.name() == last_name) {
        return std::unexpected(
            part.at_line(concat(shown_name(last_name), " is in ", last->path(), " as well")));
      }
      piece += part.line();
      if (Result<void> written = write_piece(piece, write, false); !written) {
        return written;
      }
      last = &part;
      last_name = part.name();
      if (Result<void> pushed = push_next(part); !pushed) {
        return pushed;
      }
    }
    return write_piece(piece, write, true);
  }

 private:
  // Of two parts at the same name, the one given first comes first, so
  // that the one named in the error is the later one.
  static bool later(Part const* a, Part const* b) {
    return b->name() < a->name() || (a->name() == b->name() && std::less<>()(b, a));
  }

  Result<void> push_next(Part& part) {
    Result<bool> more = part.advance(form_);
    if (!more) {
      return std::unexpected(more.error());
    }
    if (*more) {
      heap_.push_back(&part);
      std::push_heap(heap_.begin(), heap_.end(), later);
    }
    return {};
  }

  std::vector<Part>& parts_;
  LineForm const form_;
  std::vector<Part*> heap_;
};

Ending usage(std::string_view message) { return Ending{usage_message("merge", message)}; }

}  // namespace

Result<int> run_merge(MergeOptions const& options) {
  if (options.parts.empty()) {
    return std::unexpected(usage("the following arguments are required: PART"));
  }
  Output output(false);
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
  std::vector<Part> parts;
  parts.reserve(options.parts.size());
  for (std::string const& path : options.parts) {
    Result<Part> part = Part::open(path);
    if (!part) {
      return std::unexpected(part.error());
    }
    parts.push_back(*std::move(part));
  }
  Result<LineForm> form = common_form(parts, options.style);
  if (!form) {
    return std::unexpected(form.error());
  }
  // Shards of one run were made with the same options, which the whole
  // manifest then records.
  for (Part const& part : parts) {
    if (part.header() != parts.front().header()) {
      return std::unexpected(Ending{concat(part.path(), ": made with other options than ",
                                           parts.front().path())});
    }
  }
  Write const write = write_to(written, output);
  if (!parts.front().header().empty()) {
    if (Result<void> put = write(parts.front().header()); !put) {
      return std::unexpected(put.error());
    }
  }
  if (Result<void> merged = Merge(parts, *form).run(write); !merged) {
    return std::unexpected(merged.error());
  }
  if (written) {
    if (Result<void> committed = written->commit(); !committed) {
      return std::unexpected(committed.error());
    }
  }
  if (Result<void> finished = output.finish(); !finished) {
    return std::unexpected(finished.error());
  }
  return exit_ok;
}

}  // namespace veltamore
