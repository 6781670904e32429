// The Linux decoding of errno values, and the C library's texts.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>

#include "veltamore/io_error.hpp"

namespace veltamore {
namespace {

struct CodeRow {
  std::int32_t code;
  ErrorKind kind;
};

constexpr CodeRow linux_table[] = {
    {ENOENT, ErrorKind::EntityNotFound},
    {EACCES, ErrorKind::PermissionDenied},
    {EPERM, ErrorKind::PermissionDenied},
    {ECONNREFUSED, ErrorKind::ConnectionRefused},
    {ECONNRESET, ErrorKind::ConnectionReset},
    {EHOSTUNREACH, ErrorKind::HostUnreachable},
    {ENETUNREACH, ErrorKind::NetworkUnreachable},
    {ECONNABORTED, ErrorKind::ConnectionAborted},
    {ENOTCONN, ErrorKind::NotConnected},
    {EADDRINUSE, ErrorKind::AddressInUse},
    {EADDRNOTAVAIL, ErrorKind::AddressNotAvailable},
    {ENETDOWN, ErrorKind::NetworkDown},
    {EPIPE, ErrorKind::BrokenPipe},
    {EEXIST, ErrorKind::EntityAlreadyExists},
    {EAGAIN, ErrorKind::OperationWouldBlock},
    {EWOULDBLOCK, ErrorKind::OperationWouldBlock},
    {ENOTDIR, ErrorKind::NotADirectory},
    {EISDIR, ErrorKind::IsADirectory},
    {ENOTEMPTY, ErrorKind::DirectoryNotEmpty},
    {EROFS, ErrorKind::ReadOnlyStorage},
    {ELOOP, ErrorKind::IndirectionLoop},
    {ESTALE, ErrorKind::StaleNetworkFileHandle},
    {EINVAL, ErrorKind::InvalidInputParameter},
    {ETIMEDOUT, ErrorKind::TimedOut},
    {ENOSPC, ErrorKind::NoStorageSpace},
    {ESPIPE, ErrorKind::SeekOnUnseekable},
    {EDQUOT, ErrorKind::QuotaExceeded},
    {EFBIG, ErrorKind::FileTooLarge},
    {EBUSY, ErrorKind::ResourceBusy},
    {ETXTBSY, ErrorKind::ExecutableFileBusy},
    {EDEADLK, ErrorKind::Deadlock},
    {EXDEV, ErrorKind::CrossDeviceLink},
    {EMLINK, ErrorKind::TooManyLinks},
    {ENAMETOOLONG, ErrorKind::InvalidFilename},
    {E2BIG, ErrorKind::ArgumentListTooLong},
    {EINTR, ErrorKind::OperationInterrupted},
    {ENOSYS, ErrorKind::Unsupported},
    {EOPNOTSUPP, ErrorKind::Unsupported},
    {ENOTSUP, ErrorKind::Unsupported},
    {ENOMEM, ErrorKind::OutOfMemory},
    {EINPROGRESS, ErrorKind::InProgress},
    // Not listed: no kind of their own.
    {0, ErrorKind::UncategorizedError},
    {EIO, ErrorKind::UncategorizedError},
    {ENXIO, ErrorKind::UncategorizedError},
    {EBADF, ErrorKind::UncategorizedError},
    {-ENOENT, ErrorKind::UncategorizedError},
    {INT32_MIN, ErrorKind::UncategorizedError},
    {INT32_MAX, ErrorKind::UncategorizedError},
};

TEST(DecodeOsError, ErrnoValuesDecodeToTheirKind) {
  for (CodeRow const& row : linux_table) {
    EXPECT_EQ(error_kind_name(decode_os_error(row.code)), error_kind_name(row.kind))
        << "errno " << row.code << " (" << std::strerror(row.code) << ")";
  }
}

// What the process or the system lacks, against what one file lacks.
TEST(ResourceShortage, OnlyDescriptorsMemoryAndBuffers) {
  for (std::int32_t code : {EMFILE, ENFILE, ENOMEM, ENOBUFS}) {
    EXPECT_TRUE(IoError::os_code(code).is_resource_shortage()) << std::strerror(code);
  }
  for (std::int32_t code : {ENOENT, EACCES, EPERM, EIO, EINTR, ELOOP, ENAMETOOLONG, ENOSPC, 0}) {
    EXPECT_FALSE(IoError::os_code(code).is_resource_shortage()) << std::strerror(code);
  }
  EXPECT_FALSE(IoError::stopped().is_resource_shortage());
  EXPECT_FALSE(IoError::static_message(ErrorKind::OutOfMemory, "out").is_resource_shortage());
}

TEST(IoErrorMessage, LastOsErrorTakesErrno) {
  errno = EACCES;
  IoError const error = IoError::last_os_error();
  EXPECT_EQ(error.os_code(), EACCES);
  EXPECT_EQ(error.kind(), ErrorKind::PermissionDenied);
}

TEST(OsErrorText, IsTheCLibraryText) {
  for (std::int32_t code : {ENOENT, EACCES, EINVAL, EPIPE, EISDIR, 0, 4000, -7}) {
    EXPECT_EQ(os_error_text(code), std::strerror(code)) << "code " << code;
  }
}

}  // namespace
}  // namespace veltamore
