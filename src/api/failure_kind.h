#pragma once

#include <exception>

namespace qvarn {

// How a failed backend call failed, for the callers that carry on without the backend.

// The backend could not be reached or failed on its own side: no answer at all (refused, reset,
// a time limit, a failed lookup or TLS handshake) or a 5xx status.
bool backendUnreachable(const std::exception_ptr& failure);

// The backend refused the account: a 401 the client could not cure with a token refresh, or a
// 403.
bool accountRefused(const std::exception_ptr& failure);

}  // namespace qvarn
