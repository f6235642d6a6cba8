#pragma once
// Every test process works in its own temporary config, data and cache folders.

#include <QString>

namespace tovrin_app::testing {

QString processRoot();

}  // namespace tovrin_app::testing
