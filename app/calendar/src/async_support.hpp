#pragma once
// The calendar model's continuations use the shared future helpers.

#include "tovrin_app_platform/future_support.hpp"

namespace tovrin_app::calendar_async {

using namespace tovrin_app::futures;

inline void finish(const std::shared_ptr<QPromise<void>>& promise) { promise->finish(); }

}  // namespace tovrin_app::calendar_async
