/*
 * Records each effect of a shell call in one list guarded by a mutex, so effects() can read it
 * from another thread. call() turns the dispatcher's reply callback into a blocking return by
 * pairing a promise with its future.
 */
#include "support/fake_shell.h"

#include <future>

void FakeShell::record(Effect effect) {
    std::lock_guard lock(mu_);
    effects_.push_back(std::move(effect));
    cv_.notify_all();
}

void FakeShell::emit(const std::string& event, const nlohmann::json& payload) {
    record({"event:" + event, payload});
}

void FakeShell::window_op(const std::string& label, WindowOp op) {
    if (!has_window(label))
        return;
    // The integer value of the enumerator indexes this table, so its order has to follow
    // WindowOp's; any label but "main", or window set to false, records nothing.
    const char* names[] = {"hide", "show", "unminimize", "focus"};
    record({names[static_cast<int>(op)], nullptr});
}

std::optional<std::string> FakeShell::open_url(const std::string& url) {
    record({"open", url});
    return open_error;
}

void FakeShell::restart() {
    record({"restart", nullptr});
}

std::vector<FakeShell::Effect> FakeShell::effects() const {
    std::lock_guard lock(mu_);
    return effects_;
}

CommandAnswer FakeShell::call(const std::string& name, nlohmann::json args) {
    // The promise is held by shared_ptr because std::function needs a copyable callable and a
    // promise can only be moved; future.get() blocks until the callback sets it.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto future = promise->get_future();
    CommandRequest request;
    request.name = name;
    request.args = std::move(args);
    request.shell = this;
    request.reply = [promise](CommandAnswer answer) { promise->set_value(std::move(answer)); };
    call_dispatch_command(std::move(request));
    return future.get();
}
