/*
 * Copies a whole file into a string through its stream buffer; an open failure or hard read error
 * yields nothing.
 */
#include "main/files.h"

#include <fstream>
#include <sstream>

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(buffer).str();
}
