#pragma once
// Failures of the service client. Every failure of a call is one of these; callers show message().
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>

namespace quaystone {

class QuaystoneClientError : public std::runtime_error {
public:
    explicit QuaystoneClientError(const QString& message,
                                  std::optional<int> status_code = std::nullopt,
                                  std::optional<long long> business_code = std::nullopt,
                                  std::optional<nlohmann::ordered_json> response_data = std::nullopt)
        : std::runtime_error(message.toStdString()),
          message_(message),
          status_code_(status_code),
          business_code_(business_code),
          response_data_(std::move(response_data)) {}

    // The text shown to users.
    const QString& message() const { return message_; }
    // HTTP status of the response, when there was one.
    std::optional<int> status_code() const { return status_code_; }
    // The envelope's `code`, when it was an integer.
    std::optional<long long> business_code() const { return business_code_; }
    // The parsed response, or the raw response text (a JSON string) when it was not JSON.
    const std::optional<nlohmann::ordered_json>& response_data() const { return response_data_; }

private:
    QString message_;
    std::optional<int> status_code_;
    std::optional<long long> business_code_;
    std::optional<nlohmann::ordered_json> response_data_;
};

#define QUAYSTONE_ERROR_KIND(Name)                                \
    class Name : public QuaystoneClientError {                    \
    public:                                                       \
        using QuaystoneClientError::QuaystoneClientError;         \
    };

QUAYSTONE_ERROR_KIND(QuaystoneNetworkError)         // the transport failed: no response
QUAYSTONE_ERROR_KIND(QuaystoneAuthenticationError)  // not logged in, or the service said 401
QUAYSTONE_ERROR_KIND(QuaystoneForbiddenError)       // 403
QUAYSTONE_ERROR_KIND(QuaystoneValidationError)      // 400, 404, 422, or bad arguments before sending
QUAYSTONE_ERROR_KIND(QuaystoneRateLimitError)       // 429
QUAYSTONE_ERROR_KIND(QuaystoneServerError)          // 5xx, or an answer of the wrong shape

#undef QUAYSTONE_ERROR_KIND

}  // namespace quaystone
