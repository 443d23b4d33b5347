#include "errors/app_error.hpp"

namespace qm::app {

std::string error_code(const AppError& error) {
    switch (error.kind()) {
        case AppError::Kind::Api:
            return error.text();
        case AppError::Kind::Network:
            return "NETWORK";
        case AppError::Kind::Telegram:
            return "TELEGRAM_" + error.text();
        case AppError::Kind::Other:
            return "UNKNOWN";
    }
    return "UNKNOWN";
}

std::string display(const AppError& error) {
    return error.kind() == AppError::Kind::Other ? error.text() : error_code(error);
}

std::string debug(const AppError& error) {
    const char* name = "Other";
    switch (error.kind()) {
        case AppError::Kind::Api:
            name = "Api";
            break;
        case AppError::Kind::Network:
            name = "Network";
            break;
        case AppError::Kind::Telegram:
            name = "Telegram";
            break;
        case AppError::Kind::Other:
            break;
    }
    return std::string(name) + "(" + nlohmann::json(error.text()).dump() + ")";
}

nlohmann::ordered_json to_error_record(const AppError& error) {
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["code"] = error_code(error);
    record["detail"] = display(error);
    return record;
}

}  // namespace qm::app
