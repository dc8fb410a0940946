#include "install/pipeline.h"

#include "main/shell.h"

#include <nlohmann/json.hpp>

#ifdef LAUNCHER_TEST_HOOKS
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

void emit_progress(Shell& shell, const ProgressReport& report) {
    shell.emit(
        "progress",
        nlohmann::json{{"phase", report.phase}, {"got", report.got}, {"total", report.total}});
}

#ifdef LAUNCHER_TEST_HOOKS
void install_test_pause(const char* point) {
    const char* wanted = std::getenv("QM_TEST_INSTALL_PAUSE");
    if (!wanted || std::strcmp(wanted, point) != 0)
        return;
    std::fprintf(stderr, "install paused at %s\n", point);
    std::fflush(stderr);
    for (;;)
        ::pause();
}
#endif
