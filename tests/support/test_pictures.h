// Small real pictures for tests, drawn by ImageMagick's convert.
#pragma once

#include <string>

// The bytes of a 2 x 2 picture in the format named by the file extension
// ("jpg", "png", "webp", "gif"); `colour` is an ImageMagick colour name.
// Throws when convert fails.
std::string make_picture(const std::string& extension, const std::string& colour = "red");
