/*
 * Finds how the running launcher was installed, checks the update feed and installs a newer
 * release. setup_updater builds the Updater from the configured version, the key and the detected
 * install type. check_for_update fetches and parses the feed entry for that type's platform key
 * and keeps the release only when it is newer. download_and_install then either replaces the
 * AppImage file in place or hands a deb or rpm package to pkexec. Both paths first write a fresh
 * temporary file, fsync it and verify its minisign signature, and the TempPath and Fd guards
 * remove and close whatever a failed step leaves behind.
 */
#include "selfupdate/updater.h"

#include "build_settings.h"
#include "main/home.h"
#include "net/http_client.h"
#include "selfupdate/update_feed.h"

#ifdef LAUNCHER_TEST_HOOKS
#include "main/test_hooks.h"
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The process environment, which is passed unchanged to spawned programs.
extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string errno_text(int code) {
    return std::strerror(code);
}

enum class ChildOutput { Discard, ToStderr };

// Runs a program looked up on PATH with standard input from /dev/null and its
// standard output discarded (it must never reach our own standard output).
// Answers the exit status; an error when it could not run or was killed.
Result<int> run_program(const std::vector<std::string>& args, ChildOutput errors) {
    // argv points into the strings of `args`, so those strings must outlive the spawn;
    // posix_spawnp takes char* const*, which is why the const is cast away.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, descriptors 0 and 1 are reopened on /dev/null. With Discard, descriptor 2 is
    // reopened there too, while ToStderr leaves the child's errors on our standard error.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (errors == ChildOutput::Discard)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns the error number itself rather than setting errno, which is why
    // `spawned` is what goes to errno_text.
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return err("cannot run " + args[0] + ": " + errno_text(spawned));

    int status = 0;
    // A wait interrupted by a signal is retried; any other failure is reported as an error.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return err("cannot wait for " + args[0] + ": " + errno_text(errno));
    }
    // A normal exit with any status, zero or not, is a success of this function; callers decide
    // what a non-zero status means.
    if (!WIFEXITED(status))
        return err(args[0] + " was killed by signal " + std::to_string(WTERMSIG(status)));
    return WEXITSTATUS(status);
}

bool write_all(int fd, std::string_view data) {
    // A short write is not an error: the written prefix is dropped and the rest is written again
    // until nothing remains.
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Streams the package into `fd` within the package limits.
Status download_into(const std::string& url, int fd) {
    // Bytes already written to fd; the running total is checked against kPackageLimit before each
    // chunk.
    std::uint64_t received = 0;
    // Set by a handler that stops the transfer, and checked before the outcome of http_perform, so
    // the specific reason is what gets reported.
    std::string stopped_because;
    HttpRequest request;
    request.url = url;
    request.timeout = kPackageTimeout;
    HttpHandlers handlers;
    // Refusing a head outside 2xx stops the transfer before any body is written into fd.
    handlers.on_head = [&](long status) {
        if (status >= 200 && status <= 299)
            return true;
        stopped_because = "http " + std::to_string(status);
        return false;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        // Written as a subtraction so the check cannot overflow; received never exceeds
        // kPackageLimit, so the difference never goes negative. With the 512 MiB limit (536870912
        // bytes) and 536870000 bytes already received, only 912 bytes remain, so a 1000-byte chunk
        // is refused.
        if (chunk.size() > kPackageLimit - received) {
            stopped_because = "too big";
            return false;
        }
        if (!write_all(fd, chunk)) {
            stopped_because = "write: " + errno_text(errno);
            return false;
        }
        received += chunk.size();
        return true;
    };
    auto outcome = http_perform(request, handlers);
    if (!stopped_because.empty())
        return err(stopped_because);
    if (!outcome)
        return err(service_error_text(outcome.error()));
    // The final status is checked here as well as in on_head.
    if (outcome->status < 200 || outcome->status > 299)
        return err("http " + std::to_string(outcome->status));
    return Status::success();
}

// Downloads into an open file, makes it durable and checks its signature.
Status fetch_and_verify(const Updater& updater, const PendingUpdate& update, int fd,
                        const fs::path& file) {
    // Parsed before downloading, so a malformed signature fails without fetching the package.
    auto signature = parse_signature_file(update.signature);
    if (!signature)
        return err("signature: " + signature.error());
    if (Status got = download_into(update.url, fd); !got)
        return err("download: " + got.error());
    // The data must be on disk before verification reads the file and before a rename or install
    // makes it live.
    if (::fsync(fd) != 0)
        return err("download: write: " + errno_text(errno));
    // Verification reads `file` by path rather than through fd, so the path must name the file
    // that fd was written to.
    if (Status verified = verify_minisign_file(updater.key, *signature, file); !verified)
        return err("signature: " + verified.error());
    return Status::success();
}

// Removes a temporary file (or folder) unless it was kept.
class TempPath {
public:
    // Owns path_ for deletion: remove_all runs on destruction with errors ignored, unless keep()
    // was called first. Copying is deleted, so the path is removed at most once.
    explicit TempPath(fs::path path) : path_(std::move(path)) {}
    ~TempPath() {
        if (!kept_) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    void keep() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

// Owns one file descriptor and closes it on destruction; -1 means none. close() can be called
// early to see its result, and the destructor then does nothing.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Returns the close result so a failed close can fail the install. fd_ becomes -1 even when
    // close fails, so the descriptor is never closed twice.
    int close() {
        int result = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

// The new file is written beside the old one, synced, made executable and
// renamed over it, so the AppImage is either the old or the new one whole.
Status replace_appimage(const Updater& updater, const PendingUpdate& update) {
    std::error_code ec;
    // Resolves symlinks so the new file is created in the folder of the real file and the rename
    // replaces the file itself, not a link to it.
    fs::path target = fs::canonical(updater.appimage, ec);
    if (ec)
        return err("install: " + updater.appimage.string() + ": " + ec.message());
    if (!fs::is_regular_file(target, ec))
        return err("install: not a file: " + target.string());

    fs::path folder = target.parent_path();
    // A hidden name in the same folder, so the rename stays within one file system; mkostemp fills
    // in the six X characters.
    std::string name = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    // mkostemp writes the chosen name back into `name`, which is then used for TempPath,
    // verification and the rename.
    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return err("install: cannot create a file in " + folder.string() + ": " +
                   errno_text(errno));
    // Guards the file from here on, so every return before temp.keep() deletes a partial or
    // unverified download.
    TempPath temp(name);

    if (Status ready = fetch_and_verify(updater, update, fd.get(), name); !ready)
        return ready;
    // Mode 0755 is set before the rename, so the file that becomes live is already executable.
    if (::fchmod(fd.get(), 0755) != 0)
        return err("install: chmod: " + errno_text(errno));
    // Closed explicitly before the rename, so a failing close still stops the install.
    if (fd.close() != 0)
        return err("install: close: " + errno_text(errno));
    if (::rename(name.c_str(), target.c_str()) != 0)
        return err("install: rename: " + errno_text(errno));
    // After a successful rename `name` no longer exists, so deletion is turned off.
    temp.keep();

    // Make the rename itself durable; the new launcher is in place either way.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure to open or sync the folder is not reported, because the file has already been
    // replaced.
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return Status::success();
}

// The package goes to a private folder and is handed to the package manager
// with elevated rights.
Status install_package(const Updater& updater, const PendingUpdate& update) {
    // mkdtemp creates the folder and fills in the X characters in `folder`; TempPath then removes
    // the folder and everything in it on every return.
    std::string folder = (temp_dir() / "corvantis-update-XXXXXX").string();
    if (!::mkdtemp(folder.data()))
        return err("install: cannot create a folder in " + temp_dir().string() + ": " +
                   errno_text(errno));
    TempPath temp(folder);

    bool deb = updater.type == InstallType::Deb;
    fs::path file = fs::path(folder) / (deb ? "launcher-update.deb" : "launcher-update.rpm");
    // O_EXCL refuses a file that already exists at that path instead of writing into it.
    Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd.get() < 0)
        return err("install: cannot create " + file.string() + ": " + errno_text(errno));
    if (Status ready = fetch_and_verify(updater, update, fd.get(), file); !ready)
        return ready;
    if (fd.close() != 0)
        return err("install: close: " + errno_text(errno));

    // pkexec runs the package manager with elevated rights; "dpkg -i" installs the deb, and "rpm
    // -U" upgrades to the rpm.
    std::vector<std::string> command =
        deb ? std::vector<std::string>{"pkexec", "dpkg", "-i", file.string()}
            : std::vector<std::string>{"pkexec", "rpm", "-U", file.string()};
    // The package manager's errors stay on standard error, while its standard output is discarded.
    auto status = run_program(command, ChildOutput::ToStderr);
    if (!status)
        return err("install: " + status.error());
    // The error names the first three words of the command, for example "install: pkexec dpkg -i
    // exited with status 1".
    if (*status != 0)
        return err("install: " + command[0] + " " + command[1] + " " + command[2] +
                   " exited with status " + std::to_string(*status));
    return Status::success();
}

} // namespace

std::string_view platform_key(InstallType type) {
    switch (type) {
    case InstallType::AppImage:
        return "linux-x86_64-appimage";
    case InstallType::Deb:
        return "linux-x86_64-deb";
    case InstallType::Rpm:
        return "linux-x86_64-rpm";
    }
    // The fallback for a value outside the three enumerators.
    return "";
}

UpdaterSettings configured_updater_settings() {
    UpdaterSettings settings;
    // String-literal concatenation, so the host macro must expand to a string literal.
    settings.feed_url = "https://" LAUNCHER_DOWNLOADS_HOST "/launcher/update.json";
    settings.current_version = LAUNCHER_VERSION;
    settings.public_key = LAUNCHER_UPDATE_KEY;
#ifdef LAUNCHER_TEST_HOOKS
    // In test-hooks builds, a loaded profile with a non-empty key replaces the built-in key; an
    // empty key keeps the built-in one.
    if (const TestProfile* profile = test_profile(); profile && !profile->update_key.empty())
        settings.public_key = profile->update_key;
#endif
    return settings;
}

std::optional<InstallType> package_owner(const fs::path& file) {
    // dpkg is asked first, so a file known to both databases counts as Deb. A tool that cannot run
    // counts the same as a non-zero exit: not owned.
    auto dpkg = run_program({"dpkg-query", "-S", file.string()}, ChildOutput::Discard);
    if (dpkg && *dpkg == 0)
        return InstallType::Deb;
    auto rpm = run_program({"rpm", "-qf", file.string()}, ChildOutput::Discard);
    if (rpm && *rpm == 0)
        return InstallType::Rpm;
    return std::nullopt;
}

Result<InstallType> detect_install_type() {
    // An empty APPIMAGE is treated as unset and falls through to the package databases.
    if (auto appimage = env_var("APPIMAGE"); appimage && !appimage->empty()) {
        // A relative path is an error rather than being resolved.
        if (!fs::path(*appimage).is_absolute())
            return err("APPIMAGE is not an absolute path: " + *appimage);
        return InstallType::AppImage;
    }
    std::error_code ec;
    // The link names this process's executable file, which the package databases are then asked
    // about.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return err("cannot find the running launcher: " + ec.message());
    if (auto owner = package_owner(exe))
        return *owner;
    return err("not installed from an AppImage, deb or rpm package: " + exe.string());
}

Result<Updater> setup_updater(const UpdaterSettings& settings) {
    Updater updater;
    updater.feed_url = settings.feed_url;
    // The built-in version must itself be a semantic version, because check_for_update compares
    // against it.
    auto current = parse_semver(settings.current_version);
    if (!current)
        return err("launcher version \"" + settings.current_version + "\": " + current.error());
    updater.current = std::move(current).value();
    auto key = parse_configured_key(settings.public_key);
    if (!key)
        return err(key.error());
    updater.key = *key;
    auto type = detect_install_type();
    if (!type)
        return err(type.error());
    updater.type = *type;
    // APPIMAGE is read again here; detect_install_type has already required it to be a non-empty
    // absolute path.
    if (updater.type == InstallType::AppImage)
        updater.appimage = env_var("APPIMAGE").value_or("");
    return updater;
}

Result<std::optional<PendingUpdate>> check_for_update(const Updater& updater) {
    // The feed body is capped at kFeedLimit (64 KiB) and kFeedTimeout (15 s).
    auto body = http_get_limited(updater.feed_url, kFeedTimeout, kFeedLimit);
    if (!body)
        return err(service_error_text(body.error()));
    auto update = parse_update_feed(*body, platform_key(updater.type));
    if (!update)
        return err(update.error());
    auto offered = parse_semver(update->version);
    if (!offered)
        return err(offered.error());
    // An equal or older version is not an error; the result is then an empty optional. Build
    // metadata is the last tie-break, so 0.3.0+b2 counts as newer than 0.3.0+b1.
    if (!is_newer(*offered, updater.current))
        return std::optional<PendingUpdate>();
    return std::optional<PendingUpdate>(std::move(update).value());
}

Status download_and_install(const Updater& updater, const PendingUpdate& update) {
    // Deb and Rpm both go through install_package, which chooses the tool.
    if (updater.type == InstallType::AppImage)
        return replace_appimage(updater, update);
    return install_package(updater, update);
}
