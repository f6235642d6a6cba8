/*
 * Gives the current UTC time, read afresh at each call.
 */
#include "tovrin_domain/account.hpp"

namespace tovrin_domain {

Timestamp default_created_at() { return now_utc(); }

}  // namespace tovrin_domain
