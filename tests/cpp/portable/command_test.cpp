// The command's pure pieces: its command line and its progress line.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "command/command_line.hpp"
#include "command/progress_line.hpp"
#include "command/recorded_options.hpp"
#include "command/usage_hints.hpp"

namespace veltamore {
namespace {

std::variant<CommandOptions, Answer> parsed(std::vector<std::string> arguments) {
  return parse_command_line(std::move(arguments));
}

template <class Options>
Options options_of(std::vector<std::string> arguments) {
  std::variant<CommandOptions, Answer> result = parsed(arguments);
  EXPECT_TRUE(std::holds_alternative<CommandOptions>(result))
      << std::get<Answer>(result).text;
  return std::get<Options>(std::get<CommandOptions>(result));
}

Answer answer_of(std::vector<std::string> arguments) {
  std::variant<CommandOptions, Answer> result = parsed(arguments);
  EXPECT_TRUE(std::holds_alternative<Answer>(result));
  return std::get<Answer>(result);
}

TEST(CommandLine, TheLastOfQuietStatusAndWarnCounts) {
  struct Case {
    std::vector<std::string> arguments;
    CheckReport report;
  } const cases[] = {
      {{"check"}, CheckReport::All},
      {{"check", "-q"}, CheckReport::Quiet},
      {{"check", "--status", "--warn"}, CheckReport::Warn},
      {{"check", "--warn", "L", "--status"}, CheckReport::Status},
      {{"check", "-w", "-q"}, CheckReport::Quiet},
  };
  for (Case const& given : cases) {
    EXPECT_EQ(options_of<CheckOptions>(given.arguments).report, given.report)
        << given.arguments.back();
  }
}

TEST(CommandLine, EverythingAfterTheMarkerIsAName) {
  HashOptions const hash = options_of<HashOptions>({"hash", "a", "-z", "--", "-b", "--", "-"});
  EXPECT_EQ(hash.files, (std::vector<std::string>{"a", "-b", "--", "-"}));
  EXPECT_TRUE(hash.style.zero_terminated);
  EXPECT_EQ(options_of<ManifestOptions>({"manifest", "--", "-d"}).directories,
            (std::vector<std::string>{"-d"}));
  EXPECT_EQ(options_of<ManifestOptions>({"manifest", "a", "b", "--", "-d"}).directories,
            (std::vector<std::string>{"a", "b", "-d"}));
  EXPECT_EQ(options_of<CheckOptions>({"check", "--new", "a", "L", "--new=b"}).new_directories,
            (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(options_of<CheckOptions>({"check", "-q", "--", "-"}).list, "-");
  Answer const extra = answer_of({"check", "L", "--", "e"});
  EXPECT_EQ(extra.text,
            "veltamore: check: unrecognized arguments: e (see 'veltamore check --help')\n");
}

TEST(CommandLine, RepeatedOptionsAndCounts) {
  ManifestOptions const manifest = options_of<ManifestOptions>(
      {"manifest", "--exclude", "*.tmp", "d", "--exclude=.git", "-j", " 7 ", "--no-follow"});
  EXPECT_EQ(manifest.walk.exclusions, (std::vector<std::string>{"*.tmp", ".git"}));
  EXPECT_EQ(manifest.directories, std::vector<std::string>{"d"});
  EXPECT_EQ(manifest.jobs, 7u);
  EXPECT_FALSE(manifest.walk.follow_links);
  EXPECT_FALSE(options_of<HashOptions>({"hash"}).jobs.has_value());
}

TEST(CommandLine, UsageErrorsAreOneLineWithStatus2) {
  struct Case {
    std::vector<std::string> arguments;
    std::string text;
  } const cases[] = {
      {{"manifest", "-j", "0"},
       "veltamore: manifest: --jobs: invalid number of jobs: '0' (see 'veltamore manifest --help')\n"},
      {{"hash", "--jobs", "-3"},
       "veltamore: hash: --jobs: invalid number of jobs: '-3' (see 'veltamore hash --help')\n"},
      {{"verify"},
       "veltamore: argument COMMAND: invalid choice: 'verify' (choose from 'hash', 'manifest', "
       "'check', 'merge') (see 'veltamore --help')\n"},
      {{"check", "--bogus", "x"},
       "veltamore: check: unrecognized arguments: --bogus (see 'veltamore check --help')\n"},
  };
  for (Case const& given : cases) {
    Answer const answer = answer_of(given.arguments);
    EXPECT_EQ(answer.text, given.text);
    EXPECT_EQ(answer.status, 2);
    EXPECT_FALSE(answer.to_standard_output);
  }
  for (std::vector<std::string> const& arguments : std::vector<std::vector<std::string>>{
           {}, {"manifest", "--json", "--tag"}, {"check", "--tag"}, {"manifest", "-o"}}) {
    Answer const answer = answer_of(arguments);
    EXPECT_EQ(answer.status, 2);
    EXPECT_TRUE(answer.text.starts_with("veltamore: ")) << answer.text;
    EXPECT_EQ(answer.text.find('\n'), answer.text.size() - 1) << answer.text;
  }
}

TEST(CommandLine, HelpAndVersionGoToStandardOutput) {
  Answer const help = answer_of({"check", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.to_standard_output);
  EXPECT_NE(help.text.find("usage: veltamore check"), std::string::npos) << help.text;
  EXPECT_NE(help.text.find("--allow-empty"), std::string::npos);
  Answer const version = answer_of({"--version"});
  EXPECT_EQ(version.text, "veltamore " VELTAMORE_TEST_VERSION "\n");
}

TEST(UsageHints, NearestWordByEditDistance) {
  EXPECT_EQ(edit_distance("", "abc"), 3u);
  EXPECT_EQ(edit_distance("chek", "check"), 1u);
  EXPECT_EQ(edit_distance("hsah", "hash"), 1u);  // a swap of neighbours is one edit
  EXPECT_EQ(edit_distance("merge", "merge"), 0u);
  std::string_view const commands[] = {"hash", "manifest", "check", "merge"};
  EXPECT_EQ(nearest_word("manifset", commands), "manifest");
  EXPECT_EQ(nearest_word("merg", commands), "merge");
  EXPECT_EQ(nearest_word("verify", commands), std::nullopt);
  EXPECT_EQ(nearest_word("x", commands), std::nullopt);
}

TEST(RecordedOptions, TheHeaderReadsBackAsWritten) {
  for (RecordedWalk const& walk : {
           RecordedWalk{{}, true},
           RecordedWalk{{"*.tmp", "json/", "it's", "'", "a b", "", "\\", "--no-follow"}, false},
       }) {
    std::optional<std::string> const line = recorded_line(walk);
    ASSERT_TRUE(line.has_value());
    EXPECT_EQ(recorded_header(*line + "\nrest"), *line);
    std::expected<RecordedWalk, std::string> const read = read_recorded(*line);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->exclusions, walk.exclusions) << *line;
    EXPECT_EQ(read->follow_links, walk.follow_links) << *line;
  }
  EXPECT_FALSE(recorded_line(RecordedWalk{{"a\rb"}, true}).has_value());
  EXPECT_FALSE(recorded_header("#veltamore manifest:").has_value());
}

TEST(ProgressLine, SizesDurationsAndTheTimeLeft) {
  EXPECT_EQ(size_text(0), "0 B");
  EXPECT_EQ(size_text(1023), "1023 B");
  EXPECT_EQ(size_text(1024), "1.0 KiB");
  EXPECT_EQ(size_text(1536 * 1024), "1.5 MiB");
  EXPECT_EQ(size_text(1024.0 * 1024 * 1024 * 1024 * 3), "3.0 TiB");
  EXPECT_EQ(duration_text(2.5), "0:02");  // halves to the even second
  EXPECT_EQ(duration_text(59.5), "1:00");
  EXPECT_EQ(duration_text(3599), "59:59");
  EXPECT_EQ(duration_text(3723), "1:02:03");

  EXPECT_EQ(progress_text(Progress{.files = 1234567, .bytes = 2048, .total_files = std::nullopt}, 2),
            "veltamore: 1,234,567 files, 2.0 KiB, 1.0 KiB/s");
  EXPECT_EQ(progress_text(Progress{.files = 250, .bytes = 100, .total_files = 1000}, 10),
            "veltamore: 250/1,000 files, 100 B, 10 B/s, ETA 0:30");
  EXPECT_EQ(progress_text(Progress{.files = 0, .bytes = 0, .total_files = 5}, 1),
            "veltamore: 0/5 files, 0 B, 0 B/s");
}

// The line stays below the terminal's width, so that it never wraps.
TEST(ProgressLine, WholeFieldsAreDroppedToFitTheWidth) {
  std::string const line = "veltamore: 250/1,000 files, 100 B, 10 B/s, ETA 0:30";  // 51
  struct Case {
    std::size_t columns;
    std::string_view shown;
  };
  for (Case const& given : {
           Case{100, line},
           Case{52, line},
           Case{51, "veltamore: 250/1,000 files, 100 B, 10 B/s"},
           Case{40, "veltamore: 250/1,000 files, 100 B"},
           Case{34, "veltamore: 250/1,000 files, 100 B"},
           Case{33, "veltamore: 250/1,000 files"},
           Case{20, "veltamore: 250/1,00"},  // the first field alone is cut
           Case{1, ""},
           Case{0, line},  // not known: 80 columns
       }) {
    EXPECT_EQ(fitted(line, given.columns), given.shown) << given.columns;
  }
}

}  // namespace
}  // namespace veltamore
