/*
 * Turns the program's arguments into the options of one command, or into an Answer: a text with an
 * exit status, for help, the version or a usage error. The arguments are first rewritten and
 * screened by hand, for sha256sum's -c, an unknown command, the words after -- and unknown
 * options. CLI11 then parses what is left into option structs that Parser owns and that the
 * options are bound to by reference. The order of these steps matters, since later ones rely on
 * what earlier ones moved or took away. Words taken from after -- are joined to the command's
 * positionals last.
 */
#include "command/command_line.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <span>

#include "command/usage_hints.hpp"
#include "veltamore/text.hpp"

#ifndef VELTAMORE_VERSION
#error "the build names the version: VELTAMORE_VERSION"
#endif

namespace veltamore {
namespace {

constexpr std::string_view program = "veltamore";
// Must name the same commands as the subcommands that Parser adds: unknown_command refuses a first
// word that is not here before CLI11 sees it.
constexpr std::string_view commands[] = {"hash", "manifest", "check", "merge"};

constexpr char const* main_examples = R"(examples:
  veltamore hash release.tar.gz
  veltamore manifest some/dir -o MANIFEST
  veltamore check MANIFEST --new some/dir
  veltamore -c SHA256SUMS                  # as sha256sum -c does
  veltamore merge PART-1 PART-2 PART-3 -o MANIFEST)";

constexpr char const* hash_examples = R"(With no FILE, or when FILE is -, reads standard input.

example:
  veltamore hash *.tar.gz > SHA256SUMS && sha256sum -c SHA256SUMS)";

constexpr char const* manifest_examples = R"(Each line is the SHA-256 digest of one file, two spaces and its path, which
begins with DIR as given; links are followed. The lines are sorted by path,
so an unchanged tree always gives the same file. When FILE lies inside DIR,
it is not listed; it is written only once the whole manifest is ready.

A name that two DIRs both give is an error (exit status 2), found before
anything is written. With --record-options, the first line is a comment
that says how the walk was made ("# veltamore manifest: --exclude 'P'");
check --new then walks the same way, and sha256sum -c skips it.

A file that cannot be read, or a directory that cannot be listed, is named
on standard error and the walk goes on; the exit status is then 1, since the
manifest is incomplete. Pipes, sockets, devices and links back to a
directory being walked are left out (named with --verbose). Exit status 2
when DIR cannot be walked at all.

With --shard I/N, DIR is walked whole but only the files of shard I of N
are read: those for which 1 + (H mod N) is I, where H is the first 8 bytes,
big-endian, of the SHA-256 of the file's path below DIR (its bytes, parts
joined by /, no leading ./); in Python, int.from_bytes(hashlib.sha256(
path).digest()[:8], "big") % N + 1. Any other entry (a file that cannot be
read, a folder that cannot be listed, one left out) is reported by the
shard of its path. 'veltamore merge' joins the N manifests into the one of
the whole tree.

examples:
  veltamore manifest some/dir -o MANIFEST --exclude '*.tmp' --exclude .git
  veltamore manifest -C some/dir -o MANIFEST   # names relative to some/dir
  veltamore manifest some/dir --shard 2/8 -o PART-2
  veltamore manifest /usr/lib/python3* --exclude __pycache__/ --record-options -o MANIFEST)";

constexpr char const* check_examples = R"(Reads lists written by this command or by sha256sum (MANIFEST '-', or none,
is standard input). Prints NAME: OK, NAME: FAILED or NAME: FAILED open or read
for every listed file and, with --new, NAME: NEW for every file under DIR that
is not listed, or NAME: MOVED from OLD for one that holds what a listed file
that is gone held. Lines that are not digest lines are counted and skipped.
Exit status 0 when every file matched; 1 when any failed, could not be read,
is new or has moved, or when the list holds no digest line at all; 2 when the
list cannot be read.

--new may be given again; a file under two of its DIRs is reported once.
Without any --exclude, --exclude-from or --no-follow, the walk of --new
takes the options that the list's first line records (manifest
--record-options). A list that holds NUL bytes is refused unless -z is
given: sha256sum would read each name only up to its first NUL.

A list without any digest line fails, so that a list cut short to nothing
does not pass. The manifest of an empty directory is such a list: check it
with --new DIR, which then finds no new file, or with --allow-empty.

With --shard I/N, only the lines whose name falls in shard I of N are
checked, by the hash that manifest --shard uses, of the name as the list
writes it (relative to -C DIR); with --new, only the new files whose names
fall there are reported. Lines that are not digest lines, and a list
without any, are reported by shard 1 alone.

examples:
  veltamore check MANIFEST --quiet --new some/dir
  veltamore check -C moved/dir MANIFEST        # names relative to moved/dir)";

constexpr char const* merge_examples = R"(Each PART must be sorted by the bytes of its names, as manifest writes it,
and all must have one form: plain lines, --tag lines or -z lines, found
from the parts; --tag or -z requires that form. A part that is not sorted,
a name in two parts, or a line that manifest would not have written is an
error (exit status 2). Each part is read once, a line at a time, so the
parts of any size are merged in little memory.

example:
  for i in 1 2 3 4; do veltamore manifest DIR --shard $i/4 -o PART-$i; done
  veltamore merge PART-1 PART-2 PART-3 PART-4 -o MANIFEST)";

// A count of at least 1, written in decimal digits, blanks around it allowed.
std::optional<std::size_t> count_of(std::string_view text) {
  auto const blank = [](char c) { return c == ' ' || c == '\t' || c == ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  // std::from_chars takes no plus sign, so one is dropped: "+4" gives 4, while "++4" keeps a sign
  // that fails the parse.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::size_t value = 0;
  auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses "4x", from which from_chars would read 4 and stop. The error check
  // covers text without digits, a minus sign and a number too large for size_t; 0 parses but is
  // below the minimum.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1) {
    return std::nullopt;
  }
  return value;
}

// The text is read by count_of twice: CLI11 runs the validator first, which turns a bad text into
// a parse error, so the callback stores a real count. The callback keeps a reference to jobs,
// which must therefore live until parsing is done.
void add_jobs(CLI::App& command, std::optional<std::size_t>& jobs) {
  command
      .add_option_function<std::string>(
          "-j,--jobs", [&jobs](std::string const& text) { jobs = count_of(text); },
          "read N files at a time (default: as many as there are usable processors; "
          "at most 8 per usable processor, and never more than there are files)")
      ->check(CLI::Validator(
          [](std::string& text) {
            // To CLI11 an empty string means the value is valid; any other string is the error's
            // text.
            return count_of(text) ? std::string() : concat("invalid number of jobs: '", text, "'");
          },
          ""))
      ->option_text("N");
}

// I/N, with I from 1 to N.
std::optional<Shard> shard_of_text(std::string_view text) {
  // Splits at the first slash, so "1/2/3" leaves "2/3" as the count, which count_of refuses.
  // Blanks around either number pass, as in "2 / 8".
  std::size_t const slash = text.find('/');
  if (slash == std::string_view::npos) {
    return std::nullopt;
  }
  std::optional<std::size_t> const number = count_of(text.substr(0, slash));
  std::optional<std::size_t> const count = count_of(text.substr(slash + 1));
  // count_of has already ruled out 0, so a Shard that is returned holds 1 <= number <= count:
  // "8/8" passes and "9/8" does not.
  if (!number || !count || *number > *count) {
    return std::nullopt;
  }
  return Shard{*number, *count};
}

// Works as add_jobs does, with shard_of_text as both validator and reader; shard stays empty when
// the option is not given.
void add_shard(CLI::App& command, std::optional<Shard>& shard, std::string_view what) {
  command
      .add_option_function<std::string>(
          "--shard", [&shard](std::string const& text) { shard = shard_of_text(text); },
          std::string(what))
      ->check(CLI::Validator(
          [](std::string& text) {
            return shard_of_text(text)
                       ? std::string()
                       : concat("invalid shard: '", text, "' (give I/N, with I from 1 to N)");
          },
          ""))
      ->option_text("I/N");
}

// Binds the walk's options for both manifest and check; where completes the help texts, which
// differ in the directory they speak of.
void add_walk(CLI::App& command, WalkOptions& walk, std::string_view where) {
  // An option bound to a vector would take every word that follows it. One value for each use
  // keeps "--exclude '*.tmp' some/dir" from taking some/dir as a second pattern, and take_all
  // gathers the values of repeated uses.
  command
      .add_option("--exclude", walk.exclusions,
                  concat("leave out ", where,
                         " the entries whose path below it, or whose name, matches the shell "
                         "pattern (* and ? stop at /, ** does not; a / at its end: directories "
                         "only; at its start, or ./: the path below it only); may be given "
                         "again"))
      ->option_text("PATTERN")
      ->expected(1)
      ->allow_extra_args(false)
      ->take_all();
  command
      .add_option("--exclude-from", walk.exclusion_files,
                  "leave out what the patterns in FILE match, one a line (blank lines and "
                  "lines that begin with # are skipped); may be given again")
      ->option_text("FILE")
      ->expected(1)
      ->allow_extra_args(false)
      ->take_all();
  // A callback and not a bound bool, because giving the flag has to store false in a field that is
  // worded the other way round.
  command.add_flag_function(
      "--no-follow", [&walk](std::int64_t) { walk.follow_links = false; },
      concat("do not follow links ", where, "; leave them out"));
  command.add_flag("-v,--verbose", walk.verbose,
                   "also name every entry left out on purpose: special files, links not "
                   "followed, links back to a directory being walked, broken links, exclusions; "
                   "and each exclusion that matched nothing");
}

// json is bound only when with_json is true; otherwise the reference is not kept and the caller's
// variable stays as it was.
void add_style(CLI::App& command, ListStyle& style, bool& json, bool with_json) {
  CLI::Option* const tag =
      command.add_flag("--tag", style.tagged, "write tag lines: SHA256 (NAME) = DIGEST");
  if (with_json) {
    // excludes makes --json together with --tag a parse error, whichever comes first.
    command.add_flag("--json", json, "write a JSON object of path to digest")->excludes(tag);
  }
  command.add_flag("-z,--zero", style.zero_terminated,
                   "end each line with NUL, not a line feed, and write names unescaped");
}

void add_no_progress(CLI::App& command, bool& no_progress) {
  command.add_flag("--no-progress", no_progress,
                   "show no progress line (it is shown only when standard error is a terminal)");
}

void add_base(CLI::App& command, std::optional<std::string>& base, std::string_view what) {
  command.add_option("-C,--directory", base, std::string(what))->option_text("DIR");
}

// The descriptions of options and commands, wrapped at word boundaries
// to fit beside the names' column in 80 columns.
class HelpFormatter final : public CLI::Formatter {
 public:
  HelpFormatter() {
    // Gives CLI11's option list the same column that make_subcommand pads to, so both lists line
    // up. A name column of 30 and a description of 48 make 78, within the 80 columns.
    column_width(name_columns);
    label("Usage", "usage");
    label("Positionals", "positional arguments");
    label("Subcommands", "commands");
    label("SUBCOMMAND", "COMMAND");
  }

  std::string make_option_desc(CLI::Option const* option) const override {
    return wrapped(option->get_description());
  }

  // Writes one row of the command list: the indented name, padding up to the description column,
  // then the wrapped description, its later lines indented to that same column.
  std::string make_subcommand(CLI::App const* command) const override {
    std::string text;
    std::string const name = concat("  ", command->get_name());
    text += name;
    // "  check" has 7 characters, so 23 spaces follow it. A name that fills the column or more
    // still gets one space, which also keeps the unsigned subtraction from wrapping around.
    text += std::string(name.size() < name_columns ? name_columns - name.size() : 1, ' ');
    std::string const description = wrapped(command->get_description());
    for (char const c : description) {
      text += c;
      if (c == '\n') text += std::string(name_columns, ' ');
    }
    text += '\n';
    return text;
  }

 private:
  static constexpr std::size_t name_columns = 30;
  static constexpr std::size_t description_columns = 48;

  // Fills lines greedily, taking one word at a time up to the next space. A word longer than a
  // whole line is not broken but stands on a line of its own.
  static std::string wrapped(std::string_view text) {
    std::string lines;
    std::size_t line_length = 0;
    while (!text.empty()) {
      // find gives npos for the last word, which min turns into the end of the text.
      std::size_t const end = std::min(text.find(' '), text.size());
      std::string_view const word = text.substr(0, end);
      // Drops the word and the space after it. The last word has no such space, so the length is
      // clamped: removing more than the view holds would be undefined.
      text.remove_prefix(std::min(end + 1, text.size()));
      // The 1 counts the space that would join the word to the line. After 40 characters a word of
      // 7 makes exactly 48 and stays; one of 8 would make 49 and starts a new line.
      if (line_length != 0 && line_length + 1 + word.size() > description_columns) {
        lines += '\n';
        line_length = 0;
      } else if (line_length != 0) {
        lines += ' ';
        ++line_length;
      }
      lines += word;
      line_length += word.size();
    }
    return lines;
  }
};

void describe_command(CLI::App& command) {
  command.group("commands");
  command.get_option("--help")->description("show this help message and exit")->group("options");
}

void describe(CLI::App& app) {
  app.formatter(std::make_shared<HelpFormatter>());
  app.option_defaults()->group("options");
  // CLI11 makes the help option in the App's constructor, before the default group above is set,
  // so its group has to be given by hand.
  app.get_option("--help")->description("show this help message and exit")->group("options");
}

// Everything after the first "--" is the command's own positional
// arguments, however many it has already been given: CLI11 hands them back
// to the program once the command's positionals are satisfied.
std::vector<std::string> take_after_marker(std::vector<std::string>& arguments) {
  auto const marker = std::find(arguments.begin(), arguments.end(), "--");
  // A marker in first place has no command before it, so it is left among the arguments for CLI11
  // to deal with.
  if (marker == arguments.end() || marker == arguments.begin()) {
    return {};
  }
  // Copied before the erase, which ends the life of what marker points to. From "check -- -b" this
  // returns "-b" and leaves "check"; the marker itself is dropped.
  std::vector<std::string> after(marker + 1, arguments.end());
  arguments.erase(marker, arguments.end());
  return after;
}

// Owns the CLI11 app and the option structs it fills. The app holds references to these members,
// so a Parser has to stay where it is from construction until the results are read.
struct Parser {
  CLI::App app{"Hash files, write the manifest of a directory, check one.", std::string(program)};
  HashOptions hash;
  ManifestOptions manifest;
  CheckOptions check;
  MergeOptions merge;
  // These four point to subcommands that app owns. The define methods set them, so none is null
  // once the constructor is done.
  CLI::App* hashing = nullptr;
  CLI::App* manifesting = nullptr;
  CLI::App* checking = nullptr;
  CLI::App* merging = nullptr;
  std::vector<CLI::Option*> reports;  // check's --quiet, --status, --warn

  Parser() {
    // Has to come before the define methods: CLI11 copies the formatter and the option defaults
    // into a subcommand when it is added.
    describe(app);
    app.footer(main_examples);
    app.set_version_flag("-V,--version", concat(program, " ", VELTAMORE_VERSION),
                         "show the version and exit");
    // Exactly one command: a run without one is a parse error, so after a successful parse
    // command() finds the one that was given.
    app.require_subcommand(1);
    define_hash();
    define_manifest();
    define_check();
    define_merge();
  }

  void define_hash() {
    hashing = app.add_subcommand("hash", "print the SHA-256 digest of each file, as sha256sum does");
    describe_command(*hashing);
    hashing->footer(concat("Print the SHA-256 digest of each FILE, in the format of sha256sum.\n\n",
                           hash_examples));
    hashing->add_option("FILE", hash.files, "")->type_name("");
    // Only fills the parameter. With with_json false no option is bound to it, so nothing refers
    // to this local once the method returns.
    bool unused_json = false;
    add_style(*hashing, hash.style, unused_json, false);
    add_jobs(*hashing, hash.jobs);
  }

  void define_manifest() {
    manifesting =
        app.add_subcommand("manifest", "print the digest of every file under a directory");
    describe_command(*manifesting);
    manifesting->footer(concat("Print the manifest of DIR: the digest of every file under it; of "
                               "several DIRs,\none list of them all.\n\n",
                               manifest_examples));
    // Not marked as required, so a command line with -C and no DIR gets through the parser.
    manifesting
        ->add_option("DIR", manifest.directories,
                     "the directories, one list of them all (default with -C: all of it)")
        ->type_name("");
    add_base(*manifesting, manifest.base,
             "name files relative to DIR, and take the directory from inside it");
    manifesting->add_flag("--relative", manifest.relative, "name files relative to the directory");
    manifesting->add_option("-o,--output", manifest.output, "write to FILE, not standard output")
        ->option_text("FILE");
    add_style(*manifesting, manifest.style, manifest.json, true);
    add_jobs(*manifesting, manifest.jobs);
    add_walk(*manifesting, manifest.walk, "under DIR");
    add_no_progress(*manifesting, manifest.no_progress);
    // Bound to the same bool as --no-progress. CLI11 writes to it only for a flag that was given,
    // so the absent one does not undo the other.
    manifesting->add_flag("-q,--quiet", manifest.no_progress, "the same as --no-progress");
    manifesting->add_flag("--record-options", manifest.record_options,
                          "begin with a comment line of the walk's options (--no-follow, "
                          "--exclude), which check --new then takes; sha256sum skips it");
    add_shard(*manifesting, manifest.shard,
              "read only the files of shard I of N, by a hash of their path below DIR "
              "(see below)");
  }

  void define_check() {
    checking = app.add_subcommand("check", "hash every file a list names and compare");
    describe_command(*checking);
    checking->footer(concat("Hash every file that MANIFEST lists and compare with its digest.\n\n",
                            check_examples));
    checking->add_option("MANIFEST", check.list, "")->type_name("");
    add_base(*checking, check.base,
             "take the names in the list, and the DIR of --new, from inside DIR");
    // One value for each use, so that in "check --new some/dir MANIFEST" the last word is still
    // the positional MANIFEST.
    checking
        ->add_option("--new", check.new_directories,
                     "also report the files under DIR that are not listed; may be given again")
        ->option_text("DIR")
        ->expected(1)
        ->allow_extra_args(false)
        ->take_all();
    checking->add_flag("--ignore-missing", check.ignore_missing,
                       "say nothing of listed files that are gone");
    // One setting, as in sha256sum: the last of these options counts.
    reports = {
        checking->add_flag("-q,--quiet")->description("print only failures (progress is still shown)"),
        checking->add_flag("--status")->description("print nothing but errors: the exit status tells"),
        checking->add_flag("-w,--warn")->description("warn about each line that is not a digest line"),
    };
    checking->add_flag("--strict", check.strict, "fail when a line is not a digest line");
    checking->add_flag("--allow-empty", check.allow_empty, "pass a list without any digest line");
    checking->add_flag("-z,--zero", check.zero_terminated, "read a list whose lines end with NUL");
    add_no_progress(*checking, check.no_progress);
    add_jobs(*checking, check.jobs);
    add_walk(*checking, check.walk, "under the DIR of --new");
    add_shard(*checking, check.shard,
              "check only the lines of shard I of N, by a hash of their name (see below)");
  }

  void define_merge() {
    merging = app.add_subcommand("merge", "merge sorted manifests, such as shards, into one");
    describe_command(*merging);
    merging->footer(concat("Merge the manifests PART... into one, sorted by name.\n\n",
                           merge_examples));
    merging->add_option("PART", merge.parts, "")->type_name("");
    merging->add_option("-o,--output", merge.output, "write to FILE, not standard output")
        ->option_text("FILE");
    merging->add_flag("--tag", merge.style.tagged, "require tag lines: SHA256 (NAME) = DIGEST");
    merging->add_flag("-z,--zero", merge.style.zero_terminated,
                      "require lines that end with NUL");
  }

  // Goes through check's options in the order they were given and lets a later report option
  // overwrite an earlier one: "--quiet --warn" gives Warn, "--warn --quiet" gives Quiet. Without
  // any of the three the report is All. It is meaningful only after parsing.
  [[nodiscard]] CheckReport last_report() const {
    CheckReport report = CheckReport::All;
    for (CLI::Option const* given : checking->parse_order()) {
      for (std::size_t i = 0; i < reports.size(); ++i) {
        if (given == reports[i]) {
          // Has to list the values in the order in which reports holds the options, since one
          // index serves both.
          report = std::array{CheckReport::Quiet, CheckReport::Status, CheckReport::Warn}[i];
        }
      }
    }
    return report;
  }

  // The command that the arguments are for, as far as parsing got.
  [[nodiscard]] CLI::App* command() const {
    for (CLI::App* sub : {hashing, manifesting, checking, merging}) {
      if (sub->parsed()) return sub;
    }
    return nullptr;
  }

  // The empty name for no command makes usage_message point to the program's own help.
  [[nodiscard]] std::string name_of(CLI::App const* sub) const {
    return sub == nullptr ? std::string() : sub->get_name();
  }
};

// argparse's wording for a command that does not exist, which CLI11 would
// call a missing one, and the command that may have been meant.
std::optional<Answer> unknown_command(std::vector<std::string> const& arguments) {
  auto const first = std::find_if(arguments.begin(), arguments.end(),
                                  [](std::string const& a) { return !a.starts_with('-'); });
  // Judges the word only when it is the very first argument. After an option it may be that
  // option's value, so "-x hsh" is left to CLI11, while "hsh" alone is answered here.
  if (first == arguments.end() || first != arguments.begin() ||
      std::find(std::begin(commands), std::end(commands), *first) != std::end(commands)) {
    return std::nullopt;
  }
  std::string message = concat("argument COMMAND: invalid choice: '", *first,
                               "' (choose from 'hash', 'manifest', 'check', 'merge')");
  if (std::optional<std::string_view> meant = nearest_word(*first, commands)) {
    message += concat("; did you mean '", *meant, "'?");
  }
  return usage_error("", message);
}

// sha256sum's way to check a list, "-c LIST" or "--check LIST" before any
// command, is the check command.
void take_check_option(std::vector<std::string>& arguments) {
  // Stops at the first word that is not an option, so a -c after a command's name is not touched.
  for (auto given = arguments.begin(); given != arguments.end() && given->starts_with('-') &&
                                       *given != "--";
       ++given) {
    if (*given == "-c" || *given == "--check") {
      // The erase and the insert invalidate the iterator, hence the return right after them.
      // "--quiet -c SUMS" becomes "check --quiet SUMS", so options given before -c become the
      // command's own.
      arguments.erase(given);
      arguments.insert(arguments.begin(), "check");
      return;
    }
  }
}

// The long options of a command, such as "--exclude".
std::vector<std::string> long_options_of(CLI::App const& command) {
  std::vector<std::string> names;
  for (CLI::Option const* option : command.get_options()) {
    // CLI11 keeps long names without their dashes, so they are put back to compare with what was
    // typed.
    for (std::string const& name : option->get_lnames()) {
      names.push_back(concat("--", name));
    }
  }
  return names;
}

// The usage error for an option that the command does not take, when there
// is more to say than CLI11 would: another tool's option and what stands
// for it here, an option of another command, or a near miss.
std::optional<Answer> unknown_option(std::span<CLI::App* const> all, CLI::App const& command,
                                     std::vector<std::string> const& arguments) {
  std::string_view const name = command.get_name();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    std::string_view const given = arguments[i];
    // Positionals are passed over, and so is a lone "-", which is a positional too.
    if (!given.starts_with('-') || given == "-") {
      continue;
    }
    bool const long_form = given.starts_with("--");
    // Cuts off an attached value: "--jobs=4" gives "--jobs" and "-j4" gives "-j". A long option
    // without "=" is kept whole, since find then gives npos.
    std::string_view const option =
        long_form ? given.substr(0, given.find('=')) : given.substr(0, 2);
    if (CLI::Option const* known = command.get_option_no_throw(std::string(option))) {
      bool const value_attached = long_form ? option.size() < given.size() : given.size() > 2;
      // Steps over the value when it is the next argument, so that in "--exclude --tmp" the
      // pattern is not judged as an option. Flags take no value and have a type size of 0, so
      // nothing is skipped after them.
      i += known->get_type_size_max() > 0 && !value_attached ? 1u : 0u;  // its value
      continue;
    }
    if (std::optional<std::string> hint = habit_hint(name, given.substr(0, option.size()))) {
      return usage_error(name, *hint);
    }
    if (!long_form) {
      continue;  // left to CLI11, which knows how short flags combine
    }
    // Looked up before any near miss: "hash --new" is told that --new is an option of check, not
    // offered a word of similar spelling.
    for (CLI::App const* other : all) {
      if (other != &command && other->get_option_no_throw(std::string(option)) != nullptr) {
        return usage_error(name, concat("unrecognized arguments: ", option, " (an option of '",
                                        program, " ", other->get_name(), "')"));
      }
    }
    std::vector<std::string> const known = long_options_of(command);
    // These are views into the strings of known, which has to outlive them and the match taken
    // from them.
    std::vector<std::string_view> const candidates(known.begin(), known.end());
    if (std::optional<std::string_view> meant = nearest_word(option, candidates)) {
      return usage_error(name, concat("unrecognized arguments: ", option, "; did you mean '",
                                      *meant, "'?"));
    }
  }
  // Either nothing is wrong or there is nothing to add; CLI11 then reports whatever it does not
  // accept.
  return std::nullopt;
}

}  // namespace

// With the command "hash" and the message "x" this gives "hash: x (see 'veltamore hash --help')";
// without a command the hint names the program's help.
std::string usage_message(std::string_view command, std::string_view message) {
  if (command.empty()) {
    return concat(message, " (see '", program, " --help')");
  }
  return concat(command, ": ", message, " (see '", program, " ", command, " --help')");
}

// The common form of a usage error: the program's name in front, a line feed at the end and exit
// status 2.
Answer usage_error(std::string_view command, std::string_view message) {
  return Answer{concat(program, ": ", usage_message(command, message), "\n"), false, 2};
}

// Expects the arguments without the program's name, so that a command comes first. They are taken
// by value because the steps below rewrite them.
std::variant<CommandOptions, Answer> parse_command_line(std::vector<std::string> arguments) {
  // Comes first because it puts "check" in front, where the two checks for the command look for
  // it.
  take_check_option(arguments);
  if (std::optional<Answer> unknown = unknown_command(arguments)) {
    return *std::move(unknown);
  }
  // Has to precede the search for unknown options: a file named "--new" after the marker must not
  // be judged as an option.
  std::vector<std::string> positionals = take_after_marker(arguments);
  Parser parser;
  std::array<CLI::App*, 4> const all{parser.hashing, parser.manifesting, parser.checking,
                                     parser.merging};
  for (CLI::App const* command : all) {
    // Looks only at a command in first place and hands on what follows its name; other orders are
    // left to CLI11.
    if (!arguments.empty() && arguments.front() == command->get_name()) {
      std::vector<std::string> const own(arguments.begin() + 1, arguments.end());
      if (std::optional<Answer> unknown = unknown_option(all, *command, own)) {
        return *std::move(unknown);
      }
    }
  }
  std::reverse(arguments.begin(), arguments.end());  // CLI11 takes them from the back
  try {
    // Help, the version and surplus arguments all arrive as exceptions derived from
    // CLI::ParseError, so the handler for that one has to stay last.
    parser.app.parse(arguments);
  } catch (CLI::CallForHelp const&) {
    // CLI11 passes the call on to a parsed subcommand, so "hash --help" shows the help of hash.
    return Answer{parser.app.help(), true, 0};
  } catch (CLI::CallForVersion const& version) {
    return Answer{concat(version.what(), "\n"), true, 0};
  } catch (CLI::ExtrasError const& error) {
    // argparse's words; CLI11's name the arguments after a colon.
    std::string_view const message = error.what();
    // Keeps CLI11's text from its first ": " on, so a message that ends in ": foo" becomes
    // "unrecognized arguments: foo". Without a colon the clamp gives an empty rest, where substr
    // would throw on npos.
    std::string_view const extras = message.substr(std::min(message.find(": "), message.size()));
    return usage_error(parser.name_of(parser.command()),
                       concat("unrecognized arguments", extras));
  } catch (CLI::ParseError const& error) {
    std::string message = error.what();
    // Keeps the usage error on one line.
    std::replace(message.begin(), message.end(), '\n', ' ');
    return usage_error(parser.name_of(parser.command()), message);
  }
  CLI::App const* command = parser.command();
  if (command == parser.hashing) {
    // Appended after those CLI11 found, which keeps the order typed: "hash a -- -b" hashes a, then
    // -b.
    parser.hash.files.insert(parser.hash.files.end(), positionals.begin(), positionals.end());
    return parser.hash;
  }
  if (command == parser.merging) {
    parser.merge.parts.insert(parser.merge.parts.end(), positionals.begin(), positionals.end());
    return parser.merge;
  }
  if (command == parser.manifesting) {
    std::vector<std::string>& directories = parser.manifest.directories;
    directories.insert(directories.end(), positionals.begin(), positionals.end());
    return parser.manifest;
  }
  // check takes a single MANIFEST, so the words after the marker may fill it only when it was not
  // given before. An empty result means there is no error, whether or not the slot was filled.
  auto const one_positional = [&](auto& slot, bool given) -> std::optional<Answer> {
    if (positionals.empty()) return std::nullopt;
    // Refuses "check LIST -- x" as well as "check -- a b"; the message names only the last word,
    // here x or b.
    if (given || positionals.size() > 1) {
      return usage_error(command->get_name(),
                         concat("unrecognized arguments: ", positionals.back()));
    }
    slot = positionals.front();
    return std::nullopt;
  };
  // The three report flags are not bound to a field, so their outcome is worked out here, once the
  // order of parsing is known.
  parser.check.report = parser.last_report();
  if (std::optional<Answer> extra =
          one_positional(parser.check.list, parser.checking->get_option("MANIFEST")->count() > 0)) {
    return *std::move(extra);
  }
  return parser.check;
}

}  // namespace veltamore
