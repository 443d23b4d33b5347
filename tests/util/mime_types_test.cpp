#include "util/mime_types.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace qm::util {
namespace {

TEST(MimeTypes, TypeFollowsTheLastExtensionWithoutRegardToCase) {
    const struct {
        std::string_view name;
        std::string_view type;
    } cases[] = {
        {"a.jpg", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"photo.JPG", "image/jpeg"},
        {"a.png", "image/png"},
        {"a.gif", "image/gif"},
        {"a.webp", "image/webp"},
        {"a.ogg", "audio/ogg"},
        {"a.oga", "audio/ogg"},
        {"a.OpUs", "audio/ogg"},
        {"a.mp3", "audio/mpeg"},
        {"a.mp4", "video/mp4"},
        {"a.pdf", "application/pdf"},
        {"a.txt", "text/plain"},
        {"a.zip", "application/zip"},
        {"a.3gp", "video/3gpp"},
        {"z.zip.7z", "application/x-7z-compressed"},
        {"archive.tar.gz", "application/gzip"},
        {".config.json", "application/json"},
        // No extension, or none the table knows.
        {"dosya", "application/octet-stream"},
        {".profile", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"a.xyz", "application/octet-stream"},
        {"a.jpgjpgjpgjpg", "application/octet-stream"},
        {"jpg", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_type_for_name(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace qm::util
