// Runs tools/demo-service as a child process for a test.
//
//   DemoServiceProcess service(state_dir, {"--bad-signature"});
//   HeadlessSession session({{"QM_TEST_PROFILE", service.profile().string()}, ...});
//
// The constructor waits for the service's ready line and throws when the
// service ends or does not get ready in time; the destructor stops it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

class DemoServiceProcess {
public:
    DemoServiceProcess(const std::filesystem::path& state_dir,
                       const std::vector<std::string>& args = {});
    ~DemoServiceProcess();
    DemoServiceProcess(const DemoServiceProcess&) = delete;
    DemoServiceProcess& operator=(const DemoServiceProcess&) = delete;

    const std::filesystem::path& profile() const { return profile_; }
    std::uint16_t api_port() const { return api_port_; }
    std::uint16_t downloads_port() const { return downloads_port_; }

    // Sends SIGTERM and waits; the exit code, or -1 when it had to be killed.
    int stop();

private:
    pid_t pid_ = -1;
    std::filesystem::path profile_;
    std::uint16_t api_port_ = 0;
    std::uint16_t downloads_port_ = 0;
};

// Runs the demo service with these arguments to its end (for --help and
// refused options): its exit code and standard output.
struct DemoServiceRun {
    int code = -1;
    std::string out;
};
DemoServiceRun run_demo_service(const std::vector<std::string>& args);
