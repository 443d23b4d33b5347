#pragma once
// map_api_error: the error code of a failed back-end answer.

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/app_error.hpp"

namespace qm::backend {

// The detail text of an error answer {"detail": …} or [detail]: the string itself,
// other values as compact JSON; empty when the body is not such an answer (empty, not
// JSON, another shape, "detail" twice, anything but blanks after the value) or the
// detail is absent or null.
std::string error_detail(std::string_view body);

// Api error with the code for the status; the detail only selects between codes of
// the same status (429, 503) through markers matched regardless of case.
app::AppError map_api_error(std::uint16_t status, std::string_view body);

}  // namespace qm::backend
