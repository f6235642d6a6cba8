#pragma once

// AppLogEntry and AppLogLevel live with the account record.
#include "tovrin_domain/account.hpp"
