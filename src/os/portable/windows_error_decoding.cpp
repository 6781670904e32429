// Windows error codes (GetLastError, and statuses mapped to them), by kind.
// Pure data, built on every platform so that it stays tested. The codes are
// named as Windows names them (winerror.h), so that the table can be read
// against the system's documentation; none of them comes from a header here.
#include "veltamore/io_error.hpp"

namespace veltamore {
namespace {

// The Windows headers define these names as macros, so including them above this point would break
// the declarations. The values ascend, which makes a duplicate or a misplaced code easy to spot.
constexpr std::int32_t ERROR_FILE_NOT_FOUND = 2;
constexpr std::int32_t ERROR_PATH_NOT_FOUND = 3;
constexpr std::int32_t ERROR_ACCESS_DENIED = 5;
constexpr std::int32_t ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr std::int32_t ERROR_OUTOFMEMORY = 14;
constexpr std::int32_t ERROR_INVALID_DRIVE = 15;
constexpr std::int32_t ERROR_NOT_SAME_DEVICE = 17;
constexpr std::int32_t ERROR_WRITE_PROTECT = 19;
constexpr std::int32_t ERROR_HANDLE_DISK_FULL = 39;
constexpr std::int32_t ERROR_BAD_NETPATH = 53;
constexpr std::int32_t ERROR_BAD_NET_NAME = 67;
constexpr std::int32_t ERROR_FILE_EXISTS = 80;
constexpr std::int32_t ERROR_INVALID_PARAMETER = 87;
constexpr std::int32_t ERROR_BROKEN_PIPE = 109;
constexpr std::int32_t ERROR_DISK_FULL = 112;
constexpr std::int32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr std::int32_t ERROR_SEM_TIMEOUT = 121;
constexpr std::int32_t ERROR_INVALID_NAME = 123;
constexpr std::int32_t ERROR_SEEK_ON_DEVICE = 132;
constexpr std::int32_t ERROR_DIR_NOT_EMPTY = 145;
constexpr std::int32_t ERROR_BAD_PATHNAME = 161;
constexpr std::int32_t ERROR_BUSY = 170;
constexpr std::int32_t ERROR_ALREADY_EXISTS = 183;
constexpr std::int32_t ERROR_FILENAME_EXCED_RANGE = 206;
constexpr std::int32_t ERROR_FILE_TOO_LARGE = 223;
constexpr std::int32_t ERROR_NO_DATA = 232;
// Also what the Windows wait functions return when their time runs out, not just an error code.
constexpr std::int32_t WAIT_TIMEOUT = 258;
constexpr std::int32_t ERROR_DIRECTORY = 267;
constexpr std::int32_t ERROR_DIRECTORY_NOT_SUPPORTED = 336;
constexpr std::int32_t ERROR_DRIVER_CANCEL_TIMEOUT = 594;
constexpr std::int32_t ERROR_OPERATION_ABORTED = 995;
constexpr std::int32_t ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr std::int32_t ERROR_COUNTER_TIMEOUT = 1121;
constexpr std::int32_t ERROR_POSSIBLE_DEADLOCK = 1131;
constexpr std::int32_t ERROR_TOO_MANY_LINKS = 1142;
constexpr std::int32_t ERROR_NETWORK_UNREACHABLE = 1231;
constexpr std::int32_t ERROR_HOST_UNREACHABLE = 1232;
constexpr std::int32_t ERROR_DISK_QUOTA_EXCEEDED = 1295;
constexpr std::int32_t ERROR_TIMEOUT = 1460;
constexpr std::int32_t ERROR_CANT_RESOLVE_FILENAME = 1921;
constexpr std::int32_t ERROR_RESOURCE_CALL_TIMED_OUT = 5910;
constexpr std::int32_t ERROR_CTX_MODEM_RESPONSE_TIMEOUT = 7012;
constexpr std::int32_t ERROR_CTX_CLIENT_QUERY_TIMEOUT = 7040;
constexpr std::int32_t FRS_ERR_SYSVOL_POPULATE_TIMEOUT = 8014;
constexpr std::int32_t ERROR_DS_TIMELIMIT_EXCEEDED = 8226;
constexpr std::int32_t DNS_ERROR_RECORD_TIMED_OUT = 9705;
// Socket errors have a number range of their own, so one condition can have two codes: an
// unreachable host is 1232 from the system and 10065 from Winsock. Both have to be listed in the
// switch.
constexpr std::int32_t WSAEACCES = 10013;
constexpr std::int32_t WSAEINVAL = 10022;
constexpr std::int32_t WSAEWOULDBLOCK = 10035;
constexpr std::int32_t WSAEADDRINUSE = 10048;
constexpr std::int32_t WSAEADDRNOTAVAIL = 10049;
constexpr std::int32_t WSAENETDOWN = 10050;
constexpr std::int32_t WSAENETUNREACH = 10051;
constexpr std::int32_t WSAECONNABORTED = 10053;
constexpr std::int32_t WSAECONNRESET = 10054;
constexpr std::int32_t WSAENOTCONN = 10057;
constexpr std::int32_t WSAETIMEDOUT = 10060;
constexpr std::int32_t WSAECONNREFUSED = 10061;
constexpr std::int32_t WSAEHOSTUNREACH = 10065;
constexpr std::int32_t WSAEDQUOT = 10069;
// System codes again, beyond the socket range.
constexpr std::int32_t ERROR_IPSEC_IKE_TIMED_OUT = 13805;
constexpr std::int32_t ERROR_RUNLEVEL_SWITCH_TIMEOUT = 15402;
constexpr std::int32_t ERROR_RUNLEVEL_SWITCH_AGENT_TIMEOUT = 15403;

}  // namespace

// Maps a code to its kind by number alone, with no system call and no state, so it gives the same
// answer on every platform. Several codes may share a kind, so the code cannot be recovered from
// the result. Two constants with the same value would be a duplicate case and fail to compile.
ErrorKind decode_windows_error(std::int32_t code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    // A missing file, parent directory, drive, server or share all count as not found. With
    // exception_class_of, codes 2, 3 and 53 alike end as FileNotFoundError.
    case ERROR_BAD_NET_NAME: return ErrorKind::EntityNotFound;
    case ERROR_ACCESS_DENIED:
    case WSAEACCES: return ErrorKind::PermissionDenied;
    case WSAECONNREFUSED: return ErrorKind::ConnectionRefused;
    case WSAECONNRESET: return ErrorKind::ConnectionReset;
    case ERROR_HOST_UNREACHABLE:
    // This kind and NetworkUnreachable have no exception class of their own, so only the kind
    // tells them apart from other OSErrors.
    case WSAEHOSTUNREACH: return ErrorKind::HostUnreachable;
    case ERROR_NETWORK_UNREACHABLE:
    case WSAENETUNREACH: return ErrorKind::NetworkUnreachable;
    case WSAECONNABORTED: return ErrorKind::ConnectionAborted;
    case WSAENOTCONN: return ErrorKind::NotConnected;
    case WSAEADDRINUSE: return ErrorKind::AddressInUse;
    case WSAEADDRNOTAVAIL: return ErrorKind::AddressNotAvailable;
    case WSAENETDOWN: return ErrorKind::NetworkDown;
    case ERROR_BROKEN_PIPE:
    // ERROR_NO_DATA is what a write to a pipe gets while the other end is closing, hence the same
    // kind as a pipe already broken.
    case ERROR_NO_DATA: return ErrorKind::BrokenPipe;
    case ERROR_FILE_EXISTS:
    // Creating a file can report either code, depending on the call used, so a caller that retries
    // with another name can test for the one kind.
    case ERROR_ALREADY_EXISTS: return ErrorKind::EntityAlreadyExists;
    case WSAEWOULDBLOCK: return ErrorKind::OperationWouldBlock;
    // The Windows directory code also raises this code itself when a path opens as something other
    // than a directory, so this case decides that such a failure becomes NotADirectoryError.
    case ERROR_DIRECTORY: return ErrorKind::NotADirectory;
    case ERROR_DIRECTORY_NOT_SUPPORTED: return ErrorKind::IsADirectory;
    case ERROR_DIR_NOT_EMPTY: return ErrorKind::DirectoryNotEmpty;
    case ERROR_WRITE_PROTECT: return ErrorKind::ReadOnlyStorage;
    // Reported when links cannot be resolved to a final name, as when they lead back to
    // themselves.
    case ERROR_CANT_RESOLVE_FILENAME: return ErrorKind::IndirectionLoop;
    case ERROR_INVALID_PARAMETER:
    case WSAEINVAL: return ErrorKind::InvalidInputParameter;
    case ERROR_SEM_TIMEOUT:
    case WAIT_TIMEOUT:
    case ERROR_DRIVER_CANCEL_TIMEOUT:
    // The code of cancelled input or output. It is counted as a timeout, so an operation cancelled
    // for another reason is also reported as TimedOut.
    case ERROR_OPERATION_ABORTED:
    case ERROR_SERVICE_REQUEST_TIMEOUT:
    case ERROR_COUNTER_TIMEOUT:
    case ERROR_TIMEOUT:
    case ERROR_RESOURCE_CALL_TIMED_OUT:
    case ERROR_CTX_MODEM_RESPONSE_TIMEOUT:
    case ERROR_CTX_CLIENT_QUERY_TIMEOUT:
    case FRS_ERR_SYSVOL_POPULATE_TIMEOUT:
    case ERROR_DS_TIMELIMIT_EXCEEDED:
    case DNS_ERROR_RECORD_TIMED_OUT:
    case WSAETIMEDOUT:
    case ERROR_IPSEC_IKE_TIMED_OUT:
    case ERROR_RUNLEVEL_SWITCH_TIMEOUT:
    // The timeouts of separate subsystems are gathered here, so callers need to test for one kind
    // only. 121, 1460 and 10060 all become TimedOut, and then TimeoutError.
    case ERROR_RUNLEVEL_SWITCH_AGENT_TIMEOUT: return ErrorKind::TimedOut;
    case ERROR_HANDLE_DISK_FULL:
    // Two system codes for a full disk; an exhausted quota is kept apart below, since the disk
    // itself may still have room.
    case ERROR_DISK_FULL: return ErrorKind::NoStorageSpace;
    case ERROR_SEEK_ON_DEVICE: return ErrorKind::SeekOnUnseekable;
    case ERROR_DISK_QUOTA_EXCEEDED:
    case WSAEDQUOT: return ErrorKind::QuotaExceeded;
    case ERROR_FILE_TOO_LARGE: return ErrorKind::FileTooLarge;
    case ERROR_BUSY: return ErrorKind::ResourceBusy;
    case ERROR_POSSIBLE_DEADLOCK: return ErrorKind::Deadlock;
    // Moving a file to another volume by a plain rename gives this code; a caller can take the
    // kind as the sign to copy instead.
    case ERROR_NOT_SAME_DEVICE: return ErrorKind::CrossDeviceLink;
    case ERROR_TOO_MANY_LINKS: return ErrorKind::TooManyLinks;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    // Covers names that are malformed as well as names that are too long. These differ from the
    // not-found codes above: the path could not be used at all, whether or not something exists
    // there.
    case ERROR_FILENAME_EXCED_RANGE: return ErrorKind::InvalidFilename;
    case ERROR_CALL_NOT_IMPLEMENTED: return ErrorKind::Unsupported;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ErrorKind::OutOfMemory;
    // Codes not listed land here rather than fail, and exception_class_of then gives OSError.
    // ERROR_SHARING_VIOLATION is one of them, so code that cares about it has to compare the code
    // itself, as the Windows metadata look-up does.
    default: return ErrorKind::UncategorizedError;
  }
}

}  // namespace veltamore
