// asset_pack: compiles the page's files into a C++ source for the launcher.
//
//   asset_pack OUTPUT.cpp ICON.png FOLDER=PREFIX...
//
// Every regular file under each FOLDER becomes one entry whose path is PREFIX
// followed by its path inside the folder ("ui=" gives "/index.html"), stored
// Brotli-compressed. The SHA-256 hash source of "/app.js" and the 32 x 32
// RGBA window icon (decoded from ICON.png, or a plain emblem drawn here when
// that file does not exist) are compiled in beside the table. OUTPUT is only
// rewritten when its text changes, so unchanged assets rebuild nothing.
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kIcon = 32;

bool read_file(const fs::path& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = buffer.str();
    return !in.bad();
}

bool is_text(const std::string& path) {
    for (const char* ext : {".html", ".js", ".css", ".txt", ".svg", ".json"}) {
        std::string e(ext);
        if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    return false;
}

std::string compress(const std::string& plain, bool text) {
    size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0)
        size = plain.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                               text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        return {};
    out.resize(size);
    return out;
}

std::string hash_source(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    unsigned char text[64];
    int n = EVP_EncodeBlock(text, digest, sizeof digest);
    return "sha256-" + std::string(reinterpret_cast<char*>(text), n);
}

// A plain emblem: a gold diamond with a dark outline on transparency.
std::vector<unsigned char> draw_icon() {
    std::vector<unsigned char> rgba(kIcon * kIcon * 4, 0);
    for (int y = 0; y < kIcon; ++y) {
        for (int x = 0; x < kIcon; ++x) {
            double d = std::fabs(x + 0.5 - 16) + std::fabs(y + 0.5 - 16);
            unsigned char* p = &rgba[(y * kIcon + x) * 4];
            if (d <= 12.5) {
                p[0] = 0xd8, p[1] = 0xa9, p[2] = 0x4a, p[3] = 0xff;
            } else if (d <= 15) {
                p[0] = 0x1b, p[1] = 0x16, p[2] = 0x10, p[3] = 0xff;
            }
        }
    }
    return rgba;
}

bool load_icon(const std::string& file, std::vector<unsigned char>& rgba) {
    GError* error = nullptr;
    GdkPixbuf* loaded = gdk_pixbuf_new_from_file(file.c_str(), &error);
    if (!loaded) {
        std::fprintf(stderr, "asset_pack: %s: %s\n", file.c_str(), error->message);
        g_error_free(error);
        return false;
    }
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
    g_object_unref(loaded);
    GdkPixbuf* sized = gdk_pixbuf_scale_simple(with_alpha, kIcon, kIcon, GDK_INTERP_BILINEAR);
    g_object_unref(with_alpha);
    const guchar* pixels = gdk_pixbuf_read_pixels(sized);
    int stride = gdk_pixbuf_get_rowstride(sized);
    rgba.resize(kIcon * kIcon * 4);
    for (int y = 0; y < kIcon; ++y)
        std::copy_n(pixels + y * stride, kIcon * 4, &rgba[y * kIcon * 4]);
    g_object_unref(sized);
    return true;
}

void write_bytes(std::ostringstream& out, const std::string& name, const unsigned char* data,
                 size_t size) {
    out << "const unsigned char " << name << "[] = {";
    for (size_t i = 0; i < size; ++i) {
        if (i % 20 == 0)
            out << "\n";
        out << unsigned(data[i]) << ",";
    }
    if (size == 0)
        out << "0";
    out << "\n};\n";
}

std::string c_string(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: asset_pack OUTPUT.cpp ICON.png FOLDER=PREFIX...\n");
        return 2;
    }
    std::map<std::string, fs::path> files; // served path -> file
    for (int i = 3; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.rfind('=');
        if (eq == std::string::npos) {
            std::fprintf(stderr, "asset_pack: %s: expected FOLDER=PREFIX\n", argv[i]);
            return 2;
        }
        fs::path folder = arg.substr(0, eq);
        std::string prefix = arg.substr(eq + 1);
        while (!prefix.empty() && prefix.back() == '/')
            prefix.pop_back();
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) {
            std::fprintf(stderr, "asset_pack: %s is not a folder\n", folder.c_str());
            return 1;
        }
        for (auto it = fs::recursive_directory_iterator(folder, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file())
                continue;
            std::string path = prefix + "/" + fs::relative(it->path(), folder).generic_string();
            if (!files.emplace(path, it->path()).second) {
                std::fprintf(stderr, "asset_pack: %s is given twice\n", path.c_str());
                return 1;
            }
        }
        if (ec) {
            std::fprintf(stderr, "asset_pack: %s: %s\n", folder.c_str(), ec.message().c_str());
            return 1;
        }
    }

    std::ostringstream out;
    out << "// Generated by asset_pack from the page's files; do not edit.\n"
        << "#include \"main/app_context.h\"\n\nnamespace {\n";
    std::string script_hash;
    std::vector<std::string> rows;
    size_t index = 0;
    for (const auto& [path, file] : files) {
        std::string plain;
        if (!read_file(file, plain)) {
            std::fprintf(stderr, "asset_pack: cannot read %s\n", file.c_str());
            return 1;
        }
        if (path == "/app.js")
            script_hash = hash_source(plain);
        std::string packed = compress(plain, is_text(path));
        if (packed.empty() && !plain.empty()) {
            std::fprintf(stderr, "asset_pack: cannot compress %s\n", file.c_str());
            return 1;
        }
        std::string name = "asset" + std::to_string(index++);
        write_bytes(out, name, reinterpret_cast<const unsigned char*>(packed.data()),
                    packed.size());
        rows.push_back("{" + c_string(path) + ", " + name + ", " + std::to_string(packed.size()) +
                       ", " + std::to_string(plain.size()) + "}");
    }

    std::vector<unsigned char> icon;
    std::error_code ec;
    if (fs::exists(argv[2], ec)) {
        if (!load_icon(argv[2], icon))
            return 1;
    } else {
        icon = draw_icon();
    }
    write_bytes(out, "icon", icon.data(), icon.size());

    out << "const EmbeddedAsset entries[] = {\n";
    for (const std::string& row : rows)
        out << "    " << row << ",\n";
    if (rows.empty())
        out << "    {\"\", nullptr, 0, 0},\n";
    out << "};\n\n} // namespace\n\n"
        << "AssetTable embedded_asset_table() {\n"
        << "    return AssetTable{entries, " << rows.size() << ", " << c_string(script_hash)
        << ", icon};\n}\n";

    std::string text = out.str();
    std::string old;
    if (read_file(argv[1], old) && old == text)
        return 0;
    fs::path tmp = std::string(argv[1]) + ".tmp";
    {
        std::ofstream file(tmp, std::ios::binary | std::ios::trunc);
        file << text;
        if (!file.flush()) {
            std::fprintf(stderr, "asset_pack: cannot write %s\n", tmp.c_str());
            return 1;
        }
    }
    fs::rename(tmp, argv[1], ec);
    if (ec) {
        std::fprintf(stderr, "asset_pack: cannot write %s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    return 0;
}
