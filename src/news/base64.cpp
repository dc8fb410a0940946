#include "news/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace news {

std::string base64_encode(std::string_view bytes) {
    // EVP_EncodeBlock writes whole groups without line breaks, with padding,
    // and a terminating NUL that the string's own terminator absorbs.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    std::size_t done = 0;
    // Encode in slices so that the int length of the OpenSSL call never overflows.
    constexpr std::size_t slice = 3 * (1 << 20);
    while (done < bytes.size()) {
        std::size_t n = std::min(slice, bytes.size() - done);
        auto* to = reinterpret_cast<unsigned char*>(out.data()) + 4 * (done / 3);
        EVP_EncodeBlock(to, reinterpret_cast<const unsigned char*>(bytes.data() + done),
                        static_cast<int>(n));
        done += n;
    }
    return out;
}

} // namespace news
