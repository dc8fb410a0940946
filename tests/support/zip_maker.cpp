#include "support/zip_maker.h"

#include "support/temp_dir.h"

#include <zip.h>

#include <stdexcept>

void make_zip(const std::filesystem::path& file, const std::vector<ZipItem>& items) {
    int code = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!archive)
        throw std::runtime_error("zip_open failed: " + std::to_string(code));
    auto fail = [&](const std::string& what) {
        std::string text = what + ": " + zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error(text);
    };
    for (const ZipItem& item : items) {
        zip_int64_t index;
        if (!item.name.empty() && item.name.back() == '/' && item.data.empty()) {
            index = zip_dir_add(archive, item.name.substr(0, item.name.size() - 1).c_str(),
                                ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source =
                zip_source_buffer(archive, item.data.data(), item.data.size(), 0);
            if (!source)
                fail("zip_source_buffer");
            index = zip_file_add(archive, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0)
                zip_source_free(source);
        }
        if (index < 0)
            fail("add " + item.name);
        auto at = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(archive, at, item.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) !=
            0)
            fail("compression");
        std::uint32_t attributes = item.host == ZIP_OPSYS_UNIX
                                       ? (item.unix_mode ? *item.unix_mode << 16 : 0)
                                       : item.dos_attributes;
        if (zip_file_set_external_attributes(archive, at, 0, item.host, attributes) != 0)
            fail("attributes");
        if (item.encrypted && zip_file_set_encryption(archive, at, ZIP_EM_AES_256, "secret") != 0)
            fail("encryption");
    }
    if (zip_close(archive) != 0)
        fail("zip_close");
}

void patch_file(const std::filesystem::path& file, const std::string& from, const std::string& to) {
    if (from.size() != to.size())
        throw std::runtime_error("patch must keep the length");
    std::string bytes = read_file(file);
    std::size_t count = 0;
    for (std::size_t at = bytes.find(from); at != std::string::npos;
         at = bytes.find(from, at + to.size())) {
        bytes.replace(at, from.size(), to);
        ++count;
    }
    if (count == 0)
        throw std::runtime_error("patch: text not found");
    write_file(file, bytes);
}
