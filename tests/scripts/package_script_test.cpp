// scripts/package.sh as the maker runs it: a release package is refused without the
// https:// address of its back-end, and the program in a package carries the address it
// was packaged with and Telegram's own data centres, whatever an earlier package of the
// same build folder was made with. The address is kept scrambled in the program, so it
// is looked for in that form.

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "script_process.hpp"
#include "support/temp_folder.hpp"

namespace qm::scripts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qm::test::read_file;

// How the build keeps a text in the program: each byte XOR the SHA-256 of
// "qm-scramble:" followed by the text, repeated.
std::string scrambled(const std::string& text) {
    const std::string seed = "qm-scramble:" + text;
    unsigned char key[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(seed.data()), seed.size(), key);
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<char>(out[i] ^ key[i % SHA256_DIGEST_LENGTH]);
    }
    return out;
}

struct Packaged {
    int status = -1;
    std::string output;
};

Packaged package(const fs::path& folder, std::optional<std::string> backend_url,
                 std::vector<std::string> args = {}) {
    std::vector<std::string> argv{QM_SOURCE_DIR "/scripts/package.sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    qm::test::ScriptProcess script(argv, qm::test::environment_with({
                                             {"QM_PACKAGE_DIR", folder.string()},
                                             {"QM_BACKEND_URL", backend_url},
                                             {"QM_UPDATE_SERVER", std::nullopt},
                                             {"QM_UPDATE_PUBKEY_FILE", std::nullopt},
                                         }));
    Packaged result;
    result.status = script.wait_for_exit(1500s).value_or(-1);
    result.output = script.output();
    return result;
}

TEST(PackageScript, ARefusedBackEndAddressStopsBeforeAnythingIsBuilt) {
    struct Case {
        std::optional<std::string> url;
        const char* says;
    };
    const Case cases[] = {
        {std::nullopt, "QM_BACKEND_URL is not set"},
        {"", "QM_BACKEND_URL is not set"},
        {"http://api.quellmar.example", "must be an https:// address"},
        {"https://", "must be an https:// address"},
        {"https://api quellmar.example", "must be an https:// address"},
        {"ftp://api.quellmar.example", "must be an https:// address"},
    };
    qm::test::TempFolder temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.value_or("(unset)"));
        const Packaged refused = package(temp / "package", c.url);
        EXPECT_EQ(refused.status, 1) << refused.output;
        EXPECT_NE(refused.output.find(c.says), std::string::npos) << refused.output;
        EXPECT_NE(refused.output.find("--development"), std::string::npos) << refused.output;
        EXPECT_FALSE(fs::exists(temp / "package")) << "nothing is built";
    }
}

TEST(PackageScript, TheProgramCarriesTheAddressItWasPackagedWith) {
    // Each package is built into the same folder over the configuration the one before
    // left there; the build compiles as the build running this test did.
    const fs::path folder = QM_PACKAGE_TEST_DIR;
    struct Step {
        std::optional<std::string> url;
        bool development;
        std::vector<std::string> settings;
        std::string carried;
        bool telegram_dcs;
    };
    // One of Telegram's data centres, as the program holds it.
    const std::string telegram_dc = "149.154.167.41";
    const Step steps[] = {
        // Made with the trial's loopback data centres, which the next package must not keep.
        {std::nullopt, true, {"-DQM_LOOPBACK_DC_PORT_BASE=8790"}, "http://127.0.0.1:8787", false},
        {"https://api.quellmar.example/v2", false, {}, "https://api.quellmar.example/v2", true},
        // Without an address: the loopback default, not the release's address.
        {std::nullopt, true, {}, "http://127.0.0.1:8787", true},
    };
    std::vector<std::string> earlier;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.carried);
        std::vector<std::string> args;
        if (step.development) args.push_back("--development");
        const auto cmake_args = qm::test::words(QM_TEST_CMAKE_ARGS);
        args.insert(args.end(), cmake_args.begin(), cmake_args.end());
        args.insert(args.end(), step.settings.begin(), step.settings.end());
        const Packaged made = package(folder, step.url, args);
        ASSERT_EQ(made.status, 0) << made.output;

        qm::test::TempFolder unpacked;
        const fs::path deb = folder / "quellmar-pc_" QM_VERSION "_amd64.deb";
        const std::string command =
            "dpkg-deb -x '" + deb.string() + "' '" + unpacked.path().string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const std::string program = read_file(unpacked / "usr/bin/quellmar-pc");
        ASSERT_FALSE(program.empty());
        EXPECT_NE(program.find(scrambled(step.carried)), std::string::npos);
        EXPECT_EQ(program.find(step.carried), std::string::npos) << "kept only scrambled";
        for (const std::string& old : earlier) {
            if (old == step.carried) continue;
            EXPECT_EQ(program.find(scrambled(old)), std::string::npos) << "still carries " << old;
        }
        EXPECT_EQ(program.find(telegram_dc) != std::string::npos, step.telegram_dcs)
            << "Telegram's data centres built in";
        earlier.push_back(step.carried);
    }
}

}  // namespace
}  // namespace qm::scripts
