#include "api/failure_kind.h"

#include "api/http_client.h"

namespace qvarn {

namespace {

// The status of the backend's failure answer; 0 when none came; none for other failures.
std::optional<int> answeredStatus(const std::exception_ptr& failure) {
    if (!failure) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestError& error) {
        return error.inner() ? error.inner()->httpStatus() : 0;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

bool backendUnreachable(const std::exception_ptr& failure) {
    const std::optional<int> status = answeredStatus(failure);
    return status && (*status == 0 || *status >= 500);
}

bool accountRefused(const std::exception_ptr& failure) {
    const std::optional<int> status = answeredStatus(failure);
    return status && (*status == 401 || *status == 403);
}

}  // namespace qvarn
