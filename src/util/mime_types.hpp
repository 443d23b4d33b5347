#pragma once
// The media type a file is sent with, guessed from its name's extension.

#include <string_view>

namespace qm::util {

inline constexpr std::string_view kUnknownMediaType = "application/octet-stream";

// The text after the name's last "."; none (empty) for a name without a dot and for one
// whose only dot is its first character (".profile").
std::string_view file_extension(std::string_view file_name);

// The media type of the name's extension, compared without regard to ASCII case
// ("photo.JPG" → "image/jpeg"); kUnknownMediaType when there is no extension or the table
// does not know it.
std::string_view mime_type_for_name(std::string_view file_name);

}  // namespace qm::util
