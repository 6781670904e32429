// What the core asks of the process on Windows: the random seed, standard
// error, the name of the thread, and memory in whole pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "os/windows/windows.hpp"
#include "veltamore/pages.hpp"
#include "veltamore/process.hpp"
#include "windows_test.hpp"

namespace veltamore {
namespace {

using testing::running_under_wine;

// ProcessPrng where the system has it; Wine 8 has no bcryptprimitives.dll,
// and the seed comes from BCryptGenRandom there.
TEST(RandomSource, FillsFromTheSystemsSource) {
  HMODULE const primitives =
      LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  bool const has_process_prng =
      primitives != nullptr && GetProcAddress(primitives, "ProcessPrng") != nullptr;
  EXPECT_EQ(has_process_prng, !running_under_wine());
  std::array<std::byte, 16> first{};
  std::array<std::byte, 16> second{};
  fill_from_random_source(first);
  fill_from_random_source(second);
  EXPECT_NE(first, second);
  EXPECT_NE(first, (std::array<std::byte, 16>{}));
}

TEST(StandardError, WritesStraightToTheStandardErrorHandle) {
  HANDLE reader = nullptr;
  HANDLE writer = nullptr;
  ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
  HANDLE const previous = GetStdHandle(STD_ERROR_HANDLE);
  SetStdHandle(STD_ERROR_HANDLE, writer);
  write_to_standard_error("a fault report\n");
  SetStdHandle(STD_ERROR_HANDLE, previous);
  CloseHandle(writer);
  char buffer[64];
  DWORD read = 0;
  ASSERT_TRUE(ReadFile(reader, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "a fault report\n");
  CloseHandle(reader);
}

TEST(ThreadDescription, NamesTheThreadAndItsId) {
  std::string const id = std::to_string(GetCurrentThreadId());
  EXPECT_EQ(thread_description(), "thread '<unnamed>' (" + id + ")");
  // Not in MinGW-w64's headers: looked up as the module looks up its partner.
  using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  auto const set_description = reinterpret_cast<SetThreadDescriptionFunction>(
      reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  ASSERT_NE(set_description, nullptr);
  ASSERT_TRUE(SUCCEEDED(set_description(GetCurrentThread(), L"caf\xE9")));
  EXPECT_EQ(thread_description(), "thread 'caf\xC3\xA9' (" + id + ")");
  ASSERT_TRUE(SUCCEEDED(set_description(GetCurrentThread(), L"")));
}

TEST(Pages, WholeZeroFilledPagesGivenBack) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  PageBuffer const none;
  EXPECT_EQ(none.data(), nullptr);
  PageBuffer const one(1);
  ASSERT_NE(one.data(), nullptr);
  EXPECT_EQ(one.size(), system.dwPageSize);
  PageBuffer const some(3 * system.dwPageSize + 1);
  EXPECT_EQ(some.size(), 4 * system.dwPageSize);
  EXPECT_TRUE(std::all_of(some.data(), some.data() + some.size(),
                          [](std::byte b) { return b == std::byte{0}; }));
  MEMORY_BASIC_INFORMATION region;
  ASSERT_NE(VirtualQuery(some.data(), &region, sizeof region), 0u);
  EXPECT_EQ(region.State, DWORD{MEM_COMMIT});
}

}  // namespace
}  // namespace veltamore
