/*
 * Turns an error into what a caller sees: an exception class, the name of its kind, or a message.
 * The switch and the name table both follow the ErrorKind enum and must be kept in step with it.
 */
#include "veltamore/io_error.hpp"
#include "veltamore/text.hpp"

namespace veltamore {

ExceptionClass exception_class_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::EntityNotFound: return ExceptionClass::FileNotFoundError;
    case ErrorKind::PermissionDenied: return ExceptionClass::PermissionError;
    case ErrorKind::ConnectionRefused: return ExceptionClass::ConnectionRefusedError;
    case ErrorKind::ConnectionReset: return ExceptionClass::ConnectionResetError;
    case ErrorKind::ConnectionAborted: return ExceptionClass::ConnectionAbortedError;
    case ErrorKind::BrokenPipe: return ExceptionClass::BrokenPipeError;
    case ErrorKind::EntityAlreadyExists: return ExceptionClass::FileExistsError;
    case ErrorKind::OperationWouldBlock: return ExceptionClass::BlockingIOError;
    case ErrorKind::NotADirectory: return ExceptionClass::NotADirectoryError;
    case ErrorKind::IsADirectory: return ExceptionClass::IsADirectoryError;
    case ErrorKind::TimedOut: return ExceptionClass::TimeoutError;
    case ErrorKind::OperationInterrupted: return ExceptionClass::InterruptedError;
    case ErrorKind::OutOfMemory: return ExceptionClass::MemoryError;
    // Kinds without a class of their own end here: HostUnreachable and QuotaExceeded become a
    // plain OSError. A newly added kind does too, with no compile error to point it out.
    default: return ExceptionClass::OSError;
  }
}

std::string_view error_kind_name(ErrorKind kind) {
  // Indexed by the numeric value of the kind, so the order must be that of the enum. A surplus
  // name fails to compile, but a missing one leaves an empty view at the end.
  static constexpr std::string_view names[error_kind_count] = {
      "EntityNotFound",      "PermissionDenied",     "ConnectionRefused",
      "ConnectionReset",     "HostUnreachable",      "NetworkUnreachable",
      "ConnectionAborted",   "NotConnected",         "AddressInUse",
      "AddressNotAvailable", "NetworkDown",          "BrokenPipe",
      "EntityAlreadyExists", "OperationWouldBlock",  "NotADirectory",
      "IsADirectory",        "DirectoryNotEmpty",    "ReadOnlyStorage",
      "IndirectionLoop",     "StaleNetworkFileHandle", "InvalidInputParameter",
      "InvalidData",         "TimedOut",             "WriteZero",
      "NoStorageSpace",      "SeekOnUnseekable",     "QuotaExceeded",
      "FileTooLarge",        "ResourceBusy",         "ExecutableFileBusy",
      "Deadlock",            "CrossDeviceLink",      "TooManyLinks",
      "InvalidFilename",     "ArgumentListTooLong",  "OperationInterrupted",
      "Unsupported",         "UnexpectedEndOfFile",  "OutOfMemory",
      "InProgress",          "OtherError",           "UncategorizedError",
  };
  return names[static_cast<std::size_t>(kind)];
}

// Drops blanks and line ends from the back, so "denied.\r\n" becomes "denied." and text of nothing
// else becomes empty. The result points into the caller's characters and must not outlive them.
std::string_view trim_message_end(std::string_view text) {
  while (!text.empty()) {
    char const last = text.back();
    if (last != '\t' && last != '\n' && last != '\f' && last != '\r' && last != ' ') {
      break;
    }
    text.remove_suffix(1);
  }
  return text;
}

std::string IoError::message() const {
  // A fixed text wins over the code. Without one, code 2 gives the system's text followed by " (os
  // error 2)".
  if (message_ != nullptr) {
    return message_;
  }
  return concat(os_error_text(code_), " (os error ", code_, ")");
}

}  // namespace veltamore
