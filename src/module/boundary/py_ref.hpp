// The one owner of a Python reference in this module. References enter only
// through steal() (a new reference handed over) or borrow() (one we add), and
// leave only through release(); every other road drops the reference.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace veltamore {

class PyRef {
 public:
  PyRef() = default;
  [[nodiscard]] static PyRef steal(PyObject* object) { return PyRef(object); }
  [[nodiscard]] static PyRef borrow(PyObject* object) { return PyRef(Py_XNewRef(object)); }

  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    PyRef dropped(std::exchange(object_, std::exchange(other.object_, nullptr)));
    return *this;
  }
  PyRef(PyRef const&) = delete;
  PyRef& operator=(PyRef const&) = delete;
  ~PyRef() { Py_XDECREF(object_); }

  [[nodiscard]] PyObject* get() const { return object_; }
  [[nodiscard]] PyObject* release() { return std::exchange(object_, nullptr); }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  explicit PyRef(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

// A C function of any of the interpreter's calling conventions, as the
// PyCFunction that a PyMethodDef holds (its flags say what it really is).
template <class Function>
[[nodiscard]] PyCFunction as_method(Function* function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

}  // namespace veltamore
