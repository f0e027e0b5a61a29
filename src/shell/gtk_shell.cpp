/*
 * Runs the application window as a GTK main loop that hosts one WebKit view. Page files are
 * answered from the asset set through the custom "orvo" scheme; the page posts JSON messages to
 * the "orvo" handler, calls go to a worker pool that runs them on the bridge, and each result or
 * bridge event returns as a script evaluated in the page on the main thread. Window operations
 * from other threads are queued onto the main thread and checked against a weak pointer and the
 * running flag, so they are dropped once the loop has ended. The shell must live in a shared_ptr,
 * as RunWindow ensures.
 */
#include "shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "shell/window_ops.h"

namespace orvo::shell {

namespace {

// Up to this many bridge calls run at once; further calls wait in the queue.
constexpr int kCallWorkers = 8;
constexpr const char* kStartURL = "orvo://app/index.html";

// Runs fn on the GTK main thread (at once when already there).
void runOnMain(std::function<void()> fn) {
  // GLib takes a plain pointer, so the function moves to the heap; the destroy notify frees it
  // once the source is done.
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Runs once and is removed.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Bound operations may block (a connect waits for engines), so calls run on
// workers of their own, several at once, never on the GTK thread.
class workerPool {
 public:
  explicit workerPool(int n) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { loop(); });
  }
  ~workerPool() { Stop(); }
  void Post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    // Posts after Stop are discarded.
    if (stopped_) return;
    q_.push_back(std::move(fn));
    cv_.notify_one();
  }
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      cv_.notify_all();
    }
    // A second call, from the destructor after Run, finds nothing joinable.
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void loop() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopped_ || !q_.empty(); });
        // Stopping wins over queued work: calls still waiting when Stop is called never run, and
        // the page never receives a resolve for them.
        if (stopped_) return;
        fn = std::move(q_.front());
        q_.pop_front();
      }
      // Runs outside the lock so the workers execute calls in parallel.
      fn();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> q_;
  bool stopped_ = false;
  std::vector<std::thread> threads_;
};

// Queued work holds only weak pointers to the shell, so work that outlives it does nothing; ctx_
// is cancelled when the main loop ends.
class gtkShell final : public app::Shell, public std::enable_shared_from_this<gtkShell> {
 public:
  gtkShell(app::ShellOptions opts, app::Bridge& bridge, const AssetSet& assets)
      : opts_(std::move(opts)), bridge_(bridge), assets_(assets), pool_(kCallWorkers) {}

  Status Run();

  Context Ctx() const override { return ctx_; }
  void Hide() override {
    onMain([](gtkShell& s) { gtk_widget_hide(s.window_); });
  }
  void Show() override {
    onMain([](gtkShell& s) {
      gtk_widget_show(s.window_);
      gtk_window_present(GTK_WINDOW(s.window_));
    });
  }
  // Updated by the window-state-event handler and read from any thread.
  bool IsMinimised() override { return iconified_.load(); }
  void Restore() override {
    onMain([](gtkShell& s) { gtk_window_deiconify(GTK_WINDOW(s.window_)); });
  }
  void SetAlwaysOnTop(bool on) override {
    onMain([on](gtkShell& s) { gtk_window_set_keep_above(GTK_WINDOW(s.window_), on); });
  }
  void Minimise() override {
    onMain([](gtkShell& s) { gtk_window_iconify(GTK_WINDOW(s.window_)); });
  }
  void ToggleMaximise() override {
    onMain([](gtkShell& s) {
      // Chooses by the state the last window-state event reported.
      if (s.maximised_.load()) {
        gtk_window_unmaximize(GTK_WINDOW(s.window_));
      } else {
        gtk_window_maximize(GTK_WINDOW(s.window_));
      }
    });
  }
  void Quit() override {
    onMain([](gtkShell& s) {
      // A true result from beforeClose vetoes the quit, as it does for the close button.
      if (s.opts_.beforeClose && s.opts_.beforeClose()) return;
      s.endMainLoop();
    });
  }
  void Emit(std::string_view name, ordered_json payload) override { bridge_.Emit(name, std::move(payload)); }

 private:
  // Runs op on the main thread while the window exists.
  void onMain(std::function<void(gtkShell&)> op) {
    std::weak_ptr<gtkShell> self = weak_from_this();
    runOnMain([self, op = std::move(op)] {
      auto s = self.lock();
      // Dropped when the shell is gone, the window does not exist yet or any more, or the main
      // loop has ended.
      if (s && s->window_ && s->running_) op(*s);
    });
  }
  void endMainLoop() {
    // Only the first call leaves gtk_main; with running_ false, onMain and evalScript drop any
    // later work.
    if (!running_) return;
    running_ = false;
    gtk_main_quit();
  }
  void evalScript(std::string script) {
    std::weak_ptr<gtkShell> self = weak_from_this();
    runOnMain([self, script = std::move(script)] {
      auto s = self.lock();
      if (!s || !s->view_ || !s->running_) return;
      // No callback is given, so the script's result and any error are ignored.
      webkit_web_view_evaluate_javascript(s->view_, script.c_str(), static_cast<gssize>(script.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  void onScriptMessage(const std::string& text);
  static void serveScheme(WebKitURISchemeRequest* request, gpointer data);

  app::ShellOptions opts_;
  app::Bridge& bridge_;
  const AssetSet& assets_;
  workerPool pool_;
  Context ctx_ = Context::Background().WithCancel();
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool running_ = false;  // main thread only
  std::atomic<bool> iconified_{false};
  std::atomic<bool> maximised_{false};
  const bool pageConsole_ = [] {
    const char* v = std::getenv("ORVO_PAGE_CONSOLE");
    return v && std::string_view(v) == "1";
  }();
};

void gtkShell::serveScheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<gtkShell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto file = self->assets_.Find(path ? path : "/");
  if (!file) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  std::string p = path ? path : "/";
  // Same default as Find, so the type comes from "/index.html".
  if (p == "/") p = "/index.html";
  // Embedded data lives as long as the program: no copy, no free.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(file->data(), static_cast<gssize>(file->size()), nullptr);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file->size()));
  std::string mime(MimeType(p));
  // The response's content type takes the bare type: "text/html; charset=utf-8" becomes
  // "text/html", while the header below keeps the charset.
  if (size_t semi = mime.find(';'); semi != std::string::npos) mime.resize(semi);
  webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kPageCSP).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // The header list replaces the response's own: repeat the type in it.
  soup_message_headers_append(headers, "Content-Type", std::string(MimeType(p)).c_str());
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
}

// Messages from the page: {"kind":"call","id":N,"method":"X","args":[...]}
// or {"kind":"drag"} (the title bar was pressed).
void gtkShell::onScriptMessage(const std::string& text) {
  auto msg = DecodeOrderedJSON(text);
  // Malformed text and non-objects are ignored without reply.
  if (!msg || !msg->is_object()) return;
  std::string kind = msg->value("kind", "");
  if (kind == "drag") {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Button 1 and the current pointer position start a window-manager move, as a drag on a native
    // title bar would.
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    return;
  }
  if (kind == "console") {
    // The page's console, for debugging the embedded page (ORVO_PAGE_CONSOLE=1).
    if (!pageConsole_) return;
    std::string text = msg->value("text", "");
    if (text.size() > 4096) text.resize(4096);
    std::fprintf(stderr, "orvo-page %s: %s\n", msg->value("level", "log").c_str(), text.c_str());
    return;
  }
  if (kind != "call") return;
  auto id = msg->find("id");
  auto method = msg->find("method");
  // A call without an integer id or a string method is dropped without any reply to the page.
  if (id == msg->end() || !id->is_number_integer() || method == msg->end() || !method->is_string()) return;
  int64_t callID = id->get<int64_t>();
  // Missing args become an empty array; args of any other type are passed on as they are.
  ordered_json args = msg->contains("args") ? (*msg)["args"] : ordered_json::array();
  std::string name = method->get<std::string>();
  std::weak_ptr<gtkShell> self = weak_from_this();
  // Name and args are captured by value so they outlive this message, and the weak pointer turns a
  // call that ends after the shell is gone into a no-op.
  pool_.Post([self, callID, name, args] {
    auto s = self.lock();
    if (!s) return;
    auto out = s->bridge_.Call(name, args);
    bool ok = out.status == app::CallStatus::Ok;
    // The value or error is JSON-encoded and lands in the script as a literal; e.g. id 7
    // succeeding with {"a":1} evaluates resolve(7, true, {"a":1}).
    std::string value = ok ? EncodeJSON(out.value) : EncodeJSON(ordered_json(out.error));
    s->evalScript(fmt::format("window.__orvoBridge && window.__orvoBridge.resolve({}, {}, {});", callID,
                              ok ? "true" : "false", value));
  });
}

Status gtkShell::Run() {
  // Fails before anything is created, so RunWindow returns the error.
  if (!gtk_init_check(nullptr, nullptr)) return Fail("window: cannot open a display");
  g_set_prgname("orvo");
  g_set_application_name(opts_.title.c_str());

  // Nothing of WebKit's (caches, storage, cookies) touches the disk.
  WebKitWebContext* wctx = webkit_web_context_new_ephemeral();
  // The document-viewer model keeps WebKit's caching to a minimum.
  webkit_web_context_set_cache_model(wctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The raw this is handed to WebKit; the context is released before Run returns.
  webkit_web_context_register_uri_scheme(wctx, "orvo", &gtkShell::serveScheme, this, nullptr);
  WebKitSecurityManager* sm = webkit_web_context_get_security_manager(wctx);
  webkit_security_manager_register_uri_scheme_as_secure(sm, "orvo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, "orvo");

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::orvo",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer data) {
                     JSCValue* v = webkit_javascript_result_get_js_value(r);
                     char* s = jsc_value_to_string(v);
                     if (s) static_cast<gtkShell*>(data)->onScriptMessage(s);
                     g_free(s);
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler(ucm, "orvo");

  view_ = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", wctx, "user-content-manager", ucm, nullptr));
  // The view keeps its own reference to the content manager.
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Page console output reaches stdout only with ORVO_PAGE_CONSOLE=1.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, pageConsole_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Colour bytes 0 to 255 are scaled to GDK's 0 to 1, e.g. 255 becomes 1.0; the view shows this
  // colour until the page paints.
  GdkRGBA bg{opts_.background.r / 255.0, opts_.background.g / 255.0, opts_.background.b / 255.0,
             opts_.background.a / 255.0};
  webkit_web_view_set_background_color(view_, &bg);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window_);
  gtk_window_set_title(win, opts_.title.c_str());
  gtk_window_set_default_size(win, opts_.width, opts_.height);
  // The minimum size is the window's own size request.
  gtk_widget_set_size_request(window_, opts_.minWidth, opts_.minHeight);
  // Frameless windows have no native title bar, which is why the page sends drag messages.
  gtk_window_set_decorated(win, opts_.frameless ? FALSE : TRUE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  // Always TRUE so GTK never destroys the window on its own; the shutdown after gtk_main still
  // uses window_.
  g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* s = static_cast<gtkShell*>(data);
                     if (s->opts_.beforeClose && s->opts_.beforeClose()) return TRUE;
                     s->endMainLoop();
                     return TRUE;  // the window is destroyed after shutdown
                   }),
                   this);
  g_signal_connect(window_, "window-state-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                     auto* s = static_cast<gtkShell*>(data);
                     // Both flags are recomputed from every event.
                     s->iconified_ = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     s->maximised_ = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                     return FALSE;
                   }),
                   this);

  std::weak_ptr<gtkShell> self = weak_from_this();
  // Every bridge event is forwarded as an emit script with the name and payload JSON-encoded; the
  // returned id removes the subscription after the loop.
  uint64_t sink = bridge_.Subscribe([self](const std::string& name, const ordered_json& payload) {
    if (auto s = self.lock()) {
      s->evalScript(fmt::format("window.__orvoBridge && window.__orvoBridge.emit({}, {});",
                                EncodeJSON(ordered_json(name)), EncodeJSON(payload)));
    }
  });

  webkit_web_view_load_uri(view_, kStartURL);
  gtk_widget_show_all(window_);
  // Set before startup so window operations queued during startup are not dropped when gtk_main
  // runs them.
  running_ = true;
  if (opts_.startup) opts_.startup(shared_from_this());
  gtk_main();

  // The order matters: cancel the context so blocked calls can end, stop events, join the workers,
  // then call shutdown, all while window_ and view_ still exist; scripts queued by late calls see
  // running_ false and do nothing.
  running_ = false;
  ctx_.Cancel();
  bridge_.Unsubscribe(sink);
  pool_.Stop();
  if (opts_.shutdown) opts_.shutdown();
  gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
  // Released last, after the view that used it is destroyed.
  g_object_unref(wctx);
  return Ok();
}

}  // namespace

// The window operations are bound to the bridge before the loop starts.
Status RunWindow(app::ShellOptions opts, app::Bridge& bridge, const AssetSet& assets) {
  auto shell = std::make_shared<gtkShell>(std::move(opts), bridge, assets);
  BindWindowOperations(bridge, shell);
  return shell->Run();
}

}  // namespace orvo::shell
