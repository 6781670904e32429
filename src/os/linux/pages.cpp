#include <sys/mman.h>
#include <unistd.h>

#include "veltamore/fault.hpp"
#include "veltamore/pages.hpp"

namespace veltamore {

PageBuffer::PageBuffer(std::size_t bytes) {
  if (bytes == 0) {
    return;
  }
  auto const page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  if (bytes > SIZE_MAX - page) {
    abort_out_of_memory(bytes);
  }
  std::size_t const size = (bytes + page - 1) / page * page;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    abort_out_of_memory(bytes);
  }
  data_ = static_cast<std::byte*>(memory);
  size_ = size;
}

PageBuffer::~PageBuffer() {
  if (data_ != nullptr) {
    ::munmap(data_, size_);
  }
}

}  // namespace veltamore
