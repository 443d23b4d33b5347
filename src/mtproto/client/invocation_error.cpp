#include "mtproto/client/invocation_error.hpp"

#include <limits>

namespace qm::mtproto::client {

InvocationError InvocationError::from(const protocol::RpcError& error) {
    RpcError out{error.code, error.name, std::nullopt};
    if (error.value) {
        if (*error.value >= 0 && *error.value <= std::numeric_limits<std::uint32_t>::max()) {
            out.value = static_cast<std::uint32_t>(*error.value);
        } else {
            out.name = error.message;
        }
    }
    return InvocationError(std::move(out));
}

InvocationError InvocationError::from(const net::CallError& error) {
    if (const auto* rpc = std::get_if<protocol::RpcError>(&error)) return from(*rpc);
    return InvocationError(std::get<Failure>(error));
}

InvocationError InvocationError::from(net::GateError error) {
    if (error == net::GateError::Closed) {
        return Failure{FailureKind::Dropped, "the client was shut down"};
    }
    return Failure{FailureKind::Storage, "the session storage failed"};
}

bool InvocationError::is(std::string_view name) const {
    const RpcError* error = rpc();
    return error != nullptr && error->name == name;
}

bool InvocationError::is(FailureKind kind) const {
    const Failure* other = failure();
    return other != nullptr && other->kind == kind;
}

std::string InvocationError::display() const {
    if (const RpcError* error = rpc()) {
        std::string text = std::to_string(error->code) + " " + error->name;
        if (error->value) {
            text += '_';
            text += std::to_string(*error->value);
        }
        return text;
    }
    return failure()->text;
}

}  // namespace qm::mtproto::client
