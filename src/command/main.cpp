// The veltamore program: its arguments as bytes, to the command.
#include <string>
#include <vector>

#include "command/program.hpp"
#include "veltamore/utf8.hpp"

#if defined(_WIN32)
// wmain: the arguments as the system has them, in UTF-16, so that every
// name reaches the command as WTF-8.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(
        *veltamore::utf16_to_utf8(std::wstring_view(argv[i]), veltamore::Encoding::Wtf8));
  }
  return veltamore::run_program(std::move(arguments));
}
#else
int main(int argc, char** argv) { return veltamore::run_program({argv + 1, argv + argc}); }
#endif
