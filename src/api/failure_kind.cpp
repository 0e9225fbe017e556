#include "api/failure_kind.h"

#include <optional>

#include "api/http_client.h"

namespace qvarn {

namespace {

// The backend's failure answer as far as it matters here.
struct FailureAnswer {
    // 0 when no answer came.
    int status = 0;
    // The body is a JSON object: the backend answers its refusals that way; a page of HTML or
    // text in front of it is somebody else's.
    bool fromBackend = false;
};

// None for failures that are not a backend call's.
std::optional<FailureAnswer> answerOf(const std::exception_ptr& failure) {
    if (!failure) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const HttpRequestError& error) {
        if (!error.inner()) {
            return FailureAnswer{};
        }
        return FailureAnswer{error.inner()->httpStatus(), error.inner()->body().is_object()};
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

bool backendUnreachable(const std::exception_ptr& failure) {
    const std::optional<FailureAnswer> answer = answerOf(failure);
    if (!answer) {
        return false;
    }
    return answer->status == 0 || answer->status >= 500 || !answer->fromBackend;
}

bool accountRefused(const std::exception_ptr& failure) {
    const std::optional<FailureAnswer> answer = answerOf(failure);
    return answer && answer->fromBackend && (answer->status == 401 || answer->status == 403);
}

}  // namespace qvarn
