// The one owner of a system resource of one kind: a descriptor, a directory
// stream, a handle. Traits give the value's type, the value that holds
// nothing, and how a held value is released:
//
//   struct Traits {
//     using Value = ...;
//     static Value empty();
//     static void release(Value value) noexcept;
//   };
#pragma once

#include <utility>

namespace veltamore {

template <class Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value value) : value_(value) {}
  UniqueResource(UniqueResource&& other) noexcept
      : value_(std::exchange(other.value_, Traits::empty())) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    UniqueResource dropped(std::exchange(value_, std::exchange(other.value_, Traits::empty())));
    return *this;
  }
  UniqueResource(UniqueResource const&) = delete;
  UniqueResource& operator=(UniqueResource const&) = delete;
  ~UniqueResource() {
    if (*this) {
      Traits::release(value_);
    }
  }

  [[nodiscard]] Value get() const { return value_; }
  // Gives up ownership without releasing.
  [[nodiscard]] Value release() { return std::exchange(value_, Traits::empty()); }
  explicit operator bool() const { return value_ != Traits::empty(); }

 private:
  Value value_ = Traits::empty();
};

}  // namespace veltamore
