/*
 * Records shell activity as text entries under one mutex and wakes waiters on each addition, so
 * tests can block until an expected event or window operation appears. call() sends a request
 * through the dispatcher with this shell as its target and waits up to 60 seconds for the reply.
 */
#include "support/test_shell.h"

#include <future>
#include <stdexcept>

void TestShell::add(std::string entry) {
    std::lock_guard lock(mu_);
    record_.push_back(std::move(entry));
    cv_.notify_all();
}

void TestShell::emit(const std::string& event, const nlohmann::json& payload) {
    add("event " + event + " " + payload.dump());
}

void TestShell::window_op(const std::string& label, WindowOp op) {
    if (!has_window(label))
        return;
    // The names are indexed by the WindowOp value, so they must stay in the enum's order;
    // operations on a missing window are not recorded.
    const char* names[] = {"hide", "show", "unminimize", "focus"};
    add(names[static_cast<int>(op)]);
}

std::optional<std::string> TestShell::open_url(const std::string& url) {
    add("open " + url);
    return std::nullopt;
}

std::vector<std::string> TestShell::record() {
    std::lock_guard lock(mu_);
    return record_;
}

bool TestShell::wait_for(const std::string& entry, std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // The predicate scans the whole record, so an entry added before the wait began also counts.
    return cv_.wait_for(lock, limit, [&] {
        for (const std::string& e : record_) {
            if (e == entry)
                return true;
        }
        return false;
    });
}

CommandAnswer TestShell::call(const std::string& name, nlohmann::json args) {
    auto answer = std::make_shared<std::promise<CommandAnswer>>();
    auto future = answer->get_future();
    CommandRequest request;
    request.name = name;
    request.args = std::move(args);
    request.shell = this;
    request.reply = [answer](CommandAnswer a) { answer->set_value(std::move(a)); };
    call_dispatch_command(std::move(request));
    // A command that never replies becomes an exception after 60 seconds instead of blocking the
    // test forever.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        throw std::runtime_error("command " + name + " gave no answer");
    return future.get();
}
