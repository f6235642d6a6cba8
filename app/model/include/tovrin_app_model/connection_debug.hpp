#pragma once
// An account's verbose connection logger over the application log: disabled unless the account
// asks for verbose connection logging; otherwise each line is logged at info level under
// "account.debug.<provider>" (redacted like every log line). May be called from any thread; the
// line reaches the log on the log's thread, or not at all once the log is gone.

#include "tovrin_app/account.hpp"

namespace tovrin_app {

class AppLogging;

AccountConnectionDebug connectionDebugFor(AppLogging& logging, const Account& account);

}  // namespace tovrin_app
