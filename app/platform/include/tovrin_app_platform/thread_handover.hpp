#pragma once
// Marks work handed from one thread to another through Qt (a thread pool's queue, a future's
// result, a queued call) for ThreadSanitizer. Qt is not built with it, so its locks are invisible
// there and every such hand-over would be reported as a race. Outside a ThreadSanitizer build
// these are empty.
//
// One key stands for all hand-overs: Qt orders them through one lock per pool queue and one event
// queue per thread, so a receiving side already sees everything its senders did before, which is
// what the key says too.

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define TOVRIN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVRIN_THREAD_SANITIZER 1
#endif
#endif

#ifdef TOVRIN_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace tovrin_app::handover {

#ifdef TOVRIN_THREAD_SANITIZER
inline char key;
// Everything this thread did so far is handed on.
inline void sent() { __tsan_release(&key); }
// Everything handed on before is seen by this thread.
inline void received() { __tsan_acquire(&key); }
#else
inline void sent() {}
inline void received() {}
#endif

// A callable handed to another thread: its last move (into the queue that carries it) sends, and
// running it receives, so what it holds and what was done before it was queued are seen there.
template <class F>
class Sent {
 public:
  explicit Sent(F fn) : fn_(std::move(fn)) { sent(); }
  Sent(Sent&& other) noexcept(std::is_nothrow_move_constructible_v<F>) : fn_(std::move(other.fn_)) { sent(); }
  Sent(const Sent& other) : fn_(other.fn_) { sent(); }
  // Destroyed wherever the queue lets go of it (a pool cleared at quit, the last reference to a
  // queued call): that thread sees what was done to it.
  ~Sent() { received(); }
  Sent& operator=(const Sent&) = delete;
  Sent& operator=(Sent&&) = delete;

  // Sends again once run: the queue may drop its last reference, and destroy it, elsewhere.
  auto operator()() {
    received();
    struct SendOnExit {
      ~SendOnExit() { sent(); }
    } sendOnExit;
    return fn_();
  }

 private:
  F fn_;
};

}  // namespace tovrin_app::handover
