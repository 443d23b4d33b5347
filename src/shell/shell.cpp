#include "shell/shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/asset_scheme.hpp"
#include "shell/automation.hpp"
#include "shell/bridge_script.hpp"
#include "shell/page_keeper.hpp"
#include "shell/plugins/core_plugins.hpp"
#include "shell/web_view_settings.hpp"

namespace qm::shell {
namespace {

constexpr const char* kMessageHandler = "qm";

GdkPixbuf* icon_pixbuf(const config::RgbaImage& image) {
    if (image.width <= 0 || image.pixels.empty()) return nullptr;
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                  image.height, image.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

}  // namespace

struct Shell::Impl final : PageLink {
    const config::AppContext& context;
    ShellOptions options;
    std::shared_ptr<MainQueue> queue = MainQueue::create();
    std::shared_ptr<Bridge> bridge;
    std::unique_ptr<AppHandle> app;
    WebKitWebContext* web_context = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;

    Impl(const config::AppContext& ctx, ShellOptions opts)
        : context(ctx), options(std::move(opts)) {
        BridgeOptions bridge_options;
        bridge_options.window_label = context.window.label;
        bridge_options.access = context.access;
        bridge_options.dispatcher = std::move(options.dispatcher);
        bridge_options.plugins.push_back(std::make_unique<AppPlugin>());
        bridge_options.plugins.push_back(std::make_unique<EventPlugin>());
        for (auto& plugin : options.plugins) bridge_options.plugins.push_back(std::move(plugin));
        options.plugins.clear();
        bridge = Bridge::create(std::move(bridge_options), PluginHost{&context, nullptr, nullptr},
                                queue);
        bridge->set_page_link(this);
        app = std::make_unique<AppHandle>(context, bridge->event_sink());
    }

    ~Impl() override {
        if (options.teardown) options.teardown();
        bridge->set_page_link(nullptr);
        bridge->set_window(nullptr);
        if (window) {
            g_signal_handlers_disconnect_by_data(window, this);
            gtk_widget_destroy(window);
        }
        if (web_context) g_object_unref(web_context);
    }

    void run_script(const std::string& script) override {
        if (!view) return;
        webkit_web_view_evaluate_javascript(view, script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                           gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const char* uri = webkit_web_view_get_uri(self->view);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return;
        char* text = jsc_value_to_string(value);
        self->bridge->handle_message(text, uri && is_local_page(uri));
        g_free(text);
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_COMMITTED) static_cast<Impl*>(data)->bridge->page_changed();
    }

    static void on_destroy(GtkWidget*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->window = nullptr;
        self->view = nullptr;
        self->bridge->set_window(nullptr);
        if (self->options.on_closed) self->options.on_closed();
    }

    void create_window() {
        web_context =
            options.ephemeral ? webkit_web_context_new_ephemeral() : webkit_web_context_new();
        register_asset_scheme(web_context, context);

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        const std::string origin_pattern = std::string(kAssetScheme) + "://*/*";
        const char* allow[] = {origin_pattern.c_str(), nullptr};
        WebKitUserScript* script = webkit_user_script_new(
            std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
        g_signal_connect(content, "script-message-received::qm", G_CALLBACK(on_message), this);
        webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);

        view = WEBKIT_WEB_VIEW(g_object_new(
            WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
            "is-controlled-by-automation", static_cast<gboolean>(automation_allowed()), nullptr));
        g_object_unref(content);
        allow_automation(web_context, view);
        configure_web_view_settings(webkit_web_view_get_settings(view));
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        keep_to_application_pages(view);

        const config::WindowConfig& w = context.window;
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
        gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
        GdkGeometry hints{};
        hints.min_width = w.min_width;
        hints.min_height = w.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
        gtk_window_set_resizable(GTK_WINDOW(window), w.resizable);
        gtk_window_set_decorated(GTK_WINDOW(window), w.decorations);
        gtk_window_set_deletable(GTK_WINDOW(window), w.closable);
        if (GdkPixbuf* icon = icon_pixbuf(context.default_window_icon)) {
            gtk_window_set_icon(GTK_WINDOW(window), icon);
            g_object_unref(icon);
        }
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
        bridge->set_window(GTK_WINDOW(window));

        const std::string start = std::string(kAssetOrigin) + "/" + w.url;
        reload_when_web_process_ends(view, start);
        webkit_web_view_load_uri(view, start.c_str());
        gtk_widget_show_all(window);
        if (w.focused) gtk_window_present(GTK_WINDOW(window));
    }
};

Shell::Shell(const config::AppContext& context, ShellOptions options)
    : impl_(std::make_unique<Impl>(context, std::move(options))) {}

Shell::~Shell() = default;

Result<void, std::string> Shell::start() {
    impl_->create_window();
    if (impl_->options.setup) {
        auto setup = impl_->options.setup(*impl_->app);
        if (!setup) return setup;
    }
    impl_->bridge->set_ready();
    return {};
}

GtkWindow* Shell::window() const {
    return impl_->window ? GTK_WINDOW(impl_->window) : nullptr;
}
WebKitWebView* Shell::web_view() const {
    return impl_->view;
}
AppHandle& Shell::app() {
    return *impl_->app;
}
Bridge& Shell::bridge() {
    return *impl_->bridge;
}

}  // namespace qm::shell
