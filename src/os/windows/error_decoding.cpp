// Windows error codes (GetLastError, and statuses mapped to them), by kind.
// Pure data, built on every platform so that it stays tested.
#include "veltamore/io_error.hpp"

namespace veltamore {

ErrorKind decode_windows_error(std::int32_t code) {
  switch (code) {
    case 2: case 3: case 15: case 53: case 67: return ErrorKind::EntityNotFound;
    case 5: case 10013: return ErrorKind::PermissionDenied;
    case 10061: return ErrorKind::ConnectionRefused;
    case 10054: return ErrorKind::ConnectionReset;
    case 1232: case 10065: return ErrorKind::HostUnreachable;
    case 1231: case 10051: return ErrorKind::NetworkUnreachable;
    case 10053: return ErrorKind::ConnectionAborted;
    case 10057: return ErrorKind::NotConnected;
    case 10048: return ErrorKind::AddressInUse;
    case 10049: return ErrorKind::AddressNotAvailable;
    case 10050: return ErrorKind::NetworkDown;
    case 109: case 232: return ErrorKind::BrokenPipe;
    case 80: case 183: return ErrorKind::EntityAlreadyExists;
    case 10035: return ErrorKind::OperationWouldBlock;
    case 267: return ErrorKind::NotADirectory;
    case 336: return ErrorKind::IsADirectory;
    case 145: return ErrorKind::DirectoryNotEmpty;
    case 19: return ErrorKind::ReadOnlyStorage;
    case 1921: return ErrorKind::IndirectionLoop;
    case 87: case 10022: return ErrorKind::InvalidInputParameter;
    case 121: case 258: case 594: case 995: case 1053: case 1121: case 1460:
    case 5910: case 7012: case 7040: case 8014: case 8226: case 9705:
    case 10060: case 13805: case 15402: case 15403: return ErrorKind::TimedOut;
    case 39: case 112: return ErrorKind::NoStorageSpace;
    case 132: return ErrorKind::SeekOnUnseekable;
    case 1295: case 10069: return ErrorKind::QuotaExceeded;
    case 223: return ErrorKind::FileTooLarge;
    case 170: return ErrorKind::ResourceBusy;
    case 1131: return ErrorKind::Deadlock;
    case 17: return ErrorKind::CrossDeviceLink;
    case 1142: return ErrorKind::TooManyLinks;
    case 123: case 161: case 206: return ErrorKind::InvalidFilename;
    case 120: return ErrorKind::Unsupported;
    case 8: case 14: return ErrorKind::OutOfMemory;
    default: return ErrorKind::UncategorizedError;
  }
}

#if defined(_WIN32)
ErrorKind decode_os_error(std::int32_t code) { return decode_windows_error(code); }
#endif

}  // namespace veltamore
