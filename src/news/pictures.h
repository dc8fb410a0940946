// News pictures: recognised by their first bytes and handed to the page as
// data URLs, with a disk cache (folder news-img) for JPEG thumbnails and
// own pictures. Nothing here reports an error: a failure gives nothing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// True for exactly 16 characters of "0"-"9" and "a"-"f": the image hash that
// names a news entry's cached pictures.
bool is_image_hash(std::string_view hash);

// The media type of a JPEG, PNG or WebP picture by its first bytes; nothing
// for any other content.
std::optional<std::string_view> picture_media_type(std::string_view bytes);

// "data:{media type};base64,{Base64 of the bytes}".
std::string picture_data_url(std::string_view media_type, std::string_view bytes);

// Downloads the picture at an allowed address (20 s, 4 MiB) and gives its
// data URL; nothing when the address is refused, the download fails or the
// bytes are not a recognised picture.
std::optional<std::string> fetch_image_data_url(const std::string& address);

// The same through the picture cache in `folder`: the file
// "{hash}-{address length}.jpg" serves when it holds a JPEG; otherwise the
// picture is downloaded and, when it is a JPEG, stored there.
std::optional<std::string> fetch_cached_image(const std::string& address, const std::string& hash,
                                              const std::filesystem::path& folder);
