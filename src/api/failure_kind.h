#pragma once

#include <exception>

namespace qvarn {

// How a failed backend call failed, for the callers that carry on without the backend.

// The backend could not be reached or failed on its own side: no answer at all (refused, reset,
// a time limit, a failed lookup or TLS handshake), a 5xx status, or a failure status whose
// body is not the backend's JSON: a block page of a hoster or a censor (403, 451, 429 …) is
// not the backend speaking.
bool backendUnreachable(const std::exception_ptr& failure);

// The backend itself refused the account: a 401 the client could not cure with a token
// refresh, or a 403, each answered with the backend's JSON object.
bool accountRefused(const std::exception_ptr& failure);

}  // namespace qvarn
