// The updater's pieces on their own: versions, the manifest, minisign signatures made
// by Debian's minisign, and the atomic replacement of the installed program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/plugins/updater_install.hpp"
#include "shell/plugins/updater_manifest.hpp"
#include "shell/plugins/updater_signature.hpp"
#include "shell/plugins/updater_version.hpp"
#include "support/temp_folder.hpp"
#include "update_signing.hpp"
#include "util/base64.hpp"

namespace qm::shell {
namespace {

namespace fs = std::filesystem;

int sign(std::strong_ordering order) {
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

SemVer version(const char* text) {
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed) << text << ": " << parsed.error();
    return parsed ? *parsed : SemVer{};
}

TEST(UpdaterVersion, FollowsSemverPrecedence) {
    // Each entry ranks strictly below the next one.
    const char* ascending[] = {
        "0.2.3",
        "0.2.4-1",
        "0.2.4-2",
        "0.2.4-10",
        "0.2.4-alpha",
        "0.2.4-alpha.1",
        "0.2.4-alpha.beta",
        "0.2.4-beta",
        "0.2.4-beta.2",
        "0.2.4-beta.11",
        "0.2.4-rc.1",
        "0.2.4",
        "0.2.5-rc.1",
        "0.2.5",
        "0.10.0",
        "1.0.0",
        "18446744073709551615.0.0",
    };
    constexpr std::size_t n = std::size(ascending);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            EXPECT_EQ(sign(precedence(version(ascending[i]), version(ascending[j]))), sign(i <=> j))
                << ascending[i] << " vs " << ascending[j];
        }
    }
    // Build metadata plays no part.
    EXPECT_EQ(sign(precedence(version("0.2.4+build.7"), version("0.2.4"))), 0);
    EXPECT_EQ(sign(precedence(version("0.2.4-rc.1+a"), version("0.2.4-rc.1+b"))), 0);
    EXPECT_EQ(version("1.2.3-x-y.4+b-9.0").pre_release, (std::vector<std::string>{"x-y", "4"}));
}

TEST(UpdaterVersion, RefusesWhatIsNotASemanticVersion) {
    for (const char* text :
         {"", "0.2", "0.2.4.1", "v0.2.4", " 0.2.4", "0.2.4 ", "01.2.4", "0.02.4", "0.2.04",
          "0.2.4-", "0.2.4+", "0.2.4-01", "0.2.4-a..b", "0.2.4-a_b", "0.2.4+a..b", "a.b.c",
          "-1.2.4", "18446744073709551616.0.0", "0.2.4-ş"}) {
        EXPECT_FALSE(parse_semver(text)) << '"' << text << '"';
    }
    EXPECT_TRUE(parse_semver("0.2.4-0.rc.007a"));  // leading zeros only bind numbers
}

TEST(UpdaterManifest, ReadsTheDocumentAndThePlatformsPackage) {
    const std::string text =
        R"({"version":"0.3.0","notes":"Yeni sürüm","pub_date":"2026-05-01T12:00:00Z",
        "platforms":{"windows-x86_64":{"url":"https://u/w.exe","signature":"w"},
                     "linux-x86_64":{"url":"https://u/quellmar-pc","signature":"s"}},"extra":1})";
    auto manifest = parse_update_manifest(text);
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->version, "0.3.0");
    EXPECT_EQ(manifest->semver.minor, 3u);
    EXPECT_EQ(manifest->notes, "Yeni sürüm");
    EXPECT_EQ(manifest->pub_date, "2026-05-01T12:00:00Z");
    EXPECT_EQ(manifest->raw.dump(), nlohmann::ordered_json::parse(text).dump());
    EXPECT_EQ(manifest->raw.begin().key(), "version") << "members keep their order";
    auto package = package_for(*manifest, "linux-x86_64");
    ASSERT_TRUE(package) << package.error();
    EXPECT_EQ(package->url, "https://u/quellmar-pc");
    EXPECT_EQ(package->signature, "s");
    EXPECT_FALSE(package_for(*manifest, "linux-aarch64"));

    auto bare = parse_update_manifest(R"({"version":"0.3.0","notes":null,"platforms":{}})");
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_FALSE(bare->notes);
    EXPECT_FALSE(bare->pub_date);
}

TEST(UpdaterManifest, RefusesMalformedDocuments) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"", "not a JSON document"},
        {"[1]", "not a JSON object"},
        {R"({"platforms":{}})", "\"version\" is missing"},
        {R"({"version":3,"platforms":{}})", "\"version\" is missing or not a string"},
        {R"({"version":"v1.0.0","platforms":{}})", "invalid version \"v1.0.0\""},
        {R"({"version":"1.0.0","notes":["x"],"platforms":{}})", "\"notes\" is not a string"},
        {R"({"version":"1.0.0","pub_date":"yesterday","platforms":{}})", "RFC 3339"},
        {R"({"version":"1.0.0"})", "\"platforms\" is missing"},
        {R"({"version":"1.0.0","platforms":[]})", "\"platforms\" is missing or not an object"},
    };
    for (const Case& c : cases) {
        auto manifest = parse_update_manifest(c.text);
        ASSERT_FALSE(manifest) << c.text;
        EXPECT_NE(manifest.error().find(c.error), std::string::npos)
            << c.text << " -> " << manifest.error();
    }
    for (const char* entry : {R"("x")", R"({"url":"https://u"})", R"({"signature":"s"})",
                              R"({"url":1,"signature":"s"})"}) {
        auto manifest = parse_update_manifest(
            std::string(R"({"version":"1.0.0","platforms":{"linux-x86_64":)") + entry + "}}");
        ASSERT_TRUE(manifest) << manifest.error();
        EXPECT_FALSE(package_for(*manifest, "linux-x86_64")) << entry;
    }
}

TEST(UpdaterManifest, DatesFollowRfc3339) {
    for (const char* good : {"2026-05-01T12:00:00Z", "2024-02-29T23:59:60z",
                             "2026-05-01t00:00:00.123456+03:00", "2026-12-31T23:59:59-11:30"}) {
        EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
    }
    for (const char* bad :
         {"", "2026-05-01", "2026-05-01 12:00:00Z", "2026-05-01T12:00:00", "2023-02-29T00:00:00Z",
          "2026-13-01T00:00:00Z", "2026-04-31T00:00:00Z", "2026-05-01T24:00:00Z",
          "2026-05-01T12:00:00.Z", "2026-05-01T12:00:00+3:00", "2026-05-01T12:00:00+03:00x",
          "26-05-01T12:00:00Z"}) {
        EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
    }
}

// Signatures as Debian's minisign writes them, in both of its forms.
class UpdaterSignature : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new qm::test::TempFolder;
        keys_ = new test::KeyPair(test::make_key_pair(folder_->path(), "maker"));
        other_ = new test::KeyPair(test::make_key_pair(folder_->path(), "other"));
    }
    static void TearDownTestSuite() {
        delete keys_;
        delete other_;
        delete folder_;
    }

    // minisign's signature text for data; legacy: the un-hashed "Ed" form.
    static std::string sign(const test::KeyPair& keys, const std::string& data, bool legacy) {
        const fs::path file = folder_->path() / "data";
        qm::test::write_bytes(file, data);
        std::vector<std::string> command = {
            "minisign", "-S",          "-s", keys.secret_file.string(),
            "-m",       file.string(), "-t", "trusted words"};
        if (legacy) command.push_back("-l");
        EXPECT_EQ(test::run_program(command), 0);
        return test::read_text(fs::path(file.string() + ".minisig"));
    }

    static MinisignPublicKey key(const test::KeyPair& keys) {
        auto key = parse_stored_public_key(keys.stored());
        EXPECT_TRUE(key) << key.error();
        return key ? *key : MinisignPublicKey{};
    }

    static Result<void, std::string> check(const std::string& signature_text,
                                           const std::string& data,
                                           const test::KeyPair& trusted = *keys_) {
        auto signature = parse_signature(signature_text);
        if (!signature) return fail(signature.error());
        return verify_signature(key(trusted), *signature,
                                {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
    }

    static qm::test::TempFolder* folder_;
    static test::KeyPair* keys_;
    static test::KeyPair* other_;
};
qm::test::TempFolder* UpdaterSignature::folder_ = nullptr;
test::KeyPair* UpdaterSignature::keys_ = nullptr;
test::KeyPair* UpdaterSignature::other_ = nullptr;

TEST_F(UpdaterSignature, AcceptsBothFormsAndRefusesEveryAlteration) {
    const std::string data =
        "\x7f"
        "ELF the new program";
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy Ed" : "prehashed ED");
        const std::string text = sign(*keys_, data, legacy);
        EXPECT_EQ(parse_signature(text)->prehashed, !legacy);
        auto good = check(text, data);
        EXPECT_TRUE(good) << good.error();
        EXPECT_TRUE(check(util::base64_encode(text), data)) << "the Base64 of the text";

        struct Case {
            const char* name;
            std::string signature;
            std::string data;
            const test::KeyPair* trusted;
            const char* error;
        };
        std::string comment_changed = text;
        comment_changed.replace(comment_changed.find("trusted words"), 13, "trusted w0rds");
        const std::string other_signature = sign(*other_, data, legacy);
        const Case cases[] = {
            {"another file", text, data + " ", keys_, "does not match its signature"},
            {"a shorter file", text, data.substr(0, data.size() - 1), keys_,
             "does not match its signature"},
            {"trusted comment changed", comment_changed, data, keys_,
             "trusted comment does not verify"},
            {"signed by another key", other_signature, data, keys_, "signed with another key"},
            {"other key trusted", text, data, other_, "signed with another key"},
        };
        for (const Case& c : cases) {
            auto result = check(c.signature, c.data, *c.trusted);
            ASSERT_FALSE(result) << c.name;
            EXPECT_NE(result.error().find(c.error), std::string::npos)
                << c.name << ": " << result.error();
        }
    }
}

TEST_F(UpdaterSignature, AnotherKeysIdIsNamedAsMinisignPrintsIt) {
    const std::string pub = test::read_text(other_->public_file);
    const std::size_t at = pub.find("public key ") + 11;
    std::string printed_id = pub.substr(at, pub.find('\n') - at);
    // minisign leaves out leading zeros; the updater always writes all 16 digits.
    printed_id.insert(0, 16 - printed_id.size(), '0');
    auto result = check(sign(*other_, "x", false), "x");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("key id " + printed_id), std::string::npos) << result.error();
}

TEST_F(UpdaterSignature, RefusesMalformedKeysAndSignatures) {
    const std::string text = sign(*keys_, "data", false);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(text.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 4u);
    auto joined = [](std::vector<std::string> l) {
        std::string out;
        for (auto& line : l) out += line + "\n";
        return out;
    };
    std::string unknown_algorithm = lines[1];
    unknown_algorithm.replace(0, 3, util::base64_encode(std::string_view("EX")).substr(0, 3));
    const std::string bad_signatures[] = {
        "",
        "not a signature",
        joined({lines[0], lines[1], lines[2]}),
        joined({lines[0], lines[1], "comment: x", lines[3]}),
        joined({lines[0], lines[1].substr(4), lines[2], lines[3]}),
        joined({lines[0], lines[1], lines[2], lines[3] + "="}),
        joined({lines[0], unknown_algorithm, lines[2], lines[3]}),
    };
    for (const std::string& bad : bad_signatures) EXPECT_FALSE(parse_signature(bad)) << bad;
    EXPECT_TRUE(parse_signature(joined(lines)));

    const std::string pub = test::read_text(keys_->public_file);
    EXPECT_TRUE(parse_public_key_file(pub));
    const std::string bad_keys[] = {"", "RWQ\n", pub.substr(pub.find('\n') + 1),
                                    pub.substr(0, pub.size() - 5) + "\n", pub + "x\n"};
    for (const std::string& bad : bad_keys) EXPECT_FALSE(parse_public_key_file(bad)) << bad;
    auto none = parse_stored_public_key("");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "this build has no update-signature key");
    EXPECT_FALSE(parse_stored_public_key(pub)) << "the file itself is not the stored form";
}

TEST(UpdaterSignedVersion, OnlyTheAnnouncedVersionNewerThanTheRunningOneIsInstalled) {
    struct Case {
        const char* trusted_comment;
        const char* announced;
        const char* running;
        const char* error;  // nullptr: installed
    };
    const Case cases[] = {
        {"timestamp:1767225600\tfile:quellmar-pc\tversion:0.3.0", "0.3.0", "0.2.4", nullptr},
        {"version:0.2.5-rc.1", "0.2.5-rc.1", "0.2.4", nullptr},
        {"timestamp:1767225600\tfile:quellmar-pc\tversion:0.2.0", "9.9.9", "0.2.4",
         "the update package is signed as version \"0.2.0\", not as the announced \"9.9.9\""},
        {"version:0.3.0", "0.3.0+build.2", "0.2.4", "not as the announced \"0.3.0+build.2\""},
        {"timestamp:1767225600\tfile:quellmar-pc", "0.3.0", "0.2.4",
         "the update signature names no version"},
        {"timestamp:1767225600\tfile:quellmar-pc\thashed", "0.3.0", "0.2.4",
         "the update signature names no version"},
        {"timestamp:1\tfile:version:0.3.0", "0.3.0", "0.2.4",
         "the update signature names no version"},
        {"version:0.3.0\tversion:9.9.9", "9.9.9", "0.2.4",
         "the update signature names more than one version"},
        {"version:0.2.4", "0.2.4", "0.2.4",
         "the update package's version \"0.2.4\" is not newer than the running one"},
        {"version:0.2.0", "0.2.0", "0.2.4", "is not newer than the running one"},
        {"version:0.3", "0.3", "0.2.4", "invalid version \"0.3\""},
    };
    for (const Case& c : cases) {
        auto result = check_signed_version(c.trusted_comment, c.announced, version(c.running));
        if (!c.error) {
            EXPECT_TRUE(result) << c.trusted_comment << ": " << result.error();
            continue;
        }
        ASSERT_FALSE(result) << c.trusted_comment;
        EXPECT_NE(result.error().find(c.error), std::string::npos)
            << c.trusted_comment << ": " << result.error();
    }
}

// Installing over a program file in a temporary folder.
class UpdaterInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(bin_);
        qm::test::write_bytes(program_, old_);
        ::chmod(program_.c_str(), 0750);
    }

    std::vector<std::string> folder_entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(bin_)) {
            names.push_back(entry.path().filename());
        }
        return names;
    }

    std::string program_text() const { return test::read_text(program_); }

    static std::span<const std::uint8_t> bytes(const std::string& s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }

    qm::test::TempFolder folder_;
    const fs::path bin_ = folder_ / "bin";
    const fs::path program_ = bin_ / "quellmar-pc";
    const std::string old_ =
        "\x7f"
        "ELF old program";
    const std::string new_ =
        "\x7f"
        "ELF new program, longer than the old one";
};

TEST_F(UpdaterInstall, ReplacesTheProgramInOneStep) {
    // Like the running process, a reader that opened the old file keeps it whole.
    const int running = ::open(program_.c_str(), O_RDONLY);
    ASSERT_GE(running, 0);
    struct stat before {};
    ::stat(program_.c_str(), &before);

    auto installed = install_program(program_, bytes(new_));
    ASSERT_TRUE(installed) << installed.error();

    EXPECT_EQ(program_text(), new_);
    struct stat after {};
    ::stat(program_.c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino)
        << "a new file took the name; the old one was not written";
    EXPECT_EQ(after.st_mode & 07777, 0750u) << "the installed file's permissions stay";
    std::string seen(old_.size() + 8, '\0');
    const ssize_t n = ::pread(running, seen.data(), seen.size(), 0);
    ::close(running);
    EXPECT_EQ(seen.substr(0, static_cast<std::size_t>(n)), old_);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"quellmar-pc"}) << "no temporary file";
}

// Sets the immutable flag on a folder for the life of the object: nothing can be
// created in it, not even by root.
class ImmutableFolder {
  public:
    explicit ImmutableFolder(const fs::path& folder) : folder_(folder) {
        ok_ = set(FS_IMMUTABLE_FL);
    }
    ~ImmutableFolder() {
        if (ok_) set(0);
    }
    bool ok() const { return ok_; }

  private:
    bool set(int flags) {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return false;
        int current = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &current) == 0;
        current = (current & ~FS_IMMUTABLE_FL) | flags;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &current) == 0;
        ::close(fd);
        return done;
    }
    fs::path folder_;
    bool ok_ = false;
};

TEST_F(UpdaterInstall, AFailureLeavesTheInstalledProgramAsItWas) {
    auto refused = install_program(program_, bytes("PK\x03\x04 an archive, not a program"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the update package is not a program for this system");
    EXPECT_EQ(program_text(), old_);

    // The name is taken by a folder: the rename fails after the new file was written.
    const fs::path taken = bin_ / "taken";
    fs::create_directories(taken / "inside");
    auto blocked = install_program(taken, bytes(new_));
    ASSERT_FALSE(blocked);
    EXPECT_NE(blocked.error().find("cannot replace " + taken.string()), std::string::npos)
        << blocked.error();
    EXPECT_TRUE(fs::is_directory(taken / "inside"));
    fs::remove_all(taken);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"quellmar-pc"}) << "no temporary file";

    auto missing = install_program(folder_ / "gone" / "quellmar-pc", bytes(new_));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("cannot write the update into"), std::string::npos);
}

TEST_F(UpdaterInstall, AnUnwritableFolderIsReportedAndNothingChanges) {
    std::optional<ImmutableFolder> immutable;
    if (::geteuid() == 0) {
        immutable.emplace(bin_);
        if (!immutable->ok()) GTEST_SKIP() << "root, and the file system has no immutable flag";
    } else {
        ::chmod(bin_.c_str(), 0555);
    }
    auto result = install_program(program_, bytes(new_));
    immutable.reset();
    ::chmod(bin_.c_str(), 0755);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("cannot write the update into " + bin_.string()),
              std::string::npos)
        << result.error();
    EXPECT_EQ(program_text(), old_);
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"quellmar-pc"});
}

}  // namespace
}  // namespace qm::shell
