// errno values of Linux, by the kind their names suggest.
#include <cerrno>

#include "veltamore/io_error.hpp"

namespace veltamore {

ErrorKind decode_os_error(std::int32_t code) {
  switch (code) {
    case ENOENT: return ErrorKind::EntityNotFound;
    case EACCES:
    case EPERM: return ErrorKind::PermissionDenied;
    case ECONNREFUSED: return ErrorKind::ConnectionRefused;
    case ECONNRESET: return ErrorKind::ConnectionReset;
    case EHOSTUNREACH: return ErrorKind::HostUnreachable;
    case ENETUNREACH: return ErrorKind::NetworkUnreachable;
    case ECONNABORTED: return ErrorKind::ConnectionAborted;
    case ENOTCONN: return ErrorKind::NotConnected;
    case EADDRINUSE: return ErrorKind::AddressInUse;
    case EADDRNOTAVAIL: return ErrorKind::AddressNotAvailable;
    case ENETDOWN: return ErrorKind::NetworkDown;
    case EPIPE: return ErrorKind::BrokenPipe;
    case EEXIST: return ErrorKind::EntityAlreadyExists;
    case EAGAIN: return ErrorKind::OperationWouldBlock;  // EWOULDBLOCK too
    case ENOTDIR: return ErrorKind::NotADirectory;
    case EISDIR: return ErrorKind::IsADirectory;
    case ENOTEMPTY: return ErrorKind::DirectoryNotEmpty;
    case EROFS: return ErrorKind::ReadOnlyStorage;
    case ELOOP: return ErrorKind::IndirectionLoop;
    case ESTALE: return ErrorKind::StaleNetworkFileHandle;
    case EINVAL: return ErrorKind::InvalidInputParameter;
    case ETIMEDOUT: return ErrorKind::TimedOut;
    case ENOSPC: return ErrorKind::NoStorageSpace;
    case ESPIPE: return ErrorKind::SeekOnUnseekable;
    case EDQUOT: return ErrorKind::QuotaExceeded;
    case EFBIG: return ErrorKind::FileTooLarge;
    case EBUSY: return ErrorKind::ResourceBusy;
    case ETXTBSY: return ErrorKind::ExecutableFileBusy;
    case EDEADLK: return ErrorKind::Deadlock;
    case EXDEV: return ErrorKind::CrossDeviceLink;
    case EMLINK: return ErrorKind::TooManyLinks;
    case ENAMETOOLONG: return ErrorKind::InvalidFilename;
    case E2BIG: return ErrorKind::ArgumentListTooLong;
    case EINTR: return ErrorKind::OperationInterrupted;
    case ENOSYS:
    case EOPNOTSUPP: return ErrorKind::Unsupported;  // ENOTSUP too
    case ENOMEM: return ErrorKind::OutOfMemory;
    case EINPROGRESS: return ErrorKind::InProgress;
    default: return ErrorKind::UncategorizedError;
  }
}

bool is_resource_shortage(std::int32_t code) {
  return code == EMFILE || code == ENFILE || code == ENOMEM || code == ENOBUFS;
}

IoError IoError::last_os_error() { return os_code(errno); }

}  // namespace veltamore
