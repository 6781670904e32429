// The line format of coreutils sha256sum: written, read and shown in
// reports. Names are the system's bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veltamore/sha256.hpp"

namespace veltamore {

struct LineForm {
  bool tagged;           // `SHA256 (NAME) = DIGEST`, not `DIGEST  NAME`
  bool zero_terminated;  // ended by a 0 byte, and names never escaped
};

// Appends one line, ended, for the file `name` (its bytes as they are). A
// name that holds a backslash, a line feed or a carriage return is written
// with those three escaped, and the line then starts with a backslash, so
// that every name reads back as it was.
void append_digest_line(std::string& text, std::string_view name, HexDigest const& digest,
                        LineForm form);

// Appends a name as a report line shows it: escaped, with a backslash
// before it, only when it holds a line feed, as sha256sum -c does; that is
// also what keeps every report on one line.
void append_shown_name(std::string& text, std::string_view name);

// A name and its digest.
struct NamedDigest {
  std::string name;
  HexDigest digest;
};

// A line that append_digest_line wrote in this form, terminator included,
// read back; none for any other line, even one that a list may hold.
[[nodiscard]] std::optional<NamedDigest> read_manifest_line(std::string_view line, LineForm form);

// How a list is read.
struct ListReading {
  bool zero_terminated;      // lines end with a 0 byte; a CR before it belongs to the name
  bool from_standard_input;  // the list itself is standard input, so '-' cannot name it
};

// A digest line: its number (the first line is 1), the name and the digest
// in lowercase.
struct ListEntry {
  std::size_t line;
  std::string name;
  HexDigest digest;
};

// What a list holds: its digest lines in order, and the numbers of the
// lines that are neither digest lines, blank nor comments.
struct DigestList {
  std::vector<ListEntry> entries;
  std::vector<std::size_t> malformed_lines;
};

// Reads a list the way `sha256sum -c` does. It takes the forms sha256sum
// writes, `DIGEST  NAME`, `DIGEST *NAME` and `SHA256 (NAME) = DIGEST`
// (blanks around '=' or not), each optionally escaped, and the form with a
// single space, `DIGEST NAME`. Whether a list uses the single space is
// settled by its first line of either kind, and the two are never mixed:
// otherwise renaming a file to begin with a space or a star would change
// what a line means. Blanks before a line are skipped; a line that starts
// with '#' is a comment; nothing else is trimmed, since every byte after
// the mode mark belongs to the name.
[[nodiscard]] DigestList read_digest_list(std::string_view data, ListReading reading);

}  // namespace veltamore
