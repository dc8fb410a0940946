#include "net/root_certificates.h"

// LAUNCHER_CA_BUNDLE names the PEM file to embed; the build sets it and makes
// this file depend on it.
#ifndef LAUNCHER_CA_BUNDLE
#error "LAUNCHER_CA_BUNDLE must name the PEM bundle to embed"
#endif

__asm__(".pushsection .rodata\n"
        ".balign 16\n"
        ".hidden launcher_root_pem\n"
        ".hidden launcher_root_pem_end\n"
        "launcher_root_pem:\n"
        ".incbin \"" LAUNCHER_CA_BUNDLE "\"\n"
        "launcher_root_pem_end:\n"
        ".byte 0\n"
        ".popsection\n");

extern "C" const char launcher_root_pem[];
extern "C" const char launcher_root_pem_end[];

std::string_view builtin_root_certificates() {
    return {launcher_root_pem, static_cast<std::size_t>(launcher_root_pem_end - launcher_root_pem)};
}
