// manifest-sign: makes the Ed25519 key pair that signs build manifests, and
// signs a manifest body into the envelope the launcher downloads.
//
//   manifest-sign keygen KEY.pem        writes a new private key (mode 0600),
//                                       prints the public key (64 hex digits)
//   manifest-sign pubkey KEY.pem        prints the public key of a private key
//   manifest-sign sign KEY.pem BODY     prints {"body", "sig"} for the body
//                                       text in the file BODY ("-": standard input)
//
// The body is signed byte for byte as it stands in the file, after the
// launcher's context line.
#include "signer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

int usage() {
    std::fprintf(stderr, "usage: manifest-sign keygen KEY.pem\n"
                         "       manifest-sign pubkey KEY.pem\n"
                         "       manifest-sign sign KEY.pem BODY|-\n");
    return 2;
}

int fail(const std::string& text) {
    std::fprintf(stderr, "manifest-sign: %s\n", text.c_str());
    return 1;
}

bool read_whole(const std::string& name, std::string& out) {
    std::ostringstream buffer;
    if (name == "-") {
        buffer << std::cin.rdbuf();
    } else {
        std::ifstream in(name, std::ios::binary);
        if (!in)
            return false;
        buffer << in.rdbuf();
    }
    out = buffer.str();
    return true;
}

int keygen(const std::string& file) {
    auto pair = make_manifest_key_pair();
    if (!pair)
        return fail(pair.error());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return fail(file + ": " + std::strerror(errno));
    const std::string& pem = pair->private_pem;
    const bool written = ::write(fd, pem.data(), pem.size()) == static_cast<ssize_t>(pem.size());
    if (::close(fd) != 0 || !written)
        return fail(file + ": write failed");
    std::printf("%s\n", pair->public_hex.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return usage();
    const std::string verb = argv[1];
    if (verb == "keygen" && argc == 3)
        return keygen(argv[2]);

    std::string pem;
    if (!read_whole(argv[2], pem))
        return fail(std::string(argv[2]) + ": cannot read");
    if (verb == "pubkey" && argc == 3) {
        auto hex = manifest_public_key_hex(pem);
        if (!hex)
            return fail(hex.error());
        std::printf("%s\n", hex->c_str());
        return 0;
    }
    if (verb == "sign" && argc == 4) {
        std::string body;
        if (!read_whole(argv[3], body))
            return fail(std::string(argv[3]) + ": cannot read");
        auto envelope = signed_manifest_envelope(pem, body);
        if (!envelope)
            return fail(envelope.error());
        std::printf("%s\n", envelope->c_str());
        return 0;
    }
    return usage();
}
