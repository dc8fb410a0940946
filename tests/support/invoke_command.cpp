/*
 * Runs a dispatcher command synchronously. The request's reply callback fulfils a promise, and the
 * caller blocks on its future with no time limit. A static windowless shell receives any events or
 * window operations.
 */
#include "support/invoke_command.h"

#include "main/shell.h"

#include <future>
#include <memory>

namespace {

// A shell without a window: events and window operations go nowhere.
class QuietShell final : public Shell {
public:
    void emit(const std::string&, const nlohmann::json&) override {}
    bool has_window(const std::string&) override { return false; }
    void window_op(const std::string&, WindowOp) override {}
    std::optional<std::string> pick_folder() override { return std::nullopt; }
    std::optional<std::string> open_url(const std::string&) override { return std::nullopt; }
    void restart() override {}
};

} // namespace

CommandAnswer invoke_command(const std::string& name, nlohmann::json args) {
    // Static, so its address stays valid even if the command replies later from another thread.
    static QuietShell shell;
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answer = promise->get_future();
    CommandRequest request;
    request.name = name;
    request.args = std::move(args);
    request.shell = &shell;
    request.reply = [promise](CommandAnswer a) { promise->set_value(std::move(a)); };
    call_dispatch_command(std::move(request));
    return answer.get();
}
