// The offline trial as a newcomer meets it: scripts/run.sh without Telegram API
// credentials builds the trial, starts the Telegram stand-in with the trial's world, the
// reference back-end and the application, and prints how to sign in. The window is then
// driven as a user drives it, through WebKit's WebDriver (the trial's build lets it):
// signing in with the printed code, opening a chat, writing a Turkish text for a voice
// note, listening to it, sending it and seeing it in the chat, then logging out and
// signing in again. All of it runs in a network of its own whose only interface is
// loopback, so the trial works only if nothing of it reaches past this machine. The
// window is closed as a window manager closes it; then no process of the trial may be
// left, nothing may listen on its ports, and the user's own data folders must be as they
// were.

#include <gtest/gtest.h>
#include <httplib.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "close_window.hpp"
#include "script_process.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_folder.hpp"
#include "util/base64.hpp"

namespace qm::scripts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using qm::test::read_file;

constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// What a folder holds: every entry's kind, size, modification time and, for files,
// content.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        std::string state = std::to_string(info.st_mode) + " " + std::to_string(info.st_size) +
                            " " + std::to_string(info.st_mtim.tv_sec) + "." +
                            std::to_string(info.st_mtim.tv_nsec);
        if (entry.is_regular_file()) state += " " + read_file(entry.path());
        entries[fs::relative(entry.path(), folder).string()] = state;
    }
    return entries;
}

// The living processes (zombies aside) of the process group or whose environment holds
// entry, each as "<pid> <command line>".
std::vector<std::string> processes_of(pid_t group, const std::string& entry) {
    std::vector<std::string> found;
    for (const auto& dir : fs::directory_iterator("/proc")) {
        const std::string name = dir.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // "<pid> (<command>) <state> <ppid> <pgrp> ..."; the command may hold blanks.
        const std::string stat = read_file(dir.path() / "stat");
        const std::size_t after_command = stat.rfind(')');
        if (after_command == std::string::npos) continue;
        std::istringstream fields(stat.substr(after_command + 1));
        char state = 0;
        pid_t parent = 0, pgrp = 0;
        fields >> state >> parent >> pgrp;
        if (state == 'Z') continue;
        const std::string environment = '\0' + read_file(dir.path() / "environ");
        if (pgrp != group && environment.find('\0' + entry + '\0') == std::string::npos) continue;
        std::string command = read_file(dir.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.push_back(name + " " + command);
    }
    return found;
}

// Checks condition every 100 ms until it holds or the time is up; whether it held.
bool poll_until(const std::function<bool()>& condition, std::chrono::seconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(100ms);
    }
}

// Whether something accepts connections on the loopback port.
bool listens(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool accepted =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

// Moves this test, and so everything it starts, into a network namespace of its own
// whose only interface is loopback: a connection to any other address fails at once.
// Root makes one directly; another user inside a user namespace that maps only itself.
// What failed, or "" once the test is in it.
std::string enter_loopback_only_network() {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWNET) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            return std::string("unshare: ") + std::strerror(errno);
        }
        const std::pair<const char*, std::string> maps[] = {
            {"/proc/self/setgroups", "deny"},
            {"/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"},
            {"/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"},
        };
        for (const auto& [file, line] : maps) {
            if (!(std::ofstream(file) << line)) return std::string("cannot write ") + file;
        }
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq loopback{};
    std::strcpy(loopback.ifr_name, "lo");
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &loopback) == 0 &&
                    (loopback.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &loopback) == 0);
    const std::string failure = up ? "" : std::string("lo up: ") + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return failure;
}

// The first line a shell command prints, or nothing when it prints none.
std::optional<std::string> first_line_of(const char* command) {
    FILE* pipe = ::popen(command, "r");
    if (!pipe) return std::nullopt;
    char line[4096] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    std::string text = read ? line : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

// The ccache folder of the user running the tests (the trial's build shares it), or
// nothing when there is no ccache.
std::optional<std::string> ccache_dir() {
    return first_line_of("ccache -k cache_dir 2>/dev/null");
}

std::optional<std::string> npm_cache_dir() {
    return first_line_of(QM_SOURCE_DIR "/scripts/node-env.sh npm config get cache 2>/dev/null");
}

// A WebDriver session on WebKitWebDriver, which drives the trial's window.
class WebDriver {
  public:
    explicit WebDriver(int port) : http_("127.0.0.1", port) {
        http_.set_connection_timeout(5s);
        http_.set_read_timeout(120s);
    }

    // The command's "value"; a failure is recorded in error().
    json call(const std::string& method, const std::string& path, const json& body = nullptr) {
        const std::string target = session_.empty() ? path : "/session/" + session_ + path;
        httplib::Result answer =
            method == "GET" ? http_.Get(target)
            : method == "DELETE"
                ? http_.Delete(target)
                : http_.Post(target, body.is_null() ? "{}" : body.dump(), "application/json");
        if (!answer) {
            error_ =
                method + " " + target + ": no answer (" + httplib::to_string(answer.error()) + ")";
            return nullptr;
        }
        json value = json::parse(answer->body, nullptr, false);
        if (answer->status != 200 || value.is_discarded()) {
            error_ = method + " " + target + ": " + std::to_string(answer->status) + " " +
                     answer->body.substr(0, 500);
            return nullptr;
        }
        error_.clear();
        return value["value"];
    }
    const std::string& error() const { return error_; }

    bool start() {
        json created = call("POST", "/session", {{"capabilities", json::object()}});
        if (!created.is_object()) return false;
        session_ = created.value("sessionId", "");
        // Finding an element waits for it to appear, the time the page needs to get there.
        call("POST", "/timeouts", {{"implicit", 30000}, {"script", 60000}});
        return !session_.empty();
    }
    void end() {
        if (session_.empty()) return;
        call("DELETE", "");
        session_.clear();
    }

    // The element that matches the CSS selector, once there is one; "" otherwise.
    std::string find(const std::string& css) {
        return element(call("POST", "/element", by_css(css)));
    }
    // The element matched by the XPath expression.
    std::string find_xpath(const std::string& xpath) {
        return element(call("POST", "/element", {{"using", "xpath"}, {"value", xpath}}));
    }
    // A button showing label.
    std::string button(const std::string& label) {
        return find_xpath("//button[contains(normalize-space(.), '" + label + "')]");
    }

    bool click(const std::string& element) {
        if (element.empty()) return false;
        call("POST", "/element/" + element + "/click", json::object());
        return error_.empty();
    }
    bool type(const std::string& element, const std::string& text) {
        if (element.empty()) return false;
        call("POST", "/element/" + element + "/value", {{"text", text}});
        return error_.empty();
    }
    // Waits in the page until the script expression holds (at most a minute).
    bool wait_until(const std::string& condition) {
        json held = call("POST", "/execute/async",
                         {{"script",
                           "const done = arguments[arguments.length - 1];"
                           "const check = () => { if (" +
                               condition +
                               ") done(true); else setTimeout(check, 50); };"
                               "check();"},
                          {"args", json::array()}});
        return held == true;
    }
    json script(const std::string& body) {
        return call("POST", "/execute/sync", {{"script", body}, {"args", json::array()}});
    }
    std::string screenshot_png() {
        json shot = call("GET", "/screenshot");
        if (!shot.is_string()) return "";
        auto bytes = util::base64_decode(shot.get<std::string>());
        return bytes ? std::string(bytes->begin(), bytes->end()) : "";
    }

  private:
    static json by_css(const std::string& css) {
        return {{"using", "css selector"}, {"value", css}};
    }
    static std::string element(const json& value) {
        return value.is_object() && value.contains(kElementKey)
                   ? value[kElementKey].get<std::string>()
                   : "";
    }

    httplib::Client http_;
    std::string session_;
    std::string error_;
};

TEST(OfflineTrial, RunShSignsInSendsAVoiceNoteSignsInAgainAndLeavesNothingBehind) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs a display (xvfb-run)";
    // The display stays reachable through its socket file.
    ASSERT_EQ(enter_loopback_only_network(), "") << "the test needs a network of its own";

    // The user's own folders, as a real session leaves them.
    qm::test::TempFolder user;
    const fs::path home = user / "home";
    const std::string session_bytes(700, '\x5a');
    for (const fs::path& session : {home / ".local/share/app.quellmar.pc/tg-session.bin",
                                    home / "AppData/Local/app.quellmar.pc/tg-session.bin"}) {
        qm::test::write_bytes(session, session_bytes);
    }
    fs::create_directories(home / ".config/app.quellmar.pc");
    const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    for (const auto& entry : fs::recursive_directory_iterator(home)) {
        fs::last_write_time(entry.path(), long_ago);
    }
    const auto before = snapshot(home);

    const int backend_port = qm::test::closed_port();
    const int inspector_port = qm::test::closed_port();
    const std::string mark = "QM_TRIAL_TEST_MARK=" + std::to_string(std::random_device{}());
    const std::string build = QM_TRIAL_BUILD_DIR;
    std::map<std::string, std::optional<std::string>> env = {
        {"HOME", home.string()},
        {"LOCALAPPDATA", (home / "AppData/Local").string()},
        {"CCACHE_DIR", ccache_dir()},
        // The build's npm step keeps its cache and logs where this user's are and never
        // goes to the registry, whatever the fake home holds.
        {"npm_config_cache", npm_cache_dir()},
        {"npm_config_offline", "true"},
        {"QM_TRIAL_BUILD_DIR", build},
        {"QM_TRIAL_BACKEND_PORT", std::to_string(backend_port)},
        {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:" + std::to_string(inspector_port)},
        {"GSETTINGS_BACKEND", "memory"},
        {mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1)},
    };
    for (const char* name :
         {"QM_TELEGRAM_API_ID", "QM_TELEGRAM_API_HASH", "XDG_DATA_HOME", "XDG_CONFIG_HOME",
          "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "APPDATA", "http_proxy",
          "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        env[name] = std::nullopt;
    }
    // The trial's build compiles as the build running this test did, so it is made of
    // what that build left in the compiler cache.
    std::vector<std::string> command{QM_SOURCE_DIR "/scripts/run.sh"};
    for (const std::string& arg : qm::test::words(QM_TEST_CMAKE_ARGS)) command.push_back(arg);
    qm::test::ScriptProcess trial(command, qm::test::environment_with(env));

    const auto notice = trial.wait_for_line("run: offline trial", 60s);
    ASSERT_TRUE(notice) << trial.output();
    EXPECT_NE(notice->find("QM_TELEGRAM_API_ID"), std::string::npos) << *notice;
    const auto sign_in_line = trial.wait_for_line("run: sign in with", 1500s);
    ASSERT_TRUE(sign_in_line) << trial.output();
    std::smatch printed;
    ASSERT_TRUE(std::regex_search(*sign_in_line, printed,
                                  std::regex("phone number (\\+[0-9]+) and the code ([0-9]+)")))
        << *sign_in_line;
    const std::string phone = printed[1], code = printed[2];

    // The window, driven through WebKit's WebDriver.
    const int driver_port = qm::test::closed_port();
    qm::test::ScriptProcess driver(
        {"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(driver_port),
         "--target=127.0.0.1:" + std::to_string(inspector_port)},
        qm::test::environment_with({}));
    WebDriver page(driver_port);
    // The driver and the window's automation take a moment to come up.
    ASSERT_TRUE(poll_until([&] { return page.start(); }, 60s)) << page.error() << "\n"
                                                               << trial.output();

    // Signing in with the number and the code the script printed; what went wrong and
    // what the page shows, or "".
    const auto sign_in = [&]() -> std::string {
        const std::string phone_field = page.find("input[type=tel]");
        page.call("POST", "/element/" + phone_field + "/clear", json::object());
        if (page.type(phone_field, phone) && page.click(page.find("button[type=submit]")) &&
            page.type(page.find("input.code-input"), code) &&
            page.click(page.find("button[type=submit]"))) {
            return "";
        }
        const std::string error = page.error();
        return error + "\nthe page shows: " + page.script("return document.body.innerText").dump();
    };
    ASSERT_EQ(sign_in(), "");

    // The trial's chats; Elif's chat holds a voice note of hers already.
    const std::string elif_row =
        "//*[contains(@class, 'dialog-row')][.//*[contains(@class, 'dialog-title') and "
        "normalize-space() = 'Elif']]";
    const std::string elif = page.find_xpath(elif_row);
    ASSERT_FALSE(elif.empty()) << page.error();
    for (const char* chat : {"Aile", "İstanbul Hava Durumu", "Mehmet"}) {
        EXPECT_FALSE(page.find_xpath("//*[contains(@class, 'dialog-title') and normalize-space() "
                                     "= '" +
                                     std::string(chat) + "']")
                         .empty())
            << chat;
    }
    ASSERT_TRUE(page.click(elif)) << page.error();
    ASSERT_TRUE(page.wait_until("document.querySelectorAll('.msg-in .vplayer').length === 1"))
        << page.error();
    EXPECT_EQ(page.script("return document.querySelectorAll('.msg-out .vplayer').length"), 0);

    // A voice note from a Turkish text: written, listened to, sent.
    ASSERT_TRUE(page.click(page.find("button[aria-label=\"Sesli mesaj oluştur\"]")))
        << page.error();
    const std::string text_field = page.find(".voice-textarea");
    ASSERT_TRUE(page.click(text_field)) << page.error();
    ASSERT_TRUE(page.type(text_field, "Cumartesi görüşürüz, kitabı unutma! Şimdiden teşekkürler."))
        << page.error();
    EXPECT_EQ(page.script("return document.querySelector('.voice-textarea').value"),
              "Cumartesi görüşürüz, kitabı unutma! Şimdiden teşekkürler.");
    ASSERT_TRUE(page.click(page.button("Önizle"))) << page.error();
    ASSERT_TRUE(page.click(page.button("Bunu gönder"))) << page.error();
    ASSERT_TRUE(
        page.wait_until("!document.querySelector('.voice-card') && "
                        "[...document.querySelectorAll('.msg')].pop()"
                        ".matches('.msg-out:has(.vplayer)')"))
        << page.error() << "\n"
        << page.script("return document.body.innerText");
    EXPECT_EQ(page.script("return document.querySelectorAll('.msg-out .vplayer').length"), 1);

    const std::string png = page.screenshot_png();
    ASSERT_FALSE(png.empty()) << page.error();
    fs::create_directories(QM_SCREENSHOT_DIR);
    std::ofstream(fs::path(QM_SCREENSHOT_DIR) / "trial-messenger.png", std::ios::binary) << png;

    // Logged out, the program starts a fresh session from its built-in data centres: the
    // trial's are the stand-in's, so signing in again finds the same chats, the voice
    // note just sent among them.
    ASSERT_TRUE(page.click(page.find("button[aria-label=\"Hesap\"]"))) << page.error();
    ASSERT_TRUE(page.click(page.button("Telegram hesabından çık"))) << page.error();
    ASSERT_TRUE(page.click(page.button("Çıkış yap"))) << page.error();
    ASSERT_EQ(sign_in(), "");
    ASSERT_TRUE(page.click(page.find_xpath(elif_row))) << page.error();
    EXPECT_TRUE(page.wait_until("document.querySelectorAll('.msg-out .vplayer').length === 1"))
        << page.error() << "\n"
        << page.script("return document.body.innerText");
    page.end();

    // Closing the window ends the trial and everything it started.
    ASSERT_TRUE(qm::test::close_window(trial.group(), "Quellmar PC"));
    const auto status = trial.wait_for_exit(60s);
    ASSERT_TRUE(status) << "the script still runs after its window closed\n" << trial.output();
    EXPECT_EQ(*status, 0) << trial.output();
    // WebKit's helper processes end shortly after the window's own.
    poll_until([&] { return processes_of(trial.group(), mark).empty(); }, 30s);
    EXPECT_EQ(processes_of(trial.group(), mark), std::vector<std::string>{})
        << "processes of the trial are left";
    std::vector<int> ports{backend_port, inspector_port};
    std::smatch dc;
    const std::string served = read_file(fs::path(build) / "trial-home/tg-testserver.log");
    for (auto it = served.cbegin();
         std::regex_search(it, served.cend(), dc, std::regex("dc [0-9]+ 127.0.0.1:([0-9]+)"));
         it = dc.suffix().first) {
        ports.push_back(std::stoi(dc[1]));
    }
    EXPECT_EQ(ports.size(), 5u) << served;
    for (int port : ports) EXPECT_FALSE(listens(port)) << port << " still listens";

    // The trial kept its session in its own home; the user's folders are untouched.
    EXPECT_TRUE(fs::exists(fs::path(build) / "trial-home/data/app.quellmar.pc/tg-session.bin"));
    EXPECT_EQ(snapshot(home), before);
}

}  // namespace
}  // namespace qm::scripts
