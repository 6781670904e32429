// The module's own operator new: running out of memory ends the process with
// a plain report instead of unwinding a std::bad_alloc through the call. The
// export map keeps these definitions local to the module, so they replace
// nothing in the interpreter or in other extension modules.
#include <cstdlib>
#include <new>

#include "veltamore/fault.hpp"

void* operator new(std::size_t bytes) { return veltamore::allocate_or_abort(bytes); }
void* operator new[](std::size_t bytes) { return veltamore::allocate_or_abort(bytes); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
