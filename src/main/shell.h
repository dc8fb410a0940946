// The one interface between the back end core and the desktop shell.
//
// The real window (src/shell) and the headless driver (tools/headless) both
// implement it, so the same commands run under either. Every method may be
// called from any thread; the shell moves GUI work to its main thread itself.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>

enum class WindowOp { Hide, Show, Unminimize, Focus };

// Managed states registered by type. A second registration of a type keeps
// the first value.
class StateRegistry {
public:
    template <class T> void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mu_);
        states_.try_emplace(std::type_index(typeid(T)), std::move(value));
    }

    template <class T> std::shared_ptr<T> get() const {
        std::lock_guard lock(mu_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex mu_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Sends an event with a JSON payload to the page.
    virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

    // Sends an event whose payload is already JSON text, passed on as written
    // so that its members keep their order. The default reads the text and
    // hands it to emit().
    virtual void emit_text(const std::string& event, const std::string& payload);

    // Whether the window with this label ("main") exists.
    virtual bool has_window(const std::string& label) = 0;

    // Runs one operation on the window with this label; nothing when it is gone.
    virtual void window_op(const std::string& label, WindowOp op) = 0;

    // Runs the folder picker and blocks the calling thread until the user
    // answers. Never call it from the main thread.
    virtual std::optional<std::string> pick_folder() = 0;

    // Hands a URL to the desktop opener; an error text on failure.
    virtual std::optional<std::string> open_url(const std::string& url) = 0;

    // Replaces the running launcher with a fresh start of the installed one.
    virtual void restart() = 0;

    StateRegistry& states() { return states_; }

private:
    StateRegistry states_;
};
