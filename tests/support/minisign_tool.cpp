/*
 * Drives the minisign command-line tool through posix_spawnp to make key pairs and signatures, and
 * Base64-encodes the public key file for configuration. run_tool blocks until the tool exits and
 * throws when the spawn fails or the exit status is not zero. Signatures are written next to the
 * signed file as file.minisig and read back as text.
 */
#include "support/minisign_tool.h"

#include "support/temp_dir.h"

#include <openssl/evp.h>

#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

void run_tool(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    // Standard input and output go to /dev/null, so the tool cannot wait for input and prints
    // nothing to the test output; standard error is inherited.
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot run " + args[0]);
    int status = 0;
    // A death by signal counts as failure, like a non-zero exit. The message names the tool and
    // its first argument, for example "minisign -S failed".
    if (waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(args[0] + " " + args[1] + " failed");
}

} // namespace

std::string MinisignKeyPair::configured() const {
    return encode_base64(read_file(public_file));
}

MinisignKeyPair make_minisign_key_pair(const std::filesystem::path& dir, const std::string& name) {
    MinisignKeyPair keys{dir / (name + ".pub"), dir / (name + ".key")};
    // -W makes a key without a password and -f overwrites existing files, so the call runs without
    // prompting.
    run_tool({"minisign", "-G", "-W", "-f", "-p", keys.public_file.string(), "-s",
              keys.secret_file.string()});
    return keys;
}

std::string minisign_sign(const MinisignKeyPair& keys, const std::filesystem::path& file,
                          const std::string& trusted_comment, SignatureKind kind) {
    std::filesystem::path signature = file.string() + ".minisig";
    std::vector<std::string> args = {"minisign", "-S",           "-s", keys.secret_file.string(),
                                     "-m",       file.string(),  "-x", signature.string(),
                                     "-t",       trusted_comment};
    if (kind == SignatureKind::Legacy)
        args.push_back("-l");
    run_tool(args);
    return read_file(signature);
}

std::string encode_base64(const std::string& bytes) {
    // EVP_EncodeBlock writes 4 characters per 3-byte group plus a terminating NUL. So 5 input
    // bytes need 4*((5+2)/3)+1 = 9 bytes, and the result is then trimmed to the returned length of
    // 8.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}
