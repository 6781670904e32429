// Opening and reading files, the buffered reader, handle ownership,
// directory listings and metadata, against a scratch directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "veltamore/directory.hpp"
#include "veltamore/file.hpp"
#include "scratch_directory.hpp"

namespace veltamore {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Exercises the file and directory functions against real kernel objects: files, links, pipes and
// directories made for the test, and /dev/null. Helpers turn results into plain values to compare:
// read_once and read_buffered give the bytes as a string, with "" for the end, and list_all drains
// a listing into a multiset of names. Failures are checked by the system's error code, or by the
// message where a path is refused for a NUL. Ownership is checked from outside, by asking the
// kernel whether a descriptor number is still open or by counting the entries of /proc/self/fd.
// Entries are opened or queried through a listing that has to stay alive, with the full path
// passed beside it.
constexpr std::string_view nul_message = "strings passed to WinAPI cannot contain NULs";

// F_GETFD changes nothing and fails for a number that is not open. The answer is about the number,
// not the file behind it: if another open has reused the number, this gives true.
bool is_open(int descriptor) { return ::fcntl(descriptor, F_GETFD) != -1; }

// Reads once into a buffer of `size` bytes; the bytes read, or a failure.
std::expected<std::string, IoError> read_once(FileHandle const& file, std::size_t size) {
  std::string buffer(size, '\0');
  std::expected<std::size_t, IoError> count =
      read_some(file, std::as_writable_bytes(std::span(buffer)));
  // A failure goes back to the caller without failing the test here, so that tests which expect
  // one can look at its code.
  if (!count) return std::unexpected(count.error());
  // Compared before the resize, which would otherwise grow the string with NULs for a count beyond
  // the buffer.
  EXPECT_LE(*count, size);
  buffer.resize(*count);
  return buffer;
}

// Unlike read_once, this takes any failure as a test failure. It then returns a marker that no
// test expects, so that a failure is not mistaken for the "" of an end of file.
std::string read_buffered(BufferedReader& reader, std::size_t size) {
  std::string buffer(size, '\0');
  std::expected<std::size_t, IoError> count = reader.read(std::as_writable_bytes(std::span(buffer)));
  EXPECT_TRUE(count.has_value());
  if (!count) return "<failure>";
  EXPECT_LE(*count, size);
  buffer.resize(*count);
  return buffer;
}

// Moving by 0 from the current position changes nothing and gives the kernel's offset. For a
// buffered reader that is how far it has taken bytes from the file, which can be ahead of what its
// caller has received.
off_t file_position(FileHandle const& file) { return ::lseek(file.get(), 0, SEEK_CUR); }

using FileReading = ScratchDirectory;

TEST_F(FileReading, OpenFailures) {
  std::expected<FileHandle, IoError> missing = open_for_reading(path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().os_code(), ENOENT);
  EXPECT_EQ(missing.error().kind(), ErrorKind::EntityNotFound);

  // A regular file in the middle of a path gives ENOTDIR, not ENOENT, although nothing exists
  // under that name either.
  std::expected<FileHandle, IoError> below_a_file =
      open_for_reading(write_file("file", "x") + "/below");
  ASSERT_FALSE(below_a_file.has_value());
  EXPECT_EQ(below_a_file.error().os_code(), ENOTDIR);

  std::expected<FileHandle, IoError> empty_path = open_for_reading("");
  ASSERT_FALSE(empty_path.has_value());
  EXPECT_EQ(empty_path.error().os_code(), ENOENT);

  // The NUL is refused before the system is asked, even where the part
  // before it names a file that exists.
  std::string const with_nul = write_file("present", "x") + "\0/x"s;
  std::expected<FileHandle, IoError> nul = open_for_reading(with_nul);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().os_code(), std::nullopt);
  EXPECT_EQ(nul.error().kind(), ErrorKind::InvalidInputParameter);
  EXPECT_EQ(nul.error().message(), nul_message);
}

TEST_F(FileReading, OpenedFileIsCloseOnExec) {
  std::expected<FileHandle, IoError> file = open_for_reading(write_file("a", "abc"));
  ASSERT_TRUE(file.has_value());
  int const flags = ::fcntl(file->get(), F_GETFD);
  ASSERT_NE(flags, -1);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
  // The access mode is a field of several bits and O_RDONLY is 0 on Linux, so it has to be masked
  // out and compared; testing it as a single flag would tell nothing.
  EXPECT_EQ(::fcntl(file->get(), F_GETFL) & O_ACCMODE, O_RDONLY);
}

TEST_F(FileReading, ReadsNoMoreThanAskedAndZeroAtTheEndAgainAndAgain) {
  std::expected<FileHandle, IoError> file = open_for_reading(write_file("a", "hello world"));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(read_once(*file, 5), "hello");
  // A request for no bytes must not move the position: after the 5 bytes of "hello" and these 0,
  // the next read still gives all 6 bytes of " world".
  EXPECT_EQ(read_once(*file, 0), "");
  EXPECT_EQ(read_once(*file, 100), " world");
  for (int again = 0; again < 3; ++again) {
    EXPECT_EQ(read_once(*file, 100), "");
  }

  std::expected<FileHandle, IoError> empty = open_for_reading(write_file("empty", ""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(read_once(*empty, 100), "");
  EXPECT_EQ(read_once(*empty, 100), "");
}

TEST_F(FileReading, PipeWhoseWriterHasClosedGivesZero) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // The handle takes over the reading end and closes it. The writing end stays a plain descriptor,
  // which the test closes by hand.
  FileHandle reading(ends[0]);
  ASSERT_EQ(::write(ends[1], "xy", 2), 2);
  ::close(ends[1]);
  EXPECT_EQ(read_once(reading, 100), "xy");
  // The pipe is now empty. This gives 0 because no writer is left; with the writing end still
  // open, the read would block and the test would hang.
  EXPECT_EQ(read_once(reading, 100), "");
  EXPECT_EQ(read_once(reading, 100), "");
}

TEST_F(FileReading, ReadingADirectoryFailsAndLeavesItOpen) {
  std::expected<FileHandle, IoError> directory = open_for_reading(make_directory("d"));
  ASSERT_TRUE(directory.has_value());  // the system allows the open
  std::expected<std::string, IoError> read = read_once(*directory, 16);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().os_code(), EISDIR);
  // A failed read must leave the handle as it was; closing is left to its destructor.
  EXPECT_TRUE(is_open(directory->get()));
}

TEST_F(FileReading, BufferedReaderPassesLargeRequestsStraightThrough) {
  std::expected<FileHandle, IoError> file = open_for_reading(write_file("a", "0123456789"));
  ASSERT_TRUE(file.has_value());
  BufferedReader reader(std::move(*file), 4);
  // Through a buffer of 4 bytes no read could give more than 4.
  EXPECT_EQ(read_buffered(reader, 8), "01234567");
  // The offset equals the 8 bytes handed out, so nothing was read ahead into the buffer.
  EXPECT_EQ(file_position(reader.file()), 8);
  // A request as large as the buffer, with two bytes left in the file: a short count is a normal
  // result, and the end shows only in the next read.
  EXPECT_EQ(read_buffered(reader, 4), "89");
  EXPECT_EQ(read_buffered(reader, 4), "");
  EXPECT_EQ(read_buffered(reader, 4), "");
}

TEST_F(FileReading, BufferedReaderServesSmallRequestsFromARefill) {
  std::expected<FileHandle, IoError> file = open_for_reading(write_file("a", "0123456789"));
  ASSERT_TRUE(file.has_value());
  BufferedReader reader(std::move(*file), 4);
  EXPECT_EQ(read_buffered(reader, 1), "0");
  EXPECT_EQ(file_position(reader.file()), 4);  // one refill of the whole capacity
  EXPECT_EQ(read_buffered(reader, 2), "12");
  // What is left in the buffer comes first, even for a large request.
  EXPECT_EQ(read_buffered(reader, 8), "3");
  // The offset has not moved since the refill: the request for 8 bytes was answered with the
  // single buffered byte "3", without reading more from the file to fill it up.
  EXPECT_EQ(file_position(reader.file()), 4);
  // Empty again: a large request goes straight through.
  EXPECT_EQ(read_buffered(reader, 5), "45678");
  // 4 from the refill and 5 read directly make 9. Had the request gone through the buffer, it
  // could have given at most 4 bytes.
  EXPECT_EQ(file_position(reader.file()), 9);
  EXPECT_EQ(read_buffered(reader, 3), "9");
  EXPECT_EQ(read_buffered(reader, 3), "");
  EXPECT_EQ(read_buffered(reader, 30), "");
}

#ifdef __SANITIZE_ADDRESS__
// From the sanitizer's runtime (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// Bytes the allocator has handed out and not yet taken back: the C
// library's, or the sanitizer's, which replaces it.
std::size_t heap_in_use() {
#ifdef __SANITIZE_ADDRESS__
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 const info = ::mallinfo2();
  // glibc counts blocks it maps separately in hblkhd and not in uordblks. Large blocks are often
  // obtained that way, so without the second figure a big buffer could be missed.
  return info.uordblks + info.hblkhd;
#endif
}

// A buffer large enough that obtaining it cannot go unseen in the
// allocator's figures.
TEST_F(FileReading, BufferedReaderObtainsItsBufferOnlyForSmallRequests) {
  constexpr std::size_t capacity = std::size_t{32} << 20;
  // As large as the reader's capacity, so that a request for all of it does not count as small. It
  // is allocated before the first measurement and so does not appear in the difference.
  std::vector<std::byte> destination(capacity);
  std::expected<FileHandle, IoError> file = open_for_reading(write_file("a", "0123456789"));
  ASSERT_TRUE(file.has_value());
  BufferedReader reader(std::move(*file), capacity);
  // Taken after the reader is built, so a buffer obtained in the constructor would already be
  // included and the last check of this test would fail.
  std::size_t const before = heap_in_use();
  std::expected<std::size_t, IoError> count = reader.read(destination);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 10u);
  count = reader.read(destination);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0u);
  // Half the capacity, 16 MiB, is left as room for unrelated small allocations, while the 32 MiB
  // buffer would still exceed it.
  EXPECT_LT(heap_in_use(), before + capacity / 2) << "the buffer was obtained";

  // The file is already at its end, so this gives 0 bytes; the request is made for its size alone,
  // which sends it through the buffer.
  count = reader.read(std::span(destination).first(1));
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 0u);
  EXPECT_GE(heap_in_use(), before + capacity) << "a small request obtained no buffer";
}

TEST_F(FileReading, BufferedReaderRefillTakesWhatAPipeHas) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  BufferedReader reader{FileHandle(ends[0]), 64};
  ASSERT_EQ(::write(ends[1], "ab", 2), 2);
  // The pipe holds 2 bytes, the buffer has room for 64 and the writer is still open. A refill that
  // insisted on filling the buffer would block here for good.
  EXPECT_EQ(read_buffered(reader, 1), "a");
  EXPECT_EQ(read_buffered(reader, 1), "b");
  ASSERT_EQ(::write(ends[1], "cde", 3), 3);
  ::close(ends[1]);
  // The request for 10 is below the capacity of 64 and goes through a refill, which gives the 3
  // bytes there are. The last request, for 100, checks the end on the direct path as well.
  EXPECT_EQ(read_buffered(reader, 10), "cde");
  EXPECT_EQ(read_buffered(reader, 10), "");
  EXPECT_EQ(read_buffered(reader, 100), "");
}

TEST_F(FileReading, BufferedReaderReportsAFailedReadEitherWay) {
  // With a capacity of 4, the sizes lie below, at and above it, so both the refill and the direct
  // read meet the error.
  for (std::size_t size : {1u, 4u, 100u}) {
    std::expected<FileHandle, IoError> directory = open_for_reading(make_directory("d"));
    ASSERT_TRUE(directory.has_value());
    BufferedReader reader(std::move(*directory), 4);
    std::string buffer(size, '\0');
    // The second round makes sure that a failed refill does not leave the reader claiming an end
    // of file or handing out bytes it never read.
    for (int again = 0; again < 2; ++again) {
      std::expected<std::size_t, IoError> count =
          reader.read(std::as_writable_bytes(std::span(buffer)));
      ASSERT_FALSE(count.has_value()) << "size " << size;
      EXPECT_EQ(count.error().os_code(), EISDIR);
    }
  }
}

TEST(FileHandle, MovesAndClosesExactlyOnce) {
  int const descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(descriptor, 0);
  FileHandle first(descriptor);
  {
    FileHandle second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(first.get(), -1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.get(), descriptor);
    EXPECT_TRUE(is_open(descriptor));
  }
  // The inner scope has ended, so the handle that received the descriptor has closed it, while the
  // moved-from one is still alive.
  EXPECT_FALSE(is_open(descriptor));

  // Put an unrelated file at the same number: the moved-from handle must
  // not close it when it goes.
  int const unrelated = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(unrelated, 0);
  // open gives the lowest free number, which is usually the one just closed. If a lower one was
  // free, dup2 puts the file at the wanted number and the extra descriptor is closed.
  if (unrelated != descriptor) {
    ASSERT_EQ(::dup2(unrelated, descriptor), descriptor);
    ::close(unrelated);
  }
  { FileHandle gone(std::move(first)); }
  // Assignment closes what the target held before. The target holds nothing here, so the unrelated
  // file must survive this as well as the end of the handle above.
  first = FileHandle();
  EXPECT_TRUE(is_open(descriptor));
  ::close(descriptor);
}

TEST(FileHandle, MoveAssignmentClosesTheOneReplaced) {
  int const a = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int const b = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    FileHandle source(a);
    FileHandle target(b);
    target = std::move(source);
    // Checked while both handles are alive: the replaced descriptor is closed by the assignment
    // itself, not later by a destructor.
    EXPECT_FALSE(is_open(b));
    EXPECT_TRUE(is_open(a));
    EXPECT_EQ(target.get(), a);
    EXPECT_FALSE(source);
  }
  EXPECT_FALSE(is_open(a));
}

TEST(FileHandle, DefaultHoldsNothing) {
  FileHandle empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.get(), -1);
}

using DirectoryListingTest = ScratchDirectory;

// All entries of a listing, and whether every later call gave the end.
std::multiset<std::string> list_all(DirectoryListing& listing) {
  // A multiset, so that a name given twice makes the comparison fail instead of vanishing.
  std::multiset<std::string> names;
  for (;;) {
    std::expected<std::optional<DirectoryEntry>, IoError> entry = next_entry(listing);
    EXPECT_TRUE(entry.has_value());
    // Two levels: the outer one is a failure, the inner one the end of the listing. The failure
    // has to leave the loop too, since EXPECT_TRUE does not, and a lasting error would repeat
    // without end.
    if (!entry || !*entry) break;
    std::string_view const name = (*entry)->name;
    // Reads one place past the view on purpose: an entry's name has to be followed by a NUL, so
    // that it can be passed on as a C string without a copy.
    EXPECT_EQ(name.data()[name.size()], '\0');
    names.emplace(name);
  }
  for (int again = 0; again < 3; ++again) {
    std::expected<std::optional<DirectoryEntry>, IoError> entry = next_entry(listing);
    EXPECT_TRUE(entry.has_value() && !entry->has_value()) << "an entry after the end";
  }
  return names;
}

TEST_F(DirectoryListingTest, OpenFailures) {
  struct Row {
    std::string path;
    int code;
  };
  // The rows are evaluated in order, so the third creates "file" before the fourth asks for
  // something below it.
  Row const rows[] = {
      {"", ENOENT},
      {path("missing"), ENOENT},
      {write_file("file", "x"), ENOTDIR},
      {path("file") + "/below", ENOTDIR},
  };
  for (Row const& row : rows) {
    std::expected<DirectoryListing, IoError> listing = open_listing(row.path);
    ASSERT_FALSE(listing.has_value()) << row.path;
    EXPECT_EQ(listing.error().os_code(), row.code) << row.path;
  }
  // Cut off at the NUL, this path would name the scratch directory itself and open without an
  // error.
  std::expected<DirectoryListing, IoError> nul = open_listing(root_ + "\0"s);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().message(), nul_message);
}

// The count includes the descriptor that the iterator itself holds on /proc/self/fd. It is there
// in every call, so differences between two counts are right though each is one too high.
std::size_t open_descriptor_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST_F(DirectoryListingTest, DirectoryWithOnlyDotAndDotDotEndsAtOnce) {
  std::size_t const descriptors = open_descriptor_count();
  std::expected<DirectoryListing, IoError> listing = open_listing(make_directory("empty"));
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(open_descriptor_count(), descriptors + 1);
  EXPECT_TRUE(list_all(*listing).empty());
  // Entries read ahead are still resolved against it until it is released.
  EXPECT_EQ(open_descriptor_count(), descriptors + 1);
  { DirectoryListing const released = std::move(*listing); }
  EXPECT_EQ(open_descriptor_count(), descriptors) << "releasing did not close the listing";
}

TEST_F(DirectoryListingTest, EntriesReadAheadOpenAfterTheEnd) {
  write_file("file", "content");
  std::expected<DirectoryListing, IoError> listing = open_listing(root_);
  ASSERT_TRUE(listing.has_value());
  EXPECT_EQ(list_all(*listing), std::multiset<std::string>{"file"});
  // Built by hand from the name, since the listing has already been read to its end. Opening it
  // works only while the listing still holds its directory open.
  DirectoryEntry const entry{"file", EntryKind::RegularFile};
  std::expected<OpenedEntry, IoError> opened =
      open_entry_at(*listing, entry, path("file"), Links::Followed);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(read_once(opened->file, 100), "content");
}

TEST_F(DirectoryListingTest, NamesThatOnlyBeginWithFullStopsAreEntries) {
  for (std::string_view name : {"...", ".hidden", "..x", ".x.", "plain", "\xFF\xFE"}) {
    write_file(name, "");
  }
  make_directory("sub");
  // The target does not exist. A listing gives the names in the directory without following them,
  // so the link is expected all the same.
  make_link("link", "missing");
  std::expected<DirectoryListing, IoError> listing = open_listing(root_);
  ASSERT_TRUE(listing.has_value());
  std::multiset<std::string> const expected = {
      "...", ".hidden", "..x", ".x.", "plain", "\xFF\xFE", "sub", "link"};
  EXPECT_EQ(list_all(*listing), expected);

  // The same through a path that ends with a slash.
  std::expected<DirectoryListing, IoError> again = open_listing(root_ + "/");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(list_all(*again), expected);
}

TEST_F(DirectoryListingTest, ListingMovesWithoutClosingTwice) {
  write_file("a", "");
  std::expected<DirectoryListing, IoError> opened = open_listing(root_);
  ASSERT_TRUE(opened.has_value());
  DirectoryListing listing(std::move(*opened));
  // The moved-from listing has ended.
  std::expected<std::optional<DirectoryEntry>, IoError> nothing = next_entry(*opened);
  EXPECT_TRUE(nothing.has_value() && !nothing->has_value());
  // The call on the moved-from listing must not have used up an entry: "a" still has to come from
  // the new owner.
  EXPECT_EQ(list_all(listing), std::multiset<std::string>{"a"});
}

// Entries are resolved against the listing's own directory.
TEST_F(DirectoryListingTest, EntriesOpenedThroughTheirListing) {
  write_file("file", "content");
  make_directory("sub");
  write_file("sub/inner", "");
  make_link("link_to_sub", "sub");
  make_link("link_to_file", "file");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);

  std::expected<DirectoryListing, IoError> listing = open_listing(root_);
  ASSERT_TRUE(listing.has_value());
  // What the listing says of each entry, where the file system says anything.
  std::map<std::string, EntryKind> kinds;
  for (;;) {
    std::expected<std::optional<DirectoryEntry>, IoError> entry = next_entry(*listing);
    ASSERT_TRUE(entry.has_value());
    if (!*entry) break;
    kinds.emplace((*entry)->name, (*entry)->kind);
  }
  std::map<std::string, EntryKind> const expected_kinds = {
      {"file", EntryKind::RegularFile},  {"sub", EntryKind::Directory},
      {"link_to_sub", EntryKind::Link},  {"link_to_file", EntryKind::Link},
      {"fifo", EntryKind::Special},
  };
  // Equal sizes, together with the search for each expected name below, mean that there are no
  // extra entries either.
  ASSERT_EQ(kinds.size(), expected_kinds.size());
  for (auto const& [name, kind] : expected_kinds) {
    ASSERT_TRUE(kinds.contains(name)) << name;
    // Some file systems do not tell the type in the directory entry, so Unknown is accepted; a
    // wrong kind is not.
    EXPECT_TRUE(kinds.at(name) == kind || kinds.at(name) == EntryKind::Unknown) << name;
  }

  listing = open_listing(root_);
  ASSERT_TRUE(listing.has_value());
  for (std::string_view name : {"sub", "link_to_sub"}) {
    // Unknown gives no hint, so the kind checked below has to come from the system and not from
    // the entry passed in.
    DirectoryEntry const entry{name, EntryKind::Unknown};
    std::expected<PathMetadata, IoError> metadata =
        query_metadata_at(*listing, entry, path(name), Links::Followed);
    ASSERT_TRUE(metadata.has_value()) << name;
    EXPECT_TRUE(metadata->is_directory());
    std::expected<OpenedEntry, IoError> opened =
        open_entry_at(*listing, entry, path(name), Links::Followed);
    ASSERT_TRUE(opened.has_value()) << name;
    EXPECT_TRUE(opened->metadata.is_directory());
    // The query and the open resolve the name separately; both must arrive at the same object, for
    // the link as well as for the directory itself.
    EXPECT_EQ(opened->metadata.identity, metadata->identity);
    std::expected<DirectoryListing, IoError> below = listing_of(std::move(opened->file), path(name));
    ASSERT_TRUE(below.has_value()) << name;
    EXPECT_EQ(list_all(*below), std::multiset<std::string>{"inner"});
  }
  for (std::string_view name : {"file", "link_to_file"}) {
    DirectoryEntry const entry{name, EntryKind::Unknown};
    std::expected<PathMetadata, IoError> metadata =
        query_metadata_at(*listing, entry, path(name), Links::Followed);
    ASSERT_TRUE(metadata.has_value()) << name;
    EXPECT_TRUE(metadata->is_regular_file());
    std::expected<OpenedEntry, IoError> opened =
        open_entry_at(*listing, entry, path(name), Links::Followed);
    ASSERT_TRUE(opened.has_value()) << name;
    EXPECT_TRUE(opened->metadata.is_regular_file());
    EXPECT_EQ(read_once(opened->file, 100), "content");
  }
  // A pipe without a writer does not hold the open up.
  std::expected<OpenedEntry, IoError> fifo =
      open_entry_at(*listing, DirectoryEntry{"fifo", EntryKind::Unknown}, path("fifo"),
                    Links::Followed);
  ASSERT_TRUE(fifo.has_value());
  // The open succeeds for a pipe too, so a caller has to look at the kind before reading from it.
  EXPECT_EQ(fifo->metadata.kind, EntryKind::Special);

  DirectoryEntry const missing{"missing", EntryKind::Unknown};
  std::expected<OpenedEntry, IoError> not_opened =
      open_entry_at(*listing, missing, path("missing"), Links::Followed);
  ASSERT_FALSE(not_opened.has_value());
  EXPECT_EQ(not_opened.error().os_code(), ENOENT);
  std::expected<PathMetadata, IoError> no_metadata =
      query_metadata_at(*listing, missing, path("missing"), Links::Followed);
  ASSERT_FALSE(no_metadata.has_value());
  EXPECT_EQ(no_metadata.error().os_code(), ENOENT);
}

// Links not followed: asked about, they are links; they are never opened.
TEST_F(DirectoryListingTest, LinksNotFollowed) {
  write_file("file", "content");
  make_directory("sub");
  make_link("link_to_sub", "sub");
  make_link("link_to_file", "file");
  make_link("broken", "missing");
  std::expected<DirectoryListing, IoError> listing = open_listing(root_);
  ASSERT_TRUE(listing.has_value());
  struct Row {
    std::string_view name;
    EntryKind kind;
  };
  Row const rows[] = {{"file", EntryKind::RegularFile},
                      {"sub", EntryKind::Directory},
                      {"link_to_sub", EntryKind::Link},
                      {"link_to_file", EntryKind::Link},
                      {"broken", EntryKind::Link}};
  for (Row const& row : rows) {
    DirectoryEntry const entry{row.name, EntryKind::Unknown};
    std::expected<PathMetadata, IoError> metadata =
        query_metadata_at(*listing, entry, path(row.name), Links::NotFollowed);
    ASSERT_TRUE(metadata.has_value()) << row.name;
    EXPECT_EQ(metadata->kind, row.kind) << row.name;
    std::expected<OpenedEntry, IoError> opened =
        open_entry_at(*listing, entry, path(row.name), Links::NotFollowed);
    if (row.kind == EntryKind::Link) {
      ASSERT_FALSE(opened.has_value()) << row.name;
      // This holds for "broken" as well: the open stops at the link itself, so the missing target
      // never turns the error into ENOENT.
      EXPECT_EQ(opened.error().os_code(), ELOOP) << row.name;
    } else {
      ASSERT_TRUE(opened.has_value()) << row.name;
      EXPECT_EQ(opened->metadata.kind, row.kind) << row.name;
    }
  }
}

// A directory opened again below one that is open: links followed, or,
// when not, none on the way or at the end; each gives the identity of
// what it opened.
TEST_F(DirectoryListingTest, DirectoriesOpenedAgainBelowAnOpenOne) {
  write_file("sub/inner/file", "x");
  make_link("link_to_sub", "sub");
  std::expected<OpenedDirectory, IoError> base = open_directory(root_);
  ASSERT_TRUE(base.has_value());
  EXPECT_EQ(base->identity, query_metadata(root_)->identity);
  struct Row {
    std::string_view relative;
    Links links;
    int code;  // of the failure, 0 when it opens
  };
  // A link that is not followed gives ENOTDIR here, on the way or at the end, unlike the ELOOP of
  // open_entry_at, because a directory is asked for. Doubled and trailing slashes make no
  // difference.
  Row const rows[] = {
      {"sub/inner", Links::NotFollowed, 0},
      {"sub//inner/", Links::NotFollowed, 0},
      {"sub/inner", Links::Followed, 0},
      {"link_to_sub/inner", Links::Followed, 0},
      {"link_to_sub/inner", Links::NotFollowed, ENOTDIR},
      {"link_to_sub", Links::NotFollowed, ENOTDIR},
      {"sub/inner/file", Links::NotFollowed, ENOTDIR},
      {"sub/missing", Links::NotFollowed, ENOENT},
  };
  for (Row const& row : rows) {
    std::string const where = path(row.relative);
    std::expected<OpenedDirectory, IoError> opened =
        open_directory_below(base->listing, row.relative, where, row.links);
    if (row.code != 0) {
      ASSERT_FALSE(opened.has_value()) << row.relative;
      EXPECT_EQ(opened.error().os_code(), row.code) << row.relative;
      continue;
    }
    ASSERT_TRUE(opened.has_value()) << row.relative;
    // Every row that opens leads to sub/inner, by whatever road, so one expected identity serves
    // them all. A row that opens another directory would need its own.
    EXPECT_EQ(opened->identity, query_metadata(path("sub/inner"))->identity) << row.relative;
    EXPECT_EQ(list_all(opened->listing), std::multiset<std::string>{"file"}) << row.relative;
  }
}

TEST_F(DirectoryListingTest, ListingOfAFileFailsAndClosesIt) {
  std::expected<FileHandle, IoError> file = open_for_reading(write_file("file", "x"));
  ASSERT_TRUE(file.has_value());
  // Kept before the move, after which the handle no longer gives the number.
  int const descriptor = file->get();
  std::expected<DirectoryListing, IoError> listing = listing_of(std::move(*file), path("file"));
  ASSERT_FALSE(listing.has_value());
  EXPECT_EQ(listing.error().os_code(), ENOTDIR);
  EXPECT_FALSE(is_open(descriptor));
}

using Metadata = ScratchDirectory;

TEST_F(Metadata, FollowsLinks) {
  struct Row {
    std::string path;
    bool exists;
    bool directory;
    int code;  // of query_metadata's failure, 0 when it succeeds
  };
  std::string const directory = make_directory("dir");
  std::string const file = write_file("file", "x");
  // The relative target is resolved from the directory that holds the link, not from the working
  // directory. The loop points at itself, so following it ends in ELOOP instead of a missing file.
  Row const rows[] = {
      {directory, true, true, 0},
      {make_link("link_to_dir", directory), true, true, 0},
      {make_link("relative_link_to_dir", "dir"), true, true, 0},
      {make_link("link_to_link_to_dir", path("link_to_dir")), true, true, 0},
      {file, true, false, 0},
      {make_link("link_to_file", file), true, false, 0},
      {make_link("broken_link", path("missing")), false, false, ENOENT},
      {make_link("loop", path("loop")), false, false, ELOOP},
      {path("missing"), false, false, ENOENT},
      {file + "/below", false, false, ENOTDIR},
      {"", false, false, ENOENT},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.path);
    // path_exists has no way to give an error, so a broken link, a loop and a path below a file
    // all count as not existing.
    EXPECT_EQ(path_exists(row.path), row.exists);
        std::expected<PathMetadata, IoError> metadata = query_metadata(row.path);
    if (row.code == 0) {
      ASSERT_TRUE(metadata.has_value());
      EXPECT_EQ(metadata->is_directory(), row.directory);
      // The rows that succeed name directories or regular files and nothing else; a pipe would be
      // neither and break this check.
      EXPECT_EQ(metadata->is_regular_file(), !row.directory);
    } else {
      ASSERT_FALSE(metadata.has_value());
      EXPECT_EQ(metadata.error().os_code(), row.code);
    }
  }
  std::expected<PathMetadata, IoError> nul = query_metadata(file + "\0"s);
  ASSERT_FALSE(nul.has_value());
  EXPECT_EQ(nul.error().message(), nul_message);
  EXPECT_FALSE(path_exists(file + "\0"s));
}

TEST_F(Metadata, SameObjectThroughALink) {
  std::string const file = write_file("file", "x");
  std::string const link = make_link("link", file);
  // The same content as the first file, so that equal bytes cannot pass for the same object.
  std::string const other = write_file("other", "x");
  std::expected<PathMetadata, IoError> a = query_metadata(file);
  std::expected<PathMetadata, IoError> b = query_metadata(link);
  std::expected<PathMetadata, IoError> c = query_metadata(other);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(a->identity, b->identity);
  EXPECT_NE(a->identity, c->identity);
}

}  // namespace
}  // namespace veltamore
