// A test-only Windows program: runs a program on this console, and once a
// file that matches a pattern exists (the program has started its work),
// sends Ctrl-C to the console. Gives the program's exit status; 125 when
// the event could not be sent, 124 when the program did not end within 30
// seconds of it.
//
//   console_interrupt.exe PATTERN PROGRAM [ARGUMENT]...
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring command_line(int argc, wchar_t** argv) {
  std::wstring line;
  for (int i = 2; i < argc; ++i) {
    if (i > 2) line += L' ';
    line += L'"';
    line += argv[i];
    line += L'"';
  }
  return line;
}

BOOL WINAPI survive(DWORD) { return TRUE; }

bool exists(wchar_t const* pattern) {
  WIN32_FIND_DATAW found;
  HANDLE const search = FindFirstFileW(pattern, &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: console_interrupt PATTERN PROGRAM [ARGUMENT]...\n", stderr);
    return 2;
  }
  // A console of its own, shared with the program, which the event goes to.
  FreeConsole();
  AllocConsole();
  // Not SetConsoleCtrlHandler(nullptr, TRUE): the program would inherit
  // that, and ignore Ctrl-C too.
  SetConsoleCtrlHandler(survive, TRUE);
  std::wstring line = command_line(argc, argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    std::fprintf(stderr, "console_interrupt: cannot start the program (%lu)\n", GetLastError());
    return 2;
  }
  while (!exists(argv[1])) {
    if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) {
      std::fputs("console_interrupt: the program ended before its work began\n", stderr);
      return 2;
    }
  }
  if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
    std::fprintf(stderr, "console_interrupt: no Ctrl-C sent (%lu)\n", GetLastError());
    TerminateProcess(process.hProcess, 125);
    return 125;
  }
  if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 124);
    WaitForSingleObject(process.hProcess, INFINITE);
    return 124;
  }
  DWORD status = 0;
  GetExitCodeProcess(process.hProcess, &status);
  return static_cast<int>(status);
}
