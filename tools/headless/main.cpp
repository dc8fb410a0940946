// launcher-headless: the launcher's back end without a window.
//
// Runs the setup step like the launcher, then serves commands read from
// standard input, one JSON object per line:
//   in:  {"id": ANY, "cmd": "NAME", "args": {...}}
//   out: {"id": ANY, "ok": VALUE} | {"id": ANY, "err": "TEXT"}
//        {"event": "NAME", "payload": VALUE}
//        {"shell": "hide"|"show"|"unminimize"|"focus"|"open"|"restart", "arg": VALUE}
// Synchronous commands run in input order on this (main) thread; asynchronous
// ones run on the runtime, so replies may come out of order. At the end of
// input the driver waits for every reply, then exits 0.
#include "main/dispatcher.h"
#include "main/home.h"
#include "main/setup.h"
#include "main/shell.h"
#include "main/test_hooks.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <unistd.h>

using nlohmann::json;

namespace {

std::mutex out_mu;

void print_text(const std::string& text) {
    std::lock_guard lock(out_mu);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_line(const json& line) {
    print_text(line.dump(-1, ' ', false, json::error_handler_t::replace));
}

class HeadlessShell final : public Shell {
public:
    explicit HeadlessShell(bool window) : window_(window) {}

    void emit(const std::string& event, const json& payload) override {
        print_line({{"event", event}, {"payload", payload}});
    }

    void emit_text(const std::string& event, const std::string& payload) override {
        print_text(
            "{\"event\":" + json(event).dump(-1, ' ', false, json::error_handler_t::replace) +
            ",\"payload\":" + payload + "}");
    }

    bool has_window(const std::string& label) override { return window_ && label == "main"; }

    void window_op(const std::string& label, WindowOp op) override {
        if (!has_window(label))
            return;
        const char* names[] = {"hide", "show", "unminimize", "focus"};
        print_line({{"shell", names[static_cast<int>(op)]}, {"arg", nullptr}});
    }

    std::optional<std::string> pick_folder() override { return env_var("QM_TEST_PICK_FOLDER"); }

    std::optional<std::string> open_url(const std::string& url) override {
        print_line({{"shell", "open"}, {"arg", url}});
        return std::nullopt;
    }

    void restart() override {
        print_line({{"shell", "restart"}, {"arg", nullptr}});
        // A real restart replaces the process; so does this one.
        std::_Exit(0);
    }

private:
    bool window_;
};

// Request lines nest a few levels at most. A deeper line is refused whole, and
// its deep parts are dropped while parsing, so no later copy or dump of the
// request can recurse deep enough to overflow the stack.
constexpr int kMaxDepth = 64;

json parse_request(const std::string& line) {
    bool too_deep = false;
    bool deep_id = false;
    std::string member; // the top-level member being read
    json request = json::parse(
        line,
        [&](int depth, json::parse_event_t event, json& parsed) {
            if (event == json::parse_event_t::key && depth == 1)
                member = parsed.get<std::string>();
            bool opens = event == json::parse_event_t::object_start ||
                         event == json::parse_event_t::array_start;
            if (opens && depth >= kMaxDepth) {
                too_deep = true;
                deep_id = deep_id || member == "id";
                return false;
            }
            return true;
        },
        false);
    if (too_deep && request.is_object()) {
        // Answered as a bad request line, with its id unless that was cut.
        request.erase("cmd");
        if (deep_id)
            request.erase("id");
    }
    return request;
}

} // namespace

int main(int argc, char** argv) {
    bool window = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-window") == 0) {
            window = false;
        } else {
            std::fprintf(stderr, "usage: launcher-headless [--no-window]\n");
            return 2;
        }
    }
    if (auto loaded = load_test_profile(); !loaded) {
        std::fprintf(stderr, "launcher-headless: test profile: %s\n", loaded.error().c_str());
        return 2;
    }

    HeadlessShell shell(window);
    setup_app(shell);

    std::mutex mu;
    std::condition_variable cv;
    std::size_t outstanding = 0;

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        json request = parse_request(line);
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            print_line(
                {{"id", request.is_object() && request.contains("id") ? request["id"] : json()},
                 {"err", "bad request line"}});
            continue;
        }
        json id = request.contains("id") ? request["id"] : json();
        {
            std::lock_guard lock(mu);
            ++outstanding;
        }
        CommandRequest command;
        command.name = request["cmd"].get<std::string>();
        command.args = request.contains("args") ? request["args"] : json::object();
        command.shell = &shell;
        command.reply = [id, &mu, &cv, &outstanding](CommandAnswer answer) {
            if (answer)
                print_line({{"id", id}, {"ok", answer.value()}});
            else
                print_line({{"id", id}, {"err", answer.error()}});
            std::lock_guard lock(mu);
            if (--outstanding == 0)
                cv.notify_all();
        };
        call_dispatch_command(std::move(command));
    }

    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return outstanding == 0; });
    lock.unlock();
    std::fflush(stdout);
    // Detached tasks and exit waiters do not hold the driver.
    std::_Exit(0);
}
