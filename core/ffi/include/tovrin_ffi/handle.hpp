#pragma once
// Interface objects as counted handles. The handle is the address of a Counted<T>; the
// count lives with the object and changes atomically.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <utility>

#include "tovrin_core.h"

namespace tovrin_ffi {

template <class T>
struct HandleTag {
  static inline const char tag = 0;
};

template <class T>
class Counted {
 public:
  template <class... A>
  explicit Counted(A&&... args) : value_(std::forward<A>(args)...) {}

  // A new object holding one reference.
  template <class... A>
  static TovrinHandle create(A&&... args) {
    return static_cast<TovrinHandle>(new Counted(std::forward<A>(args)...));
  }

  static Counted& from(TovrinHandle h) {
    if (h == nullptr) throw std::logic_error("assertion failed: !ptr.is_null() (null object handle)");
    auto* c = static_cast<Counted*>(h);
    if (c->tag_ != &HandleTag<T>::tag) throw std::logic_error("object handle of another type");
    return *c;
  }

  static TovrinHandle clone(TovrinHandle h) {
    auto& c = from(h);
    if (c.refs_.fetch_add(1, std::memory_order_relaxed) == std::numeric_limits<std::int64_t>::max()) std::abort();
    return h;
  }

  static void release(TovrinHandle h) {
    auto& c = from(h);
    if (c.refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete &c;
  }

  T& value() noexcept { return value_; }
  std::int64_t use_count() const noexcept { return refs_.load(std::memory_order_relaxed); }

 private:
  const char* tag_ = &HandleTag<T>::tag;
  std::atomic<std::int64_t> refs_{1};
  T value_;
};

// The reference a method call consumes: taken over at the start, released at the end.
template <class T>
class MethodRef {
 public:
  explicit MethodRef(TovrinHandle h) : h_(h), obj_(Counted<T>::from(h).value()) {}
  MethodRef(const MethodRef&) = delete;
  MethodRef& operator=(const MethodRef&) = delete;
  ~MethodRef() { Counted<T>::release(h_); }
  T* operator->() const noexcept { return &obj_; }
  T& operator*() const noexcept { return obj_; }

 private:
  TovrinHandle h_;
  T& obj_;
};

}  // namespace tovrin_ffi
