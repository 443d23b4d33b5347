// Drives qm-invoke as a process, the way scripts do: requests on standard input, one
// JSON line per answer on standard output.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/loopback_server.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct QmInvoke : ::testing::Test {
    QmInvoke() {
        dir = fs::temp_directory_path() / ("qm-invoke-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~QmInvoke() override { fs::remove_all(dir); }

    // Runs qm-invoke over the given lines and returns its output lines.
    std::vector<std::string> run(const std::vector<std::string>& lines, int* status = nullptr) {
        std::ofstream(dir / "in") << [&] {
            std::string text;
            for (const auto& line : lines) text += line + "\n";
            return text;
        }();
        // No back-end listens: nothing these requests do may depend on one.
        const qm::test::ClosedPort no_backend;
        const std::string command =
            "env XDG_CONFIG_HOME='" + (dir / "config").string() +
            "' QM_BACKEND_URL=http://127.0.0.1:" + std::to_string(no_backend.port()) +
            " '" QM_INVOKE_PATH "' < '" + (dir / "in").string() + "' > '" + (dir / "out").string() +
            "'";
        const int code = std::system(command.c_str());
        if (status) *status = code;
        std::ifstream in(dir / "out");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // The answers by request id.
    std::map<int, json> answers(const std::vector<std::string>& lines) {
        std::map<int, json> by_id;
        for (const auto& line : run(lines)) {
            const json answer = json::parse(line);
            const int id = answer.at("id").get<int>();
            EXPECT_FALSE(by_id.count(id)) << "answered twice: " << line;
            by_id[id] = answer;
        }
        return by_id;
    }

    fs::path dir;
};

std::string request(int id, const std::string& cmd, const std::string& args) {
    return R"({"id":)" + std::to_string(id) + R"(,"cmd":)" + json(cmd).dump() + R"(,"args":)" +
           args + "}";
}

TEST_F(QmInvoke, AnswersTheDispatcherEdgeCases) {
    struct Case {
        std::string cmd;
        std::string args;
        // The plain-text rejection, or empty when the arguments are accepted (the command
        // then answers with its own result or error record).
        std::string rejection;
    };
    const std::string prefix = "invalid args ";
    const Case cases[] = {
        {"TG_STATUS", "{}", "Command TG_STATUS not found"},
        {"Tg_status", "{}", "Command Tg_status not found"},
        {"tg_status ", "{}", "Command tg_status  not found"},
        {"generate_speech\t", "{}", "Command generate_speech\t not found"},
        {"", "{}", "Command  not found"},
        {"generate_speech", R"({"text":"merhaba"})",
         "invalid args `mode` for command `generate_speech`: command generate_speech missing "
         "required key mode"},
        {"tg_history", R"({"chatId":"5","limit":-1})",
         "invalid args `limit` for command `tg_history`: invalid value: integer `-1`, expected "
         "u32"},
        {"tg_history", R"({"chatId":"5","limit":2.5})",
         "invalid args `limit` for command `tg_history`: invalid type: floating point `2.5`, "
         "expected u32"},
        {"tg_set_blocked", R"({"chatId":42,"blocked":true})",
         "invalid args `chatId` for command `tg_set_blocked`: invalid type: integer `42`, "
         "expected a string"},
        {"tg_set_archived", R"({"chatId":"1","archived":"x"})",
         "invalid args `archived` for command `tg_set_archived`: invalid type: string \"x\", "
         "expected a boolean"},
        {"tg_send_text", R"({"chatId":null,"text":"x"})",
         "invalid args `chatId` for command `tg_send_text`: invalid type: null, expected a "
         "string"},
        {"tg_send_voice", R"({"speechId":"x","chatIds":{"a":"1"}})",
         "invalid args `chatIds` for command `tg_send_voice`: invalid type: map, expected a "
         "sequence"},
        {"tg_send_voice", R"({"speechId":["x"],"chatIds":["1"]})",
         "invalid args `speechId` for command `tg_send_voice`: invalid type: sequence, expected "
         "a string"},
        {"tg_message_media", R"({"chatId":"1","messageId":2147483648})",
         "invalid args `messageId` for command `tg_message_media`: invalid value: integer "
         "`2147483648`, expected i32"},
        {"tg_delete_chat", R"({"chatId":"1","forEveryone":true,"extra":{"nested":[1]}})", ""},
        {"tg_history", R"({"chatId":"5","limit":null})", ""},
        {"tg_history", R"({"chatId":"5"})", ""},
        {"tg_list_dialogs", R"({"query":"","archived":null})", ""},
        {"tg_send_media_bytes",
         R"({"chatId":"1","dataBase64":"","fileName":"a","caption":null,"asPhoto":false})", ""},
        {"tg_logout", R"({"unused":1})", ""},
    };
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        lines.push_back(request(static_cast<int>(i), cases[i].cmd, cases[i].args));
    }
    auto by_id = answers(lines);
    ASSERT_EQ(by_id.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& answer = by_id[static_cast<int>(i)];
        const auto& c = cases[i];
        if (!c.rejection.empty()) {
            EXPECT_EQ(answer.value("err", json()), c.rejection) << c.cmd << " " << c.args;
        } else if (answer.contains("err")) {
            // Past the arguments a failure is an error record, never the bridge's text.
            const auto& err = answer["err"];
            EXPECT_TRUE(err.is_object() && err.size() == 2 && err["code"].is_string() &&
                        err["detail"].is_string())
                << c.cmd << " " << c.args << " → " << answer.dump();
        }
    }
}

TEST_F(QmInvoke, TwoCallsAtOnceBothAnswerAndRequestsWithoutIdStillGetAnAnswer) {
    auto out = run({request(1, "generate_speech", R"({"text":"bir","mode":"balanced"})"),
                    request(2, "generate_speech", R"({"text":"iki","mode":"balanced"})"),
                    R"({"cmd":"nope"})", "not json", R"({"id":7,"args":{}})", ""});
    std::multiset<std::string> seen;
    for (const auto& line : out) {
        const json answer = json::parse(line);
        if (answer.contains("id")) seen.insert(answer["id"].dump());
        if (!answer.contains("id")) seen.insert(answer["err"].get<std::string>().substr(0, 15));
    }
    EXPECT_EQ(seen.count("1"), 1u);
    EXPECT_EQ(seen.count("2"), 1u);
    EXPECT_EQ(seen.count("7"), 1u) << "a request without a command is refused with its id";
    EXPECT_EQ(seen.count("Command nope no"), 1u);
    EXPECT_EQ(seen.count("invalid request"), 1u);
    EXPECT_EQ(out.size(), 5u);
}

std::string nested(std::size_t levels) {
    return std::string(levels, '[') + "0" + std::string(levels, ']');
}

TEST_F(QmInvoke, ALineNestedTooDeeplyIsRefusedAndTheRestAreStillAnswered) {
    int status = -1;
    const auto out =
        run({R"({"id":1,"cmd":"tg_history","args":{"chatId":"5","x":)" + nested(5000) + "}}",
             R"({"id":2,"cmd":"tg_logout","args":)" + nested(20000) + "}",
             R"({"id":)" + nested(20000) + R"(,"cmd":"tg_logout"})",
             R"({"id":4,"cmd":"tg_history","args":{"chatId":"5","x":)" + nested(100) +
                 R"(,"limit":-1}})"},
            &status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(out.size(), 4u);
    std::map<std::string, json> by_id;
    for (const auto& line : out) {
        const json answer = json::parse(line);
        by_id[answer.contains("id") ? answer["id"].dump() : "none"] = answer;
    }
    const std::string refusal = "invalid request: nested more than 128 levels deep";
    EXPECT_EQ(by_id["1"], (json{{"id", 1}, {"err", refusal}}));
    EXPECT_EQ(by_id["2"], (json{{"id", 2}, {"err", refusal}}));
    EXPECT_EQ(by_id["none"], (json{{"err", refusal}})) << "its id is what cannot be read";
    // Within the bound the request reaches the dispatcher's argument decoding.
    EXPECT_EQ(by_id["4"]["err"],
              "invalid args `limit` for command `tg_history`: invalid value: integer `-1`, "
              "expected u32");
}

TEST_F(QmInvoke, KeepsTheBackEndAddressOutOfTheExecutableText) {
    std::ifstream binary(QM_INVOKE_PATH, std::ios::binary);
    std::stringstream bytes;
    bytes << binary.rdbuf();
    std::string url = QM_TEST_BACKEND_URL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    ASSERT_GT(bytes.str().size(), 0u);
    EXPECT_EQ(bytes.str().find(url), std::string::npos);
}

}  // namespace
