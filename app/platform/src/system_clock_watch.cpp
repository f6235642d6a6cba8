#include "tovrin_app_platform/system_clock_watch.hpp"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sys/timerfd.h>
#include <unistd.h>

namespace tovrin_app {

SystemClockWatch::SystemClockWatch(QObject* parent) : QObject(parent) {
  fd_ = ::timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd_ < 0) return;
  if (!arm()) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SystemClockWatch::readable);
}

SystemClockWatch::~SystemClockWatch() {
  delete notifier_;
  if (fd_ >= 0) ::close(fd_);
}

// An absolute deadline years ahead that never fires in practice; only its cancellation matters.
bool SystemClockWatch::arm() {
  itimerspec spec{};
  spec.it_value.tv_sec = ::time(nullptr) + 10 * 365 * 24 * 3600;
  return ::timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

void SystemClockWatch::readable() {
  std::uint64_t expirations = 0;
  const ssize_t got = ::read(fd_, &expirations, sizeof expirations);
  if (got < 0 && errno == EAGAIN) return;
  // Cancelled (the clock was set) or, years on, expired: watch again either way.
  const bool set = got < 0 && errno == ECANCELED;
  if (!arm()) notifier_->setEnabled(false);
  if (set) emit changed();
}

}  // namespace tovrin_app
