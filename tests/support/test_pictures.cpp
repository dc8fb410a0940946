/*
 * Draws a 2 by 2 picture with the convert command in a throwaway folder and returns the file's
 * bytes. The folder is removed when dir goes out of scope, after the read.
 */
#include "support/test_pictures.h"

#include "support/temp_dir.h"

#include <cstdlib>
#include <stdexcept>

std::string make_picture(const std::string& extension, const std::string& colour) {
    TempDir dir;
    auto file = dir / ("picture." + extension);
    std::string command = "convert -size 2x2 xc:" + colour + " '" + file.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("convert failed: " + command);
    return read_file(file);
}
