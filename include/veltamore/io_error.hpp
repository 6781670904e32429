// The failure value of every file-system operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltamore {

// The closed classification of I/O failures; the kind alone decides which
// Python exception class a failure raises.
enum class ErrorKind : std::uint8_t {
  EntityNotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddressInUse,
  AddressNotAvailable,
  NetworkDown,
  BrokenPipe,
  EntityAlreadyExists,
  OperationWouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyStorage,
  IndirectionLoop,
  StaleNetworkFileHandle,
  InvalidInputParameter,
  InvalidData,
  TimedOut,
  WriteZero,
  NoStorageSpace,
  SeekOnUnseekable,
  QuotaExceeded,
  FileTooLarge,
  ResourceBusy,
  ExecutableFileBusy,
  Deadlock,
  CrossDeviceLink,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  OperationInterrupted,
  Unsupported,
  UnexpectedEndOfFile,
  OutOfMemory,
  InProgress,
  OtherError,
  UncategorizedError,
};
inline constexpr std::size_t error_kind_count = 42;

// The built-in Python exception classes that I/O failures raise, named here
// without the interpreter so that the table can be tested on its own.
enum class ExceptionClass : std::uint8_t {
  OSError,
  FileNotFoundError,
  PermissionError,
  ConnectionRefusedError,
  ConnectionResetError,
  ConnectionAbortedError,
  BrokenPipeError,
  FileExistsError,
  BlockingIOError,
  NotADirectoryError,
  IsADirectoryError,
  TimeoutError,
  InterruptedError,
  MemoryError,
};

[[nodiscard]] ExceptionClass exception_class_of(ErrorKind kind);
[[nodiscard]] std::string_view error_kind_name(ErrorKind kind);

// The kind of an operating-system error code on the platform the module was
// built for.
[[nodiscard]] ErrorKind decode_os_error(std::int32_t code);
// The Windows table, which is pure data and so built and tested everywhere.
[[nodiscard]] ErrorKind decode_windows_error(std::int32_t code);

// Whether a code says that the process or the system is short of what any
// file needs (descriptors, memory, buffers), as opposed to anything about
// one file or directory. Linux: EMFILE, ENFILE, ENOMEM, ENOBUFS. Windows:
// ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_ENOUGH_MEMORY, ERROR_OUTOFMEMORY.
[[nodiscard]] bool is_resource_shortage(std::int32_t code);

// The system's description of a code, trimmed of trailing white space.
[[nodiscard]] std::string os_error_text(std::int32_t code);

// Trailing tab, line feed, form feed, carriage return and space removed.
[[nodiscard]] std::string_view trim_message_end(std::string_view text);

class IoError {
 public:
  [[nodiscard]] static IoError os_code(std::int32_t code) { return IoError(code); }
  // `message` must live for the whole process (a literal).
  [[nodiscard]] static IoError static_message(ErrorKind kind, char const* message) {
    return IoError(kind, message);
  }
  // The code of the last failed system call of the calling thread: errno on
  // Linux, GetLastError on Windows.
  [[nodiscard]] static IoError last_os_error();
  // The operation was stopped on request (see stop.hpp); whoever asked for
  // the stop knows why, and the boundary raises what the interpreter holds.
  [[nodiscard]] static IoError stopped() {
    return IoError(ErrorKind::OperationInterrupted, stopped_message);
  }
  [[nodiscard]] bool is_stop() const { return message_ == stopped_message; }
  [[nodiscard]] bool is_resource_shortage() const {
    return message_ == nullptr && veltamore::is_resource_shortage(code_);
  }

  [[nodiscard]] ErrorKind kind() const {
    return message_ == nullptr ? decode_os_error(code_) : kind_;
  }
  // The code of the OsCode form; none for a StaticMessage.
  [[nodiscard]] std::optional<std::int32_t> os_code() const {
    if (message_ == nullptr) return code_;
    return std::nullopt;
  }
  // "text (os error N)" for a code, the constant text otherwise. Only this
  // asks the system for a description, so a dropped error costs nothing.
  [[nodiscard]] std::string message() const;

 private:
  explicit IoError(std::int32_t code) : code_(code) {}
  IoError(ErrorKind kind, char const* message) : kind_(kind), message_(message) {}

  static constexpr char stopped_message[] = "the operation was stopped";

  std::int32_t code_ = 0;
  ErrorKind kind_ = ErrorKind::UncategorizedError;
  char const* message_ = nullptr;
};

}  // namespace veltamore
