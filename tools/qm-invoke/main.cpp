// qm-invoke: runs the application's commands without a window, for scripts, debugging
// and black-box tests.
//
// Reads one request per line from standard input:
//     {"cmd": "<command>", "args": {...}, "id": <any JSON, optional>}
// ("args" defaults to {}) and writes one JSON line per answer to standard output:
//     {"id": <id>, "ok": <result>}        the command succeeded
//     {"id": <id>, "err": <rejection>}    an error record {code, detail}, or a plain
//                                         string for the bridge's own refusals
// "id" is echoed (left out when the request had none), so answers can be matched to
// requests even though commands run side by side and answer in the order they finish.
// Events that commands emit are written as {"event": "<name>", "payload": <payload>}.
// A line that is not a request is answered {"err": "invalid request: <reason>"} (with
// its id when that could be read); so is one nested more than 128 levels deep.
// At the end of the input it waits for every outstanding answer, then exits.
//
// The back-end address is the one built in, or QM_BACKEND_URL when set (this tool
// only; the application itself reads no configuration).

#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "app/dispatcher.hpp"
#include "app/setup_app.hpp"
#include "runtime/invocation.hpp"
#include "runtime/runtime.hpp"
#include "util/json_members.hpp"

namespace {

using nlohmann::ordered_json;

// Writes whole lines to standard output from any thread, and counts the calls that
// still owe an answer.
class Output {
  public:
    void write(const ordered_json& line) {
        const std::string text = line.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        std::lock_guard lock(mutex_);
        std::cout << text << '\n' << std::flush;
    }
    void begin_call() {
        std::lock_guard lock(mutex_);
        ++outstanding_;
    }
    void end_call() {
        std::lock_guard lock(mutex_);
        if (--outstanding_ == 0) idle_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return outstanding_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int outstanding_ = 0;
};

class LineResponder final : public qm::runtime::Responder {
  public:
    LineResponder(Output& out, ordered_json id) : out_(out), id_(std::move(id)) {
        out_.begin_call();
    }
    ~LineResponder() override {
        if (!answered_) {
            std::cerr << "qm-invoke: a command ended without answering\n";
            out_.end_call();
        }
    }
    void resolve(ordered_json value) override { give("ok", std::move(value)); }
    void reject(ordered_json value) override { give("err", std::move(value)); }

  private:
    void give(const char* kind, ordered_json value) {
        if (answered_) {
            std::cerr << "qm-invoke: a command answered twice\n";
            return;
        }
        answered_ = true;
        ordered_json line = ordered_json::object();
        if (!id_.is_discarded()) line["id"] = id_;
        line[kind] = std::move(value);
        out_.write(line);
        out_.end_call();
    }

    Output& out_;
    ordered_json id_;
    bool answered_ = false;
};

class LineEvents final : public qm::runtime::EventSink {
  public:
    explicit LineEvents(Output& out) : out_(out) {}
    void emit(const std::string& event, const ordered_json& payload) override {
        ordered_json line = ordered_json::object();
        line["event"] = event;
        line["payload"] = payload;
        out_.write(line);
    }

  private:
    Output& out_;
};

}  // namespace

int main(int argc, char**) {
    if (argc > 1) {
        std::cerr << "usage: qm-invoke < requests\n"
                     "  one {\"cmd\":…,\"args\":{…},\"id\":…} per line in; one "
                     "{\"id\":…,\"ok\"|\"err\":…} or {\"event\":…,\"payload\":…} per line out\n";
        return 2;
    }
    qm::app::SetupOptions options;
    if (const char* url = std::getenv("QM_BACKEND_URL")) {
        std::string base(url);
        while (!base.empty() && base.back() == '/') base.pop_back();
        options.backend_url = base;
    }

    Output out;
    auto events = std::make_shared<LineEvents>(out);
    qm::runtime::Runtime runtime;
    {
        auto state = qm::app::setup_app(std::move(options));
        if (!state) {
            std::cerr << "Failed to setup app: " << state.error().message << '\n';
            return 1;
        }
        qm::app::Dispatcher dispatcher(runtime, std::move(*state));

        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
            // Read with its nesting bounded: a value nested thousands of levels deep would
            // otherwise end the process wherever it is copied or written.
            qm::util::ObjectMembers request = qm::util::read_object_members(line);
            ordered_json id(ordered_json::value_t::discarded);
            if (auto found = request.members.find("id"); found != request.members.end()) {
                id = ordered_json(*found);
            }
            auto cmd = request.members.find("cmd");
            if (!request.error && (cmd == request.members.end() || !cmd->is_string())) {
                request.error = "expected an object with a string \"cmd\"";
            }
            if (request.error) {
                ordered_json answer = ordered_json::object();
                if (!id.is_discarded()) answer["id"] = id;
                answer["err"] = "invalid request: " + *request.error;
                out.write(answer);
                continue;
            }
            qm::runtime::Invocation call;
            call.name = std::move(cmd->get_ref<std::string&>());
            auto args = request.members.find("args");
            call.args = args == request.members.end() ? nlohmann::json::object() : std::move(*args);
            auto responder = std::make_shared<LineResponder>(out, std::move(id));
            call.responder = responder;
            call.app = events;
            const std::string name = call.name;
            if (!dispatcher.dispatch_command(std::move(call))) {
                responder->reject(qm::runtime::command_not_found(name));
            }
        }
        out.wait_idle();
    }  // the state goes here, or with the last command still finishing as the runtime stops
    runtime.shutdown();
    return 0;
}
