#include "os/windows/windows.hpp"
#include "veltamore/fault.hpp"
#include "veltamore/pages.hpp"

namespace veltamore {

PageBuffer::PageBuffer(std::size_t bytes) {
  if (bytes == 0) {
    return;
  }
  // Committed pages come zero-filled; the size is rounded up to whole pages.
  void* memory = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory == nullptr) {
    abort_out_of_memory(bytes);
  }
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  std::size_t const page = system.dwPageSize;
  data_ = static_cast<std::byte*>(memory);
  size_ = (bytes + page - 1) / page * page;
}

PageBuffer::~PageBuffer() {
  if (data_ != nullptr) {
    VirtualFree(data_, 0, MEM_RELEASE);
  }
}

}  // namespace veltamore
