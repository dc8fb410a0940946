// The desktop shell as the launcher's entry sees it: a builder that takes the
// components, the one command handler and the one setup step, and builds the
// application from the fixed configuration. Free of GTK and WebKit headers.
#pragma once

#include "main/app_context.h"
#include "main/dispatcher.h"
#include "main/result.h"

#include <functional>
#include <memory>
#include <vector>

class Shell;

namespace shell {

enum class Component { FolderDialog, Opener, Updater };

using CommandHandler = std::function<void(CommandRequest)>;
using SetupStep = std::function<void(Shell&)>;

class App {
public:
    virtual ~App() = default;
    // Runs the event loop on this (the main) thread. When the loop is ready it
    // creates the window, runs the setup step, then serves commands; the
    // process ends when the window closes.
    [[noreturn]] virtual void run() = 0;
};

class Builder {
public:
    Builder& component(Component component);
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupStep step);

    // Initialises the toolkit and the components; the error is the cause.
    Result<std::unique_ptr<App>> build(AppContext context);

private:
    std::vector<Component> components_;
    CommandHandler handler_;
    SetupStep setup_;
};

} // namespace shell
