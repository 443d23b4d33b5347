// The updater plugin as the page uses it: commands through the bridge, the manifest and
// the package from a real HTTPS server on loopback, releases signed by the release
// script with keys made by minisign, and a program file in a temporary folder.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "config/app_context.hpp"
#include "fake_page.hpp"
#include "main_loop.hpp"
#include "shell/bridge.hpp"
#include "shell/plugins/updater_plugin.hpp"
#include "support/loopback_server.hpp"
#include "support/self_signed.hpp"
#include "support/temp_folder.hpp"
#include "update_signing.hpp"

namespace qm::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Passed only to build_app_context below; all three members of this asset table are empty.
const config::AssetTable kNoAssets{{}, {}, {}};
// install_args puts this id into onEvent as "__CHANNEL__:500", and channel_messages keeps only
// page calls with this id, so progress events stay apart from command answers.
constexpr CallbackId kChannel = 500;
// publish puts the full URL of this route into the signed manifest, so the updater fetches the
// package from the same loopback server as the manifest.
constexpr const char* kPackagePath = "/releases/quellmar-pc";

// How the package route answers. Whole sends every byte under the full length. CutShort announces
// the full length but sends only half. Chunked sends pieces of at most 4096 bytes and announces no
// length.
enum class Serving { Whole, CutShort, Chunked };

// The key pairs and the certificate are static, made once for the whole suite. The folder, program
// file, context, server, page and bridge are members, made fresh for each test.
class UpdaterPluginTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        keys_folder_ = new qm::test::TempFolder;
        maker_ = new test::KeyPair(test::make_key_pair(keys_folder_->path(), "maker"));
        other_ = new test::KeyPair(test::make_key_pair(keys_folder_->path(), "other"));
        certificate_ = new qm::test::SelfSigned(qm::test::make_self_signed("IP:127.0.0.1"));
    }
    // The key pairs are deleted before keys_folder_, the folder they were made in.
    static void TearDownTestSuite() {
        delete maker_;
        delete other_;
        delete certificate_;
        delete keys_folder_;
    }

    void SetUp() override {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            ::unsetenv(name);
        }
        // The installed program is the 1000-byte "0.2.4" image, made executable. Refusal cases
        // compare the file with old_program_ to see that it was left alone.
        qm::test::write_bytes(installed_, old_program_);
        ::chmod(installed_.c_str(), 0755);

        auto& http = server_.server();
        // An empty manifest_ makes this route answer 404, which the "no manifest on the server"
        // case relies on.
        http.Get(std::string(config::kUpdateManifestPath),
                 [this](const httplib::Request&, httplib::Response& res) {
                     // Handlers run on the server's threads while the test thread changes
                     // manifest_, served_ and serving_ through serve() and publish(). This mutex
                     // orders the two.
                     std::lock_guard lock(mutex_);
                     if (manifest_.empty()) {
                         res.status = 404;
                         return;
                     }
                     res.set_content(manifest_, "application/json");
                 });
        http.Get(kPackagePath, [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // The package is copied under the lock into a shared string. The content providers run
            // after the handler has returned and released the lock, so each of them still reads
            // one consistent package.
            auto body = std::make_shared<std::string>(served_);
            if (serving_ == Serving::Chunked) {
                res.set_chunked_content_provider(
                    "application/octet-stream",
                    [body](std::size_t offset, httplib::DataSink& sink) {
                        // Each call writes at most 4096 bytes from offset and then calls done()
                        // once offset reaches the end. For 307217 bytes that is 75 chunks of 4096
                        // and one of 17.
                        if (offset < body->size()) {
                            sink.write(body->data() + offset,
                                       std::min<std::size_t>(4096, body->size() - offset));
                        } else {
                            sink.done();
                        }
                        return true;
                    });
                return;
            }
            // Cut short: the length announced is the whole package, half of it is sent.
            const std::size_t sent =
                serving_ == Serving::CutShort ? body->size() / 2 : body->size();
            // The announced length is always the whole package. With CutShort and 307217 bytes,
            // sent is 153608. Returning false at that offset ends the answer before the announced
            // length arrives.
            res.set_content_provider(
                body->size(), "application/octet-stream",
                [body, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    if (offset >= sent) return false;
                    sink.write(body->data() + offset, std::min(length, sent - offset));
                    return true;
                });
        });
        server_.start();
        // The context gets a single endpoint, this server's manifest route, and trusts maker_'s
        // key. Releases that publish() signs with maker_ therefore pass.
        context_.updater.endpoints = {server_.url(std::string(config::kUpdateManifestPath))};
        context_.updater.pubkey = maker_->stored();
        // The second option is the certificate the updater trusts. The "server certificate not
        // trusted" case reconnects with an empty one instead.
        connect({installed_, certificate_->cert_pem});
    }

    // A fresh bridge with a fresh updater (and a fresh page).
    void connect(UpdaterOptions options) {
        // The old bridge goes first because it was linked to page_ by address, and page_ is
        // replaced on the next line.
        bridge_.reset();
        page_ = test::FakePage{};
        BridgeOptions bridge_options;
        bridge_options.access = context_.access;
        bridge_options.plugins.push_back(std::make_unique<UpdaterPlugin>(std::move(options)));
        // The plugin host holds &context_. Later edits to context_.updater, such as the failure
        // cases make to endpoints and pubkey, therefore reach the updater without reconnecting.
        bridge_ = Bridge::create(std::move(bridge_options), PluginHost{&context_, nullptr, nullptr},
                                 MainQueue::create());
        bridge_->set_page_link(&page_);
        bridge_->set_ready();
    }

    // Signs package as `version` with keys and serves it with the manifest.
    void publish(const std::string& version, const std::string& package,
                 const test::KeyPair& keys) {
        // sign_release signs a file, so the package is written out first. The bytes served are the
        // same as the bytes signed.
        const fs::path file = release_folder_ / "quellmar-pc";
        qm::test::write_bytes(file, package);
        // The manifest is signed outside the lock. Only the swap of manifest, package and serving
        // mode is guarded, so a handler sees either the old release or the new one as a whole.
        const std::string manifest =
            test::sign_release(keys, file, version, server_.url(kPackagePath));
        std::lock_guard lock(mutex_);
        manifest_ = manifest;
        served_ = package;
        serving_ = Serving::Whole;
    }
    // The usual release: the 0.3.0 program, signed by maker_.
    void publish(const std::string& version) { publish(version, new_program_, *maker_); }

    // Back to the state after publish(): the release served whole, the built-in
    // settings, a fresh updater.
    void republish(const std::string& manifest) {
        // Unlike publish(), this serves an already signed manifest without signing again. It then
        // restores the endpoint, key and updater that a case may have changed.
        serve([&] {
            manifest_ = manifest;
            served_ = new_program_;
            serving_ = Serving::Whole;
        });
        context_.updater.endpoints = {server_.url(std::string(config::kUpdateManifestPath))};
        context_.updater.pubkey = maker_->stored();
        connect({installed_, certificate_->cert_pem});
    }

    // Runs a change to the served state under the handlers' mutex.
    void serve(std::function<void()> change) {
        std::lock_guard lock(mutex_);
        change();
    }

    std::pair<CallbackId, CallbackId> send(const std::string& command, json args = json::object()) {
        // Each command gets two fresh ids. The page receives the answer under ok on success or
        // under err on failure.
        const CallbackId ok = next_id_++, err = next_id_++;
        // The plugin's commands are addressed as plugin:updater|<command>, the form the page
        // sends.
        bridge_->handle_message(json{{"cmd", "plugin:updater|" + command},
                                     {"callback", ok},
                                     {"error", err},
                                     {"args", args}}
                                    .dump(),
                                true);
        return {ok, err};
    }

    // {"ok": value} or {"err": value}, once the answer arrived.
    json outcome(std::pair<CallbackId, CallbackId> ids) {
        json result;
        // The main loop runs until either id shows up on the page. If both ids show up, err is
        // checked last and wins. A timeout fails the expectation and returns null.
        EXPECT_TRUE(test::run_until([&] {
            if (auto* v = page_.find(ids.first)) result = {{"ok", *v}};
            if (auto* v = page_.find(ids.second)) result = {{"err", *v}};
            return !result.is_null();
        }));
        return result;
    }

    json call(const std::string& command, json args = json::object()) {
        return outcome(send(command, std::move(args)));
    }

    // The rid of the update that check offers.
    std::uint32_t offered() {
        json checked = call("check");
        EXPECT_TRUE(checked.contains("ok") && checked["ok"].is_object()) << checked;
        // Returns 0 when check offers nothing or fails, after recording the failed expectation.
        return checked.contains("ok") && checked["ok"].is_object() ? checked["ok"].value("rid", 0u)
                                                                   : 0u;
    }

    json install_args(std::uint32_t rid) const {
        // The updater sends its Started, Progress and Finished events to this channel, and they
        // appear as page calls with id 500.
        return {{"onEvent", "__CHANNEL__:" + std::to_string(kChannel)}, {"rid", rid}};
    }

    std::vector<json> channel_messages() const {
        std::vector<json> messages;
        for (const auto& [id, payload] : page_.calls) {
            if (id == kChannel) messages.push_back(payload);
        }
        return messages;
    }

    std::vector<std::string> bin_entries() const {
        std::vector<std::string> names;
        // Lists the program's folder, so a test can see that no other file is left beside the
        // program after an install or a refusal.
        for (const auto& entry : fs::directory_iterator(installed_.parent_path())) {
            names.push_back(entry.path().filename());
        }
        return names;
    }

    static std::string program(const std::string& words, std::size_t size) {
        // A fake program made of the ELF magic, the words between spaces, and letters cycling a to
        // z up to size bytes. The words make two programs of the same size differ.
        std::string bytes =
            "\x7f"
            "ELF " +
            words + " ";
        while (bytes.size() < size) bytes += static_cast<char>('a' + bytes.size() % 26);
        return bytes;
    }

    static qm::test::TempFolder* keys_folder_;
    static test::KeyPair* maker_;
    static test::KeyPair* other_;
    static qm::test::SelfSigned* certificate_;

    qm::test::TempFolder folder_;
    // These paths are built from folder_, which is declared before them and so is constructed
    // first.
    const fs::path installed_ = folder_ / "bin" / "quellmar-pc";
    const fs::path release_folder_ = folder_ / "release";
    const std::string old_program_ = program("0.2.4", 1000);
    // 300 * 1024 + 17 is 307217 bytes, far more than one 4096-byte piece, so a download of it
    // gives several Progress events.
    const std::string new_program_ = program("0.3.0", 300 * 1024 + 17);

    // Built from the empty asset table. SetUp then points its updater at this test's server and
    // key.
    config::AppContext context_ = config::build_app_context(kNoAssets);
    std::mutex mutex_;
    std::string manifest_;  // guarded by mutex_, as the two below
    std::string served_;
    Serving serving_ = Serving::Whole;
    // After what its routes use: it stops, and its threads end, before that goes.
    qm::test::LoopbackServer server_{
        std::make_unique<httplib::SSLServer>(certificate_->cert.get(), certificate_->key.get())};

    test::FakePage page_;
    // Made in connect(). The shared pointer can be reset there to drop the old bridge.
    std::shared_ptr<Bridge> bridge_;
    // Rises by two per command. In these tests the ids stay far below kChannel, so answers and
    // channel messages never share an id.
    CallbackId next_id_ = 1;
};
// The static pointers start null and are set in SetUpTestSuite.
qm::test::TempFolder* UpdaterPluginTest::keys_folder_ = nullptr;
test::KeyPair* UpdaterPluginTest::maker_ = nullptr;
test::KeyPair* UpdaterPluginTest::other_ = nullptr;
qm::test::SelfSigned* UpdaterPluginTest::certificate_ = nullptr;

TEST_F(UpdaterPluginTest, CheckOffersOnlyANewerVersion) {
    struct Case {
        const char* version;
        bool offered;
    };
    // Only versions above the installed 0.2.4 are offered. The pre-release 0.2.4-rc.2 ranks below
    // 0.2.4. Build metadata leaves 0.2.4+build.9 equal to it. 0.2.5-beta.1 ranks above. 0.10.0
    // compares by number, 10 over 2, not by text.
    const Case cases[] = {
        {"0.2.4", false},         {"0.2.3", false},       {"0.2.4-rc.2", false},
        {"0.2.4+build.9", false}, {"0.2.5-beta.1", true}, {"0.10.0", true},
    };
    publish("0.3.0");
    // ordered_json keeps the signed manifest's key order, so each edited copy differs from it only
    // in version.
    const auto release = nlohmann::ordered_json::parse(manifest_);
    std::uint32_t last_rid = 0;
    for (const Case& c : cases) {
        auto manifest = release;  // the check reads the manifest only, not the package
        manifest["version"] = c.version;
        serve([&] { manifest_ = manifest.dump(); });
        json checked = call("check");
        if (!c.offered) {
            EXPECT_EQ(checked, (json{{"ok", nullptr}})) << c.version;
            continue;
        }
        ASSERT_TRUE(checked.contains("ok") && checked["ok"].is_object()) << checked;
        const json& record = checked["ok"];
        std::vector<std::string> keys;
        for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
        // Exactly the six fields checked below: rid, currentVersion, version, date, body and
        // rawJson.
        EXPECT_EQ(keys.size(), 6u);
        // Each offer gets a larger rid than the last, even though the same release is checked
        // again.
        EXPECT_GT(record["rid"].get<std::uint32_t>(), last_rid) << "each update its own rid";
        last_rid = record["rid"];
        EXPECT_EQ(record["currentVersion"], "0.2.4");
        EXPECT_EQ(record["version"], c.version);
        EXPECT_EQ(record["date"], "2026-05-01T12:00:00Z");
        EXPECT_EQ(record["body"], "Hatalar giderildi.");
        // rawJson is the manifest as served, including its edited version.
        EXPECT_EQ(record["rawJson"], json::parse(manifest_));
    }
}

TEST_F(UpdaterPluginTest, AFailedCheckSaysWhy) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* error;
    };
    // Each case starts from the published release and a fresh updater, then breaks one thing. The
    // error only has to contain the expected text.
    const Case cases[] = {
        {"no manifest on the server", [&] { serve([&] { manifest_.clear(); }); },
         "cannot check for updates: the server answered 404"},
        {"manifest is no JSON", [&] { serve([&] { manifest_ = "<html>"; }); },
         "invalid update manifest: not a JSON document"},
        {"no package for this system",
         [&] {
             serve([&] { manifest_ = R"({"version":"0.3.0","platforms":{"windows-x86_64":{}}})"; });
         },
         "the update 0.3.0 has no package for linux-x86_64"},
        {"server certificate not trusted",
         [&] {
             // With no certificate to trust, the self-signed server is refused and the check fails
             // at the download.
             connect({installed_, ""});
         },
         "cannot check for updates: cannot download"},
        {"plain HTTP",
         [&] { context_.updater.endpoints = {"http://127.0.0.1:1/indir/quellmar/latest.json"}; },
         "not an HTTPS URL"},
        {"no update server in this build",
         [&] { context_.updater.endpoints = {"https://updates.quellmar.invalid/x.json"}; },
         "no update server is set in this build (updates.quellmar.invalid)"},
    };
    publish("0.3.0");
    const std::string release = manifest_;
    for (const Case& c : cases) {
        // Undoes the previous case: the manifest, the package, the endpoint, the key and the
        // updater.
        republish(release);
        c.arrange();
        json checked = call("check");
        ASSERT_TRUE(checked.contains("err")) << c.name << ": " << checked;
        EXPECT_NE(checked["err"].get<std::string>().find(c.error), std::string::npos)
            << c.name << ": " << checked;
    }
}

TEST_F(UpdaterPluginTest, DownloadAndInstallReportsProgressThenReplacesTheProgram) {
    publish("0.3.0");
    // offered() runs check first, and the rid it returns names the update to install.
    const auto ids = send("download_and_install", install_args(offered()));
    ASSERT_EQ(outcome(ids), (json{{"ok", nullptr}}));
    EXPECT_EQ(test::read_text(installed_), new_program_);
    // Only the program remains in its folder, with nothing left over from the download.
    EXPECT_EQ(bin_entries(), std::vector<std::string>{"quellmar-pc"});

    const auto messages = channel_messages();
    // At the least: Started, one Progress and Finished.
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(),
              (json{{"event", "Started"}, {"data", {{"contentLength", new_program_.size()}}}}));
    EXPECT_EQ(messages.back(), (json{{"event", "Finished"}}));
    std::size_t received = 0;
    // Every message between the first and the last is Progress. Their chunk lengths must add up to
    // the package size, 307217.
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
        ASSERT_EQ(messages[i]["event"], "Progress") << messages[i];
        received += messages[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, new_program_.size());
    EXPECT_GT(messages.size(), 3u) << "a package this size arrives in several pieces";
    // The answer comes after the last channel message.
    EXPECT_EQ(page_.calls.back().first, ids.first);
}

TEST_F(UpdaterPluginTest, ARefusedPackageLeavesTheInstalledProgramAlone) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* error;
        bool downloads;
    };
    // The same size as the signed package but with different bytes, so only the signature check
    // can catch it.
    const std::string altered = program("0.3.0 altered", new_program_.size());
    // A genuine release of the maker, older than the running program.
    const std::string older = program("0.2.0", 2000);
    // downloads says whether the whole package arrives, and so whether Finished is the last
    // channel message. In the two cases marked false, no Finished may come last.
    const Case cases[] = {
        {"package altered on the server", [&] { serve([&] { served_ = altered; }); },
         "the update package does not match its signature", true},
        {"package shorter than the signed one",
         [&] { serve([&] { served_.resize(served_.size() - 100); }); },
         "the update package does not match its signature", true},
        {"signed with another key", [&] { publish("0.3.0", new_program_, *other_); },
         "the update package was signed with another key", true},
        {"download cut short", [&] { serve([&] { serving_ = Serving::CutShort; }); },
         "cannot download the update: the download of", false},
        {"genuine older package announced as a newer version",
         [&] {
             // A real maker_ release of 0.2.0 whose manifest then claims 9.9.9. The signature
             // holds, but the version it signs differs from the announced one.
             publish("0.2.0", older, *maker_);
             serve([&] {
                 auto manifest = nlohmann::ordered_json::parse(manifest_);
                 manifest["version"] = "9.9.9";
                 manifest_ = manifest.dump();
             });
         },
         "the update package is signed as version \"0.2.0\", not as the announced \"9.9.9\"", true},
        {"no key built into the program", [&] { context_.updater.pubkey.clear(); },
         "this build has no update-signature key", false},
        {"installed program's folder not writable",
         [&] {
             // The program path points into a folder that does not exist, so writing the new
             // program beside it fails after the download.
             connect({folder_ / "gone" / "quellmar-pc", certificate_->cert_pem});
         },
         "cannot install the update: cannot write the update into", true},
    };
    publish("0.3.0");
    const std::string release = manifest_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        republish(release);
        c.arrange();
        json result = call("download_and_install", install_args(offered()));
        ASSERT_TRUE(result.contains("err")) << result;
        EXPECT_NE(result["err"].get<std::string>().find(c.error), std::string::npos) << result;
        // In every case, even one refused after a whole download, the installed file keeps its old
        // bytes and no stray file stays beside it.
        EXPECT_EQ(test::read_text(installed_), old_program_);
        EXPECT_EQ(bin_entries(), std::vector<std::string>{"quellmar-pc"});
        const auto messages = channel_messages();
        const json finished = {{"event", "Finished"}};
        EXPECT_EQ(!messages.empty() && messages.back() == finished, c.downloads)
            << "Finished only after a whole download";
    }
}

TEST_F(UpdaterPluginTest, DownloadAndInstallAlsoWorkInTwoSteps) {
    publish("0.3.0");
    // Chunked serving announces no length, so Started carries a null contentLength.
    serve([&] { serving_ = Serving::Chunked; });
    const std::uint32_t rid = offered();
    // install before any download is refused with a plain error.
    EXPECT_EQ(call("install", {{"rid", rid}}),
              (json{{"err", "the update has not been downloaded"}}));

    EXPECT_EQ(call("download", install_args(rid)), (json{{"ok", nullptr}}));
    EXPECT_EQ(test::read_text(installed_), old_program_) << "download alone installs nothing";
    const auto messages = channel_messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(),
              (json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}))
        << "a chunked answer has no length";
    EXPECT_EQ(messages.back(), (json{{"event", "Finished"}}));

    EXPECT_EQ(call("install", {{"rid", rid}}), (json{{"ok", nullptr}}));
    EXPECT_EQ(test::read_text(installed_), new_program_);

    // rid 99 was never offered.
    EXPECT_EQ(call("install", {{"rid", 99}}), (json{{"err", "no update has the resource id 99"}}));
    // The id after __CHANNEL__: must be a number, so "x" is rejected while the arguments are read.
    EXPECT_EQ(call("download", {{"onEvent", "__CHANNEL__:x"}, {"rid", rid}}),
              (json{{"err", "invalid args `onEvent` for command `download`: expected a channel"}}));
    EXPECT_EQ(call("download_and_install", {{"onEvent", "__CHANNEL__:1"}}),
              (json{{"err",
                     "invalid args `rid` for command `download_and_install`: command "
                     "download_and_install missing required key rid"}}));
}

}  // namespace
}  // namespace qm::shell
