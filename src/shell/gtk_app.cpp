// The shell on GTK 3 and WebKitGTK: the window "main" with its one web view,
// the asset scheme, the page API and its calls, events to the page, and the
// folder picker, desktop opener and restart the core asks for.
#include "shell/app.h"

#include "main/home.h"
#include "main/shell.h"
#include "shell/assets.h"
#include "shell/policy.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <unistd.h>

// The page API script (page_api.js), compiled in.
extern const char page_api_script[];
#ifdef LAUNCHER_TEST_HOOKS
// The record of the page's calls for the window tests (page_trace.js).
extern const char page_trace_script[];
#endif

namespace shell {

namespace {

using nlohmann::json;

// The page is served from this custom scheme; kPageOrigin is the prefix that serve and
// page_is_local use to tell the launcher's own pages from any others.
constexpr const char* kScheme = "corvantis";
constexpr const char* kPageOrigin = "corvantis://localhost/";
constexpr const char* kMessageHandler = "corvantis";

// True on the thread that owns the default main context, which is the thread running gtk_main.
bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

// Runs `fn` on the main thread: at once when already there, else queued in
// order behind what other threads queued before.
void run_on_main(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    // Queues on the default context at default priority. The function is moved to the heap and
    // owned by GLib, and the destroy callback deletes it after it has run.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Runs `fn` on the main thread and waits for its result.
template <class R> R run_on_main_and_wait(std::function<R()> fn) {
    if (on_main_thread())
        return fn();
    // Shared so the promise stays alive inside the queued closure; the calling thread then blocks
    // in future.get() until the main loop has run fn.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    run_on_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    return future.get();
}

// Reads this process's arguments as the kernel recorded them, separated by NUL bytes. A trailing
// NUL ends the last argument without adding an empty one: "a\0b\0" gives {"a", "b"}.
std::vector<std::string> read_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return args;
}

std::string executable_path() {
    char buffer[4096];
    // One byte of the buffer is left unused. On failure or an empty result, the link path itself
    // is returned instead.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0)
        return "/proc/self/exe";
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Whether bubblewrap can build the web process sandbox here (it cannot in
// some containers); a trial run of an empty sandbox tells.
bool sandbox_works() {
    // Runs bwrap with every namespace unshared and the root bound read-only, executing /bin/true.
    // Only a clean exit counts as working; a failure to spawn, such as bwrap missing from PATH,
    // counts as not working.
    const char* argv[] = {"bwrap",     "--unshare-all", "--die-with-parent", "--ro-bind", "/", "/",
                          "/bin/true", nullptr};
    gint status = 1;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                               G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, nullptr))
        return false;
    return g_spawn_check_wait_status(status, nullptr);
}

// Answers one asset request with a status, a type, the body and extra headers.
void finish_request(WebKitURISchemeRequest* request, int status, const char* reason,
                    const std::string& type, std::string body, const std::string& policy) {
    // WebKit takes the bare MIME type, so "text/html; charset=utf-8" becomes "text/html" here,
    // while the full type with its charset goes into the Content-Type header.
    std::string mime = type.substr(0, type.find(';'));
    // The body moves to the heap and the GBytes frees it with its free function, so the response
    // data can outlive this call.
    auto* held = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason);
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    if (!policy.empty())
        soup_message_headers_replace(headers, "Content-Security-Policy", policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // These calls release only the references this function took.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// A page call waiting for its answer. Answered once, on the main thread.
struct PendingReply {
    // Referenced in on_message and released, together with js, in the main-thread closure of
    // answer.
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    // Set by the first answer; later answers are dropped, so a handler that replies twice still
    // sends one reply.
    std::atomic<bool> answered{false};
};

void answer(const std::shared_ptr<PendingReply>& pending, const json& value) {
    // exchange checks and sets in one step, so two threads answering at the same moment still
    // produce a single reply.
    if (pending->answered.exchange(true))
        return;
    // Invalid UTF-8 in strings is replaced instead of making dump throw.
    std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    run_on_main([pending, text] {
        // As JSON text, so the page gets the reply's keys in the order sent.
        JSCValue* result = jsc_value_new_string(pending->js, text.c_str());
        webkit_script_message_reply_return_value(pending->reply, result);
        g_object_unref(result);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->js);
    });
}

// Implements App for the entry point and Shell for the core. Widgets are touched only on the main
// thread: calls from other threads go through run_on_main, and on_destroy clears window_ and
// view_, which each queued closure checks first.
class GtkApp final : public App, public Shell {
public:
    GtkApp(AppContext context, std::vector<Component> components, CommandHandler handler,
           SetupStep setup)
        : context_(std::move(context)), components_(std::move(components)),
          handler_(std::move(handler)), setup_(std::move(setup)), args_(read_command_line()),
          exe_path_(executable_path()) {
#ifdef LAUNCHER_TEST_HOOKS
        // Only in test-hooks builds: the --automation argument turns on WebDriver control and the
        // page trace script.
        for (const std::string& arg : args_) {
            if (arg == "--automation")
                automation_ = true;
        }
#endif
    }

    [[noreturn]] void run() override {
        // The window is created from the first idle callback once gtk_main is running, so on_ready
        // runs on the main thread inside the loop.
        g_idle_add(
            [](gpointer self) -> gboolean {
                static_cast<GtkApp*>(self)->on_ready();
                return G_SOURCE_REMOVE;
            },
            this);
        gtk_main();
        // The window is gone: the process ends here, abandoning running tasks.
        std::fflush(stdout);
        std::fflush(stderr);
        // _Exit skips static destructors and atexit handlers, so threads still running never meet
        // destroyed globals. The streams are flushed first because _Exit does not flush them.
        std::_Exit(0);
    }

    // Shell
    void emit(const std::string& event, const json& payload) override {
        emit_text(event, payload.dump(-1, ' ', false, json::error_handler_t::replace));
    }

    void emit_text(const std::string& event, const std::string& payload) override {
        // The event name is JSON-quoted, and the payload is spliced in as JSON text, so it must be
        // valid JSON. The guard skips any page that has no event hook.
        std::string script = "window.__corvantisEvent && window.__corvantisEvent(" +
                             json(event).dump() + "," + payload + ");";
        run_on_main([this, script] {
            // An event queued after the window was destroyed is dropped.
            if (!view_)
                return;
            webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        });
    }

    bool has_window(const std::string& label) override {
        // Readable from any thread, unlike window_; it is true from the end of create_window until
        // the destroy signal.
        return label == context_.window.label && window_alive_.load();
    }

    void window_op(const std::string& label, WindowOp op) override {
        // Only the one configured window label is served; operations for other labels are ignored.
        if (label != context_.window.label)
            return;
        run_on_main([this, op] {
            if (!window_)
                return;
            GtkWindow* window = GTK_WINDOW(window_);
            switch (op) {
            case WindowOp::Hide:
                gtk_widget_hide(window_);
                break;
            case WindowOp::Show:
                gtk_widget_show(window_);
                break;
            case WindowOp::Unminimize:
                gtk_window_deiconify(window);
                break;
            case WindowOp::Focus:
                gtk_window_present(window);
                break;
            }
        });
    }

    std::optional<std::string> pick_folder() override {
        // Without the FolderDialog component no dialog opens, and the answer is the same as a
        // cancel.
        if (!has_component(Component::FolderDialog))
            return std::nullopt;
        // gtk_dialog_run runs a nested loop on the main thread, so the caller waits while the
        // window keeps working.
        return run_on_main_and_wait<std::optional<std::string>>([this] {
            GtkWidget* dialog = gtk_file_chooser_dialog_new(
                nullptr, window_ ? GTK_WINDOW(window_) : nullptr,
                GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL, "_Select",
                GTK_RESPONSE_ACCEPT, nullptr);
            gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
            std::optional<std::string> picked;
            if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
                // The filename is copied and then freed; a selection with no local path gives no
                // answer.
                if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    picked = path;
                    g_free(path);
                }
            }
            gtk_widget_destroy(dialog);
            return picked;
        });
    }

    std::optional<std::string> open_url(const std::string& url) override {
        // Here an empty optional means success and a text is the error, the reverse of what
        // pick_folder returns.
        if (!has_component(Component::Opener))
            return std::string("the desktop opener is not available");
        return run_on_main_and_wait<std::optional<std::string>>(
            [url]() -> std::optional<std::string> {
                GError* error = nullptr;
                // Opens the address with the desktop's default handler for its URI scheme.
                if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
                    return std::nullopt;
                std::string text = error ? error->message : "cannot open the address";
                if (error)
                    g_error_free(error);
                return text;
            });
    }

    void restart() override {
        // The installed launcher: the file this process was started from (an
        // AppImage names itself in APPIMAGE). Its path was read at start-up, so
        // a file replaced in place since then is the one started.
        std::string target = exe_path_;
        // APPIMAGE replaces the executable path only when it is an absolute path.
        if (auto appimage = env_var("APPIMAGE");
            appimage && !appimage->empty() && appimage->front() == '/')
            target = *appimage;
        std::vector<std::string> args = args_;
        // Without a recorded command line, argv holds just the target.
        if (args.empty())
            args.push_back(target);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        // All output streams are flushed, because execv replaces the process without flushing
        // them.
        std::fflush(nullptr);
        execv(target.c_str(), argv.data());
        // Reached only when execv fails; the method then returns and the process keeps running.
        std::fprintf(stderr, "cannot restart %s: %s\n", target.c_str(), std::strerror(errno));
    }

private:
    bool has_component(Component c) const {
        return std::find(components_.begin(), components_.end(), c) != components_.end();
    }

    void on_ready() {
        // Without its window the process has nothing to serve, so it exits with status 1 after
        // reporting why.
        if (Status created = create_window(); !created) {
            std::fprintf(stderr, "the launcher window: %s\n", created.error().c_str());
            std::fflush(stderr);
            std::_Exit(1);
        }
        // The setup step runs only after the window exists, so it can use window operations and
        // emit events at once.
        setup_(*this);
    }

    Status create_window() {
        const WindowConfig& config = context_.window;

        std::filesystem::path home = launcher_home();
        // The web view keeps its data and cache under the launcher home.
        std::string data_dir = (home / "webview" / "data").string();
        std::string cache_dir = (home / "webview" / "cache").string();
        WebKitWebsiteDataManager* data =
            webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                            "base-cache-directory", cache_dir.c_str(), nullptr);
        WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
        if (!web)
            return err("cannot create the web context");
        // Every request on the custom scheme goes to serve, with this app as the user data.
        webkit_web_context_register_uri_scheme(
            web, kScheme,
            [](WebKitURISchemeRequest* request, gpointer self) {
                static_cast<GtkApp*>(self)->serve(request);
            },
            this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
        // Marked secure, so pages on the scheme count as a secure context.
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        // The sandbox is turned on only after a trial run succeeds; otherwise the page runs
        // without it and a notice goes to standard error.
        if (sandbox_works())
            webkit_web_context_set_sandbox_enabled(web, TRUE);
        else
            std::fprintf(stderr, "the web content runs without its sandbox: bubblewrap "
                                 "cannot create one here\n");
#ifdef LAUNCHER_TEST_HOOKS
        if (automation_) {
            webkit_web_context_set_automation_allowed(web, TRUE);
            g_signal_connect(web, "automation-started", G_CALLBACK(on_automation_started), this);
        }
#endif

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // Injected into the top frame only, at document start, so the page API exists before any
        // page script runs.
        WebKitUserScript* api =
            webkit_user_script_new(page_api_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, api);
        webkit_user_script_unref(api);
#ifdef LAUNCHER_TEST_HOOKS
        if (automation_) {
            WebKitUserScript* trace = webkit_user_script_new(
                page_trace_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, trace);
            webkit_user_script_unref(trace);
        }
#endif
        // The detailed signal name limits on_message to this handler name; the registration below
        // is what lets the page post to it.
        g_signal_connect(content, "script-message-with-reply-received::corvantis",
                         G_CALLBACK(on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(
            content, kMessageHandler, nullptr);

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_javascript(settings, config.javascript);
        // Developer tools and windows opened by script stay off, whatever the configuration says.
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

        GtkWidget* view = new_web_view(web, content, settings);
        // The view was given settings, content and context as properties, and these local
        // references are dropped afterwards.
        g_object_unref(settings);
        g_object_unref(content);
        g_object_unref(web);
        if (!view)
            return err("cannot create the web view");
        // Set before the signals are connected and the page loads, so serve and page_is_local can
        // see the view.
        view_ = WEBKIT_WEB_VIEW(view);
        g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
        g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), this);
        g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), this);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        if (!window_)
            return err("cannot create the window");
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_set_title(window, config.title.c_str());
        gtk_window_set_default_size(window, config.width, config.height);
        // Only the minimum size is hinted; the other fields stay zero and are unused because only
        // GDK_HINT_MIN_SIZE is passed.
        GdkGeometry hints{};
        hints.min_width = config.min_width;
        hints.min_height = config.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        if (config.center)
            gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        gtk_window_set_decorated(window, config.decorations);
        gtk_window_set_resizable(window, config.resizable);
        gtk_window_set_deletable(window, config.closable);
        gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
        gtk_window_set_keep_above(window, config.always_on_top);
        gtk_window_set_keep_below(window, config.always_on_bottom);
        gtk_window_set_focus_on_map(window, config.focus);
        if (config.visible_on_all_workspaces)
            gtk_window_stick(window);
        if (context_.assets.icon_rgba) {
            // icon_rgba is read as a square image of kIconSize pixels per side in 8-bit RGBA, with
            // rows packed at 4 bytes per pixel. There is no destroy function, so the data must
            // outlive the pixbuf.
            GdkPixbuf* icon =
                gdk_pixbuf_new_from_data(context_.assets.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                         kIconSize, kIconSize, kIconSize * 4, nullptr, nullptr);
            gtk_window_set_icon(window, icon);
            g_object_unref(icon);
        }
        gtk_container_add(GTK_CONTAINER(window_), view);
        g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);

        // config.url is appended to the custom origin, so the configured page is always a local
        // one.
        std::string url = std::string(kPageOrigin) + config.url;
        webkit_web_view_load_uri(view_, url.c_str());
        if (config.maximized)
            gtk_window_maximize(window);
        if (config.fullscreen)
            gtk_window_fullscreen(window);
        // Set before the window is shown; from here on has_window answers true.
        window_alive_ = true;
        if (config.visible) {
            gtk_widget_show_all(window_);
            if (config.focus)
                gtk_window_present(window);
        }
        return {};
    }

    GtkWidget* new_web_view(WebKitWebContext* web, WebKitUserContentManager* content,
                            WebKitSettings* settings) {
#ifdef LAUNCHER_TEST_HOOKS
        if (automation_)
            return GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                           "user-content-manager", content, "settings", settings,
                                           "is-controlled-by-automation", TRUE, nullptr));
#endif
        return GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web,
                                       "user-content-manager", content, "settings", settings,
                                       nullptr));
    }

    void serve(WebKitURISchemeRequest* request) {
        const char* uri = webkit_uri_scheme_request_get_uri(request);
        const char* path = webkit_uri_scheme_request_get_path(request);
        const EmbeddedAsset* asset = nullptr;
        // Only requests under the exact origin are looked up; any other host on the scheme gets a
        // 404.
        if (uri && std::strncmp(uri, kPageOrigin, std::strlen(kPageOrigin)) == 0 && path)
            asset = find_asset(context_.assets, path);
        if (!asset) {
            finish_request(request, 404, "Not Found", "text/plain; charset=utf-8", "not found", "");
            return;
        }
        auto bytes = asset_bytes(*asset);
        if (!bytes) {
            finish_request(request, 500, "Internal Server Error", "text/plain; charset=utf-8",
                           bytes.error(), "");
            return;
        }
        std::string type = content_type_for(asset->path);
        std::string policy;
        // Only HTML gets a Content-Security-Policy, built for each response with two fresh nonces.
        if (type.rfind("text/html", 0) == 0)
            policy = page_policy(context_, new_nonce(), new_nonce());
        finish_request(request, 200, "OK", type, std::move(bytes).value(), policy);
    }

    // Checks the address the view shows now, so a page that has navigated away from the origin
    // loses command and local window rights.
    bool page_is_local() const {
        const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
        return uri && std::strncmp(uri, kPageOrigin, std::strlen(kPageOrigin)) == 0;
    }

    void handle(const json& message, const std::shared_ptr<PendingReply>& pending) {
        // Every path through handle ends in exactly one answer: a refusal, a window result, or the
        // command handler's reply.
        auto refuse = [&](const std::string& text) { answer(pending, {{"err", text}}); };
        if (!message.is_object())
            return refuse("bad call");
        // Missing args become an empty object; args that are present are passed on as they are,
        // whatever their JSON type.
        json args = message.contains("args") ? message["args"] : json::object();
        if (auto it = message.find("invoke"); it != message.end() && it->is_string()) {
            // A command from a page outside the origin is refused by name and never reaches the
            // handler.
            if (!page_is_local())
                return refuse("command " + it->get<std::string>() + " not allowed");
            CommandRequest request;
            request.name = it->get<std::string>();
            request.args = std::move(args);
            request.shell = this;
            // The handler may reply from any thread, because answer moves the reply to the main
            // thread.
            request.reply = [pending](CommandAnswer reply) {
                if (reply)
                    answer(pending, {{"ok", reply.value()}});
                else
                    answer(pending, {{"err", reply.error()}});
            };
            handler_(std::move(request));
            return;
        }
        if (auto it = message.find("window"); it != message.end() && it->is_string()) {
            std::string op = it->get<std::string>();
            // check_window_call decides from the context, the label and whether the page is local;
            // the text of a refusal goes back to the page.
            if (Status allowed =
                    check_window_call(context_, context_.window.label, page_is_local(), op);
                !allowed)
                return refuse(allowed.error());
            run_window_call(op);
            answer(pending, {{"ok", nullptr}});
            return;
        }
        refuse("bad call");
    }

    // The window commands a page can be granted.
    void run_window_call(const std::string& op) {
        if (!window_)
            return;
        GtkWindow* window = GTK_WINDOW(window_);
        if (op == "minimize") {
            gtk_window_iconify(window);
        } else if (op == "close") {
            // After this call has been answered.
            g_idle_add(
                [](gpointer self) -> gboolean {
                    static_cast<GtkApp*>(self)->close_window();
                    return G_SOURCE_REMOVE;
                },
                this);
        } else if (op == "start_dragging") {
            // The drag starts from the last button press on the view and only while that button is
            // still down. Otherwise nothing happens, though the call is still answered ok.
            if (press_down_)
                gtk_window_begin_move_drag(window, press_button_, press_x_, press_y_, press_time_);
        } else if (op == "toggle_maximize") {
            // Toggling is ignored unless the window is both maximizable and resizable.
            if (!context_.window.maximizable || !context_.window.resizable)
                return;
            if (gtk_window_is_maximized(window))
                gtk_window_unmaximize(window);
            else
                gtk_window_maximize(window);
        }
    }

    // Closes the window as its own close button would: a delete event, which
    // destroys it unless a modal dialog holds the input. The event goes out
    // here and now: gtk_window_close would queue one per call, and of two
    // closes that come together (a double click) the second would reach a
    // window already destroyed.
    void close_window() {
        GdkWindow* surface = window_ ? gtk_widget_get_window(window_) : nullptr;
        if (!surface)
            return;
        GdkEvent* event = gdk_event_new(GDK_DELETE);
        // Freeing the event releases its window reference, hence the extra ref taken here.
        event->any.window = GDK_WINDOW(g_object_ref(surface));
        event->any.send_event = TRUE;
        gtk_main_do_event(event);
        gdk_event_free(event);
    }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
        char* text = jsc_value_to_json(value, 0);
        // A value that cannot be serialised gives null text and then an empty string. That parses
        // to a discarded value, which handle refuses as a bad call.
        json message = json::parse(text ? text : "", nullptr, false);
        g_free(text);
        auto pending = std::make_shared<PendingReply>();
        pending->reply = webkit_script_message_reply_ref(reply);
        pending->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
        static_cast<GtkApp*>(self)->handle(message, pending);
        // Returning TRUE tells WebKit the reply was taken and will be answered later.
        return TRUE;
    }

    static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        // Only single presses are recorded; double-click and triple-click events leave the saved
        // press unchanged.
        if (event->type == GDK_BUTTON_PRESS) {
            self->press_down_ = true;
            self->press_button_ = static_cast<gint>(event->button);
            self->press_x_ = static_cast<gint>(event->x_root);
            self->press_y_ = static_cast<gint>(event->y_root);
            self->press_time_ = event->time;
        }
        // Returning FALSE lets the press still reach the page.
        return FALSE;
    }

    static gboolean on_release(GtkWidget*, GdkEventButton*, gpointer data) {
        static_cast<GtkApp*>(data)->press_down_ = false;
        return FALSE;
    }

    static void on_view_close(WebKitWebView*, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        // The view's close request destroys the whole window, which ends the loop through
        // on_destroy.
        if (self->window_)
            gtk_widget_destroy(self->window_);
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        // Cleared before quitting, so queued closures and later calls find no window.
        self->window_alive_ = false;
        self->window_ = nullptr;
        self->view_ = nullptr;
        gtk_main_quit();
    }

#ifdef LAUNCHER_TEST_HOOKS
    // A WebDriver session: name ourselves as the browser it asked for and hand
    // it our one web view.
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                      gpointer data) {
        auto* self = static_cast<GtkApp*>(data);
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "corvantis-launcher");
        unsigned major = 0, minor = 0, micro = 0;
        // A version not in the form N.N.N leaves its unmatched parts at zero.
        std::sscanf(self->context_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
        webkit_application_info_set_version(info, static_cast<guint64>(major),
                                            static_cast<guint64>(minor),
                                            static_cast<guint64>(micro));
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view",
                         G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                             // Every session that asks for a view gets the same one.
                             return static_cast<GtkApp*>(d)->view_;
                         }),
                         self);
    }
#endif

    AppContext context_;
    std::vector<Component> components_;
    CommandHandler handler_;
    SetupStep setup_;
    std::vector<std::string> args_;
    std::string exe_path_;
#ifdef LAUNCHER_TEST_HOOKS
    bool automation_ = false;
#endif

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // Atomic because has_window is called from other threads, while window_ and view_ are touched
    // only on the main thread.
    std::atomic<bool> window_alive_{false};

    // The last button press on the view, kept for start_dragging.
    bool press_down_ = false;
    gint press_button_ = 0;
    gint press_x_ = 0;
    gint press_y_ = 0;
    guint32 press_time_ = 0;
};

} // namespace

// Repeated components are kept; has_component only asks whether one is present.
Builder& Builder::component(Component component) {
    components_.push_back(component);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}

Result<std::unique_ptr<App>> Builder::build(AppContext context) {
    // Both the handler and the setup step are required; components are optional and may be absent.
    if (!handler_ || !setup_)
        return err("no command handler or setup step");
    // gtk_init_check without arguments opens the display and fails rather than aborting when there
    // is none.
    if (!gtk_init_check(nullptr, nullptr))
        return err("cannot open the display");
    // components_ is copied, while the handler and the setup step are moved out of the builder.
    std::unique_ptr<App> app = std::make_unique<GtkApp>(std::move(context), components_,
                                                        std::move(handler_), std::move(setup_));
    return app;
}

} // namespace shell
