// install_bench: the install pipeline's heavy steps against reference tools
// on the same data, in one run:
//   download + verify   vs  curl -o, then sha256sum
//   unpack              vs  unzip -q
//   check_files         vs  sha256sum of the same files
// Usage: install_bench [--mib N] [--files N] [--runs N]
// --mib is the archive's size: the tree is made about 1.43 times larger,
// since its text files compress to about a tenth.
// Works in a folder under /tmp that it removes at the end.
#include "install/check_files.h"
#include "install/inventory.h"
#include "install/pipeline.h"
#include "main/test_hooks.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The host in the download URL and in the certificate's name; the connect-to mapping below points
// its port 443 at the loopback server, for both the launcher and curl.
const char* kHost = "downloads.hollowlight.games";

// Runs a shell command; any nonzero result, including the failure of any step in a "&&" chain,
// ends the bench with status 1. A reference timing therefore never covers a failed command.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "install_bench: failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Single quotes stop the shell from splitting or expanding the path; every path passed here lies
// under the mkdtemp folder.
std::string quote(const fs::path& path) {
    std::string quoted(1, '\'');
    quoted.append(path.string());
    quoted.push_back('\'');
    return quoted;
}

// Best of `runs` timings of `body`, in seconds; `reset` runs untimed before each.
double best_of(int runs, const std::function<void()>& reset, const std::function<void()>& body) {
    // Starts above any real duration, so the first run always replaces it; with `runs` of 0 or
    // less the result stays 1e300.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        // Untimed, so cleanup such as deleting the last download is never charged to the tool
        // being measured.
        reset();
        auto start = Clock::now();
        body();
        // The minimum, not the mean, is kept: it is the run least disturbed by the rest of the
        // machine.
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

void report(const char* what, double ours, const char* reference, double theirs,
            std::uint64_t bytes, double target) {
    // Both rates use the same `bytes`, so they compare directly. The ratio is ours over theirs:
    // 2.2 s against 2.0 s prints 1.100. The target is only printed, never enforced.
    double mib = static_cast<double>(bytes) / 1048576.0;
    std::printf("%-16s launcher %7.3f s (%7.1f MiB/s)   %-22s %7.3f s (%7.1f MiB/s)   ratio %.3f "
                "(target <= %.2f)\n",
                what, ours, mib / ours, reference, theirs, mib / theirs, ours / theirs, target);
    std::fflush(stdout);
}

// A game-like tree: the executable, a data folder of `files` files adding up
// to about `total` bytes, two thirds incompressible and one third text.
std::uint64_t make_tree(const fs::path& root, std::uint64_t total, int files) {
    // A fixed seed gives the same sizes and contents every time, so the same flags yield the same
    // archive.
    std::mt19937_64 rng(20241214);
    fs::create_directories(root / "Corvantis_Data");
    std::uint64_t written = 0;
    std::vector<char> buffer;
    const char* words[] = {"level ", "mesh ",   "texture ",        "shader ",
                           "audio ", "script ", "{ \"id\": 17 } ", "0.5 0.25 1.0\n"};
    for (int i = 0; i < files; ++i) {
        // The mean file size. For example, --mib 1024 and 3000 files give 1,535,450,808 / 3000 =
        // 511,816 bytes.
        std::uint64_t size = total / static_cast<std::uint64_t>(files);
        // The result lies between half and one and a half times the mean: 511,816 gives 255,908 to
        // 767,723, which averages out near the mean.
        size = size / 2 + rng() % size; // varied sizes around the mean
        buffer.resize(size);
        // Files 0 and 1 of every three get random bytes and file 2 gets text. The random fill
        // writes whole 8-byte words, so a tail shorter than 8 bytes keeps the buffer's earlier
        // bytes.
        if (i % 3 != 2) {
            for (std::uint64_t at = 0; at + 8 <= size; at += 8) {
                std::uint64_t value = rng();
                std::memcpy(&buffer[at], &value, 8);
            }
        } else {
            std::uint64_t at = 0;
            while (at < size) {
                const char* word = words[rng() % 8];
                // The last word is cut to fit, so each text file is exactly `size` bytes long.
                std::size_t n = std::min<std::size_t>(std::strlen(word), size - at);
                std::memcpy(&buffer[at], word, n);
                at += n;
            }
        }
        // Files are spread over 40 folders: file i goes into pack(i % 40), so file 41 lands in
        // pack1.
        fs::path dir = root / "Corvantis_Data" / ("pack" + std::to_string(i % 40));
        fs::create_directories(dir);
        std::ofstream out(dir / ("asset" + std::to_string(i) + ".bin"), std::ios::binary);
        out.write(buffer.data(), static_cast<std::streamsize>(size));
        written += size;
    }
    // This stub is not added to `written`, so the reported tree size counts only the data files.
    std::ofstream(root / "Corvantis.x86_64", std::ios::binary) << "#!/bin/sh\n";
    return written;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t mib = 1024;
    int files = 3000;
    int runs = 3;
    // Options are read in pairs. An unknown flag is skipped together with its value, a flag with
    // no value after it is ignored, and a bad number becomes 0.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--mib") == 0)
            mib = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--files") == 0)
            files = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
    }

    // mkdtemp replaces the X's in place, which is why the string's own writable buffer is passed.
    std::string pattern = "/tmp/launcher-bench-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        return 1;
    const fs::path dir = pattern;
    // Removes the folder when main returns. std::exit, called by run() and by the failure
    // branches, does not unwind main's locals, so on those paths the folder stays.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{dir};

    std::printf("preparing an archive of about %llu MiB from %d files under %s\n",
                static_cast<unsigned long long>(mib), files, dir.c_str());
    std::fflush(stdout);
    // Multiplying before dividing keeps the integer result exact: --mib 1024 asks for a tree of
    // 1,535,450,808 bytes.
    std::uint64_t tree_bytes = make_tree(dir / "src", mib * 1048576 * 143 / 100, files);
    const fs::path archive = dir / "game.zip";
    // zip runs inside the tree so that the archive's entry names are relative to the tree's root.
    run("cd " + quote(dir / "src") + " && zip -q -r " + quote(archive) + " .");
    fs::remove_all(dir / "src");
    const std::uint64_t archive_size = fs::file_size(archive);
    // The digest of the archive is the expected value the launcher's download must reproduce.
    const std::string archive_sha = *sha256_file(archive);

    // A loopback HTTPS server for the archive, with a certificate made now.
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj /CN=" +
        std::string(kHost) + " -addext subjectAltName=DNS:" + kHost + " -keyout " +
        quote(dir / "key.pem") + " -out " + quote(dir / "cert.pem") + " 2>/dev/null");
    httplib::SSLServer server((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
    server.Get("/game.zip", [&](const httplib::Request&, httplib::Response& response) {
        // Each request opens its own stream. The shared_ptr keeps that stream alive inside the
        // provider after this handler returns.
        auto in = std::make_shared<std::ifstream>(archive, std::ios::binary);
        response.set_content_provider(
            archive_size, "application/zip",
            [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // One reusable 1 MiB buffer per serving thread. Each call sends at most 1 MiB from
                // `offset`, and the server calls again for the rest.
                static thread_local std::vector<char> piece(1 << 20);
                in->seekg(static_cast<std::streamoff>(offset));
                in->read(piece.data(),
                         static_cast<std::streamsize>(std::min(length, piece.size())));
                // gcount() is what the read actually delivered, so only real bytes are sent.
                return sink.write(piece.data(), static_cast<std::size_t>(in->gcount()));
            });
    });
    // The port is picked from the free ones, and the server listens on loopback only.
    int port = server.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks, so it runs on its own thread. The loop below waits for it so that
    // the first timed download does not race the server's start-up.
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Uses curl's HOST:PORT:TARGET:PORT form; the same text is passed both to curl and to the
    // launcher's profile.
    const std::string connect_to = std::string(kHost) + ":443:127.0.0.1:" + std::to_string(port);
    TestProfile profile;
    profile.connect_to = {connect_to};
    // The freshly made self-signed certificate acts as the only CA, so TLS is fully checked in
    // both clients.
    profile.ca_file = (dir / "cert.pem").string();
    set_test_profile(profile);
    const std::string url = "https://" + std::string(kHost) + "/game.zip";

    std::printf("archive %.1f MiB (%llu bytes), tree %.1f MiB, best of %d runs\n",
                static_cast<double>(archive_size) / 1048576.0,
                static_cast<unsigned long long>(archive_size),
                static_cast<double>(tree_bytes) / 1048576.0, runs);
    std::fflush(stdout);

    // Download and verify.
    const fs::path downloaded = dir / "download.zip";
    // Discards reports, so that reporting costs nothing in the timing.
    auto no_progress = [](const ProgressReport&) {};
    auto remove_download = [&] { fs::remove(downloaded); };
    double ours = best_of(runs, remove_download, [&] {
        if (auto done = download_archive(url, archive_size, archive_sha, downloaded, no_progress);
            !done) {
            std::fprintf(stderr, "download failed: %s\n", done.error().c_str());
            std::exit(1);
        }
    });
    // curl and sha256sum run in one shell, so the reference time includes the shell start-up and a
    // second full read of the file.
    double theirs = best_of(runs, remove_download, [&] {
        run("curl -s --fail -o " + quote(downloaded) + " --cacert " + quote(dir / "cert.pem") +
            " --connect-to " + connect_to + " " + url + " && sha256sum " + quote(downloaded) +
            " >/dev/null");
    });
    report("download+verify", ours, "curl -o + sha256sum", theirs, archive_size, 1.1);
    // Stopped and joined before unpacking so that the serving thread does not compete with the
    // later steps.
    server.stop();
    serving.join();
    fs::remove(downloaded);

    // Unpack.
    const fs::path work = dir / "work";
    const fs::path unzipped = dir / "unzipped";
    // Both outputs are cleared before every run so that each tool writes into an empty folder.
    // sync flushes the previous run's writes so their writeback is not charged to the next timed
    // run.
    auto clear_outputs = [&] {
        fs::remove_all(work);
        fs::remove_all(unzipped);
        fs::create_directories(work);
        run("sync");
    };
    ours = best_of(runs, clear_outputs, [&] {
        if (auto stage = unpack_to_stage(archive, work, archive_size, no_progress); !stage) {
            std::fprintf(stderr, "unpack failed: %s\n", stage.error().c_str());
            std::exit(1);
        }
    });
    theirs = best_of(runs, clear_outputs,
                     [&] { run("unzip -q " + quote(archive) + " -d " + quote(unzipped)); });
    // The rates use the unpacked size, because both tools write that many bytes.
    report("unpack", ours, "unzip -q", theirs, tree_bytes, 1.1);

    // The file check over the installed tree.
    fs::remove_all(work);
    fs::create_directories(work);
    // A fresh unpack gives the check a tree laid out exactly as the launcher leaves it; the
    // dereference assumes the unpack succeeded.
    const fs::path stage = *unpack_to_stage(archive, work, archive_size, no_progress);
    fs::remove_all(unzipped);
    auto inventory = file_inventory(stage);
    {
        // NUL-separated full paths let `xargs -0` pass any file name unchanged. The inner scope
        // closes the file before xargs reads it.
        std::ofstream list(dir / "files.list", std::ios::binary);
        for (const FileEntry& entry : *inventory)
            list << (stage / entry.path).string() << '\0';
    }
    // No reset is needed: both checks only read the same tree, and after the first run its files
    // are likely in the page cache for both.
    auto nothing = [] {};
    ours = best_of(runs, nothing, [&] {
        // The tree has just been unpacked, so any reported path means the check is broken, and the
        // bench stops.
        if (!verify_install_files(stage.string(), *inventory).empty()) {
            std::fprintf(stderr, "check found changed files\n");
            std::exit(1);
        }
    });
    theirs = best_of(runs, nothing, [&] {
        // xargs may split the list over several sha256sum runs, and those process starts count in
        // the reference time.
        run("xargs -0 -a " + quote(dir / "files.list") + " sha256sum >/dev/null");
    });
    // The target here is tighter than for the other steps: 1.05 against 1.1.
    report("check_files", ours, "sha256sum", theirs, tree_bytes, 1.05);
    return 0;
}
