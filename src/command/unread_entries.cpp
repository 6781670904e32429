#include "command/unread_entries.hpp"

#include "veltamore/paths.hpp"
#include "veltamore/text.hpp"

namespace veltamore {
namespace {

// An entry that is simply not there, or no error at all: nothing of it is
// missing.
bool is_absent(std::optional<IoError> const& error) {
  if (!error) {
    return true;
  }
  ErrorKind const kind = error->kind();
  return kind == ErrorKind::EntityNotFound || kind == ErrorKind::NotADirectory ||
         kind == ErrorKind::IndirectionLoop;
}

std::string_view left_out(NotReadReport const& report) {
  switch (report.why) {
    case NotRead::Gone:
      return is_link(report.path) ? "broken link, not followed" : "gone meanwhile";
    case NotRead::Special: return "special file, not read";
    case NotRead::Link: return "link, not followed";
    case NotRead::Cycle: return "link back to a directory being walked, not followed";
    case NotRead::Excluded: return "excluded";
    case NotRead::NoText: return "no text";
    case NotRead::Unreadable:
    case NotRead::Unlistable: break;
  }
  return "not read";
}

}  // namespace

void UnreadEntries::take(NotReadReport const& report) {
  std::string const said = report.error ? reason(*report.error) : std::string();
  if (report.why == NotRead::Unreadable || (report.why == NotRead::Gone && !is_absent(report.error))) {
    warn(report.path, said);
  } else if (report.why == NotRead::Unlistable) {
    warn(report.path, concat("cannot list: ", said));
  } else if (verbose_) {
    output_.error(concat(shown_name(report.path), ": ", left_out(report)));
  }
}

void UnreadEntries::warn(std::string const& path, std::string text) {
  ++incomplete_;
  if (keep_) {
    kept_.emplace_back(path, std::move(text));
  } else {
    output_.error(concat(shown_name(path), ": ", text));
  }
}

}  // namespace veltamore
