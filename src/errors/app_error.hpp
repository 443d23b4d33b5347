#pragma once
// AppError: the error of every command and of the functions they call. The back-end
// client, the speech and the Telegram code return it as well as the dispatcher above
// them, so it is a small library of its own (qm_errors) below all of them. It keeps the
// application's namespace: it is the application's error.

#include <nlohmann/json.hpp>
#include <string>

#include "util/result.hpp"

namespace qm::app {

class AppError {
  public:
    enum class Kind { Api, Network, Telegram, Other };

    static AppError api(std::string text) { return {Kind::Api, std::move(text)}; }
    static AppError network(std::string text) { return {Kind::Network, std::move(text)}; }
    static AppError telegram(std::string text) { return {Kind::Telegram, std::move(text)}; }
    static AppError other(std::string text) { return {Kind::Other, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }

    bool operator==(const AppError&) const = default;

  private:
    AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

template <class T>
using AppResult = Result<T, AppError>;

// What a command body hands back to the dispatcher: its JSON answer or its error.
using CommandResult = AppResult<nlohmann::ordered_json>;

// The machine-readable code: the text for Api, "NETWORK", "TELEGRAM_" + text, "UNKNOWN".
std::string error_code(const AppError& error);
// The display form: like the code, except that Other shows its own text.
std::string display(const AppError& error);
// The debug form: the variant's name and its quoted text, e.g. Api("TEXT_INVALID").
std::string debug(const AppError& error);
// {"code":…,"detail":…}, code first.
nlohmann::ordered_json to_error_record(const AppError& error);

}  // namespace qm::app
