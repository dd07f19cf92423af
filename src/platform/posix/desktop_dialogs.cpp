#include "platform/posix/desktop_dialogs.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtk/gtk.h>

#include "platform/posix/gio_library.h"

namespace shiftover::platform::desktop {
namespace {

// GTK's functions used, looked up in the library loaded at run time; the headers give
// only their types.
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the name of the member it declares.
#define SHIFTOVER_FN(name) decltype(&::name) name = nullptr
struct Gtk {
    SHIFTOVER_FN(gtk_disable_setlocale);
    SHIFTOVER_FN(gdk_set_allowed_backends);
    SHIFTOVER_FN(gtk_init_check);
    SHIFTOVER_FN(gtk_widget_get_type);
    SHIFTOVER_FN(g_type_class_ref);
    SHIFTOVER_FN(gtk_file_chooser_native_new);
    SHIFTOVER_FN(gtk_file_chooser_set_select_multiple);
    SHIFTOVER_FN(gtk_file_chooser_set_current_folder);
    SHIFTOVER_FN(gtk_file_chooser_add_filter);
    SHIFTOVER_FN(gtk_file_chooser_get_filenames);
    SHIFTOVER_FN(gtk_file_filter_new);
    SHIFTOVER_FN(gtk_file_filter_set_name);
    SHIFTOVER_FN(gtk_file_filter_add_pattern);
    SHIFTOVER_FN(gtk_native_dialog_show);
    SHIFTOVER_FN(g_signal_connect_data);
    SHIFTOVER_FN(g_object_unref);
    SHIFTOVER_FN(g_slist_free_full);
};
#undef SHIFTOVER_FN

#define SHIFTOVER_LOOK_UP(table, name) ok = gio::look_up(library, (table).name, #name) && ok

bool load_gtk(Gtk& k) {
    void* library = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    bool ok = true;
    SHIFTOVER_LOOK_UP(k, gtk_disable_setlocale);
    SHIFTOVER_LOOK_UP(k, gdk_set_allowed_backends);
    SHIFTOVER_LOOK_UP(k, gtk_init_check);
    SHIFTOVER_LOOK_UP(k, gtk_widget_get_type);
    SHIFTOVER_LOOK_UP(k, g_type_class_ref);
    SHIFTOVER_LOOK_UP(k, gtk_file_chooser_native_new);
    SHIFTOVER_LOOK_UP(k, gtk_file_chooser_set_select_multiple);
    SHIFTOVER_LOOK_UP(k, gtk_file_chooser_set_current_folder);
    SHIFTOVER_LOOK_UP(k, gtk_file_chooser_add_filter);
    SHIFTOVER_LOOK_UP(k, gtk_file_chooser_get_filenames);
    SHIFTOVER_LOOK_UP(k, gtk_file_filter_new);
    SHIFTOVER_LOOK_UP(k, gtk_file_filter_set_name);
    SHIFTOVER_LOOK_UP(k, gtk_file_filter_add_pattern);
    SHIFTOVER_LOOK_UP(k, gtk_native_dialog_show);
    SHIFTOVER_LOOK_UP(k, g_signal_connect_data);
    SHIFTOVER_LOOK_UP(k, g_object_unref);
    SHIFTOVER_LOOK_UP(k, g_slist_free_full);
    return ok;
}
#undef SHIFTOVER_LOOK_UP

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* chooser_interface = "org.freedesktop.portal.FileChooser";
// A portal that has not answered by then is taken to be absent.
constexpr int portal_timeout_ms = 5000;

// One chooser asked for, answered on the dialog thread.
struct Pending {
    const ChooserRequest* request = nullptr;
    std::mutex lock;
    std::condition_variable answered;
    bool done = false;
    std::optional<std::vector<std::string>> paths;
    guint subscription = 0;
};

void finish(Pending& pending, std::optional<std::vector<std::string>> paths) {
    std::lock_guard held(pending.lock);
    pending.paths = std::move(paths);
    pending.done = true;
    pending.answered.notify_all();
}

// The thread that owns GLib's main loop and, once loaded, GTK: every call into them
// happens there, one chooser at a time.
class DialogThread {
public:
    static DialogThread& get() {
        static DialogThread* const instance = new DialogThread();  // lives as long as the program
        return *instance;
    }

    std::string kind() const {
        if (portal_version_ > 0) return "portal";
        return gtk_loadable_ ? "gtk" : "";
    }

    std::optional<std::vector<std::string>> choose(const ChooserRequest& request) {
        if (!running_) return std::nullopt;
        Pending pending;
        pending.request = &request;
        struct Start {
            DialogThread* self;
            Pending* pending;
        };
        auto* start = new Start{this, &pending};
        glib_->g_idle_add(
            [](gpointer data) -> gboolean {
                auto* s = static_cast<Start*>(data);
                s->self->begin(*s->pending);
                delete s;
                return G_SOURCE_REMOVE;
            },
            start);
        std::unique_lock held(pending.lock);
        pending.answered.wait(held, [&] { return pending.done; });
        return std::move(pending.paths);
    }

private:
    DialogThread() {
        glib_ = gio::functions();
        if (glib_ == nullptr) return;
        gtk_loadable_ = load_gtk(gtk_);
        std::mutex lock;
        std::condition_variable ready_cv;
        bool ready = false;
        try {
            std::thread([&] {
                find_portal();
                GMainLoop* loop = glib_->g_main_loop_new(nullptr, FALSE);
                {
                    // Told under the lock: once `ready` is seen, the constructor returns
                    // and `ready_cv` is gone.
                    std::lock_guard held(lock);
                    ready = true;
                    ready_cv.notify_all();
                }
                glib_->g_main_loop_run(loop);
            }).detach();
        } catch (const std::system_error&) {
            return;
        }
        std::unique_lock held(lock);
        ready_cv.wait(held, [&] { return ready; });
        running_ = true;
    }

    // The portal is used only on a session bus that is already there (no bus is started
    // for it) and whose portal offers the file chooser.
    void find_portal() {
        if (!gio::session_bus_exists()) return;
        // A connection of its own, given up as the call on it is: a bus that never
        // answers leaves GTK's chooser instead. A session bus that goes away does not take
        // the program (and a move) with it.
        bus_ = gio::connect_private(G_BUS_TYPE_SESSION, portal_timeout_ms);
        if (bus_ == nullptr) return;
        GError* error = nullptr;
        GVariant* reply = glib_->g_dbus_connection_call_sync(
            bus_, portal_name, portal_path, "org.freedesktop.DBus.Properties", "Get",
            glib_->g_variant_new("(ss)", chooser_interface, "version"), gio::variant_type("(v)"),
            G_DBUS_CALL_FLAGS_NONE, portal_timeout_ms, nullptr, &error);
        if (reply == nullptr) {
            if (error != nullptr) glib_->g_error_free(error);
            return;
        }
        GVariant* value = nullptr;
        glib_->g_variant_get(reply, "(v)", &value);
        guint32 version = 0;
        if (value != nullptr) {
            glib_->g_variant_get(value, "u", &version);
            glib_->g_variant_unref(value);
        }
        glib_->g_variant_unref(reply);
        portal_version_ = version;
    }

    void begin(Pending& pending) {
        // Choosing a folder through the portal came with its third version.
        if (portal_version_ > 0 && (!pending.request->folder || portal_version_ >= 3)) {
            if (begin_portal(pending)) return;
        }
        begin_gtk(pending);
    }

    // --- the XDG desktop portal ---------------------------------------------------------

    struct PortalCall {
        DialogThread* self;
        Pending* pending;
    };

    bool begin_portal(Pending& pending) {
        const ChooserRequest& request = *pending.request;
        // The portal answers on a request object whose path is made of our bus name and
        // a token of ours; listening there before asking means no answer can be missed.
        std::string sender = glib_->g_dbus_connection_get_unique_name(bus_);
        if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
        for (auto& c : sender)
            if (c == '.') c = '_';
        const std::string token = "shiftover" + std::to_string(++token_counter_);
        const std::string request_path = std::string(portal_path) + "/request/" + sender + "/" + token;
        auto* call = new PortalCall{this, &pending};
        pending.subscription = glib_->g_dbus_connection_signal_subscribe(
            bus_, portal_name, "org.freedesktop.portal.Request", "Response", request_path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &DialogThread::on_portal_response, call, nullptr);

        GVariantBuilder options;
        glib_->g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        glib_->g_variant_builder_add(&options, "{sv}", "handle_token", glib_->g_variant_new_string(token.c_str()));
        glib_->g_variant_builder_add(&options, "{sv}", "modal", glib_->g_variant_new_boolean(TRUE));
        if (request.folder) {
            glib_->g_variant_builder_add(&options, "{sv}", "directory", glib_->g_variant_new_boolean(TRUE));
        } else {
            glib_->g_variant_builder_add(&options, "{sv}", "multiple",
                                         glib_->g_variant_new_boolean(request.multiple ? TRUE : FALSE));
        }
        if (request.start_folder) {
            // The folder's name as the system spells it, ended by a NUL.
            glib_->g_variant_builder_add(&options, "{sv}", "current_folder",
                                         glib_->g_variant_new_bytestring(request.start_folder->c_str()));
        }
        if (!request.filter_name.empty()) {
            GVariantBuilder patterns;
            glib_->g_variant_builder_init(&patterns, gio::variant_type("a(us)"));
            for (const auto& pattern : upper_and_lower_patterns(request.extensions))
                glib_->g_variant_builder_add(&patterns, "(us)", 0u, pattern.c_str());
            GVariantBuilder filters;
            glib_->g_variant_builder_init(&filters, gio::variant_type("a(sa(us))"));
            glib_->g_variant_builder_add(&filters, "(s@a(us))", request.filter_name.c_str(),
                                         glib_->g_variant_builder_end(&patterns));
            GVariant* all = glib_->g_variant_builder_end(&filters);
            glib_->g_variant_builder_add(&options, "{sv}", "filters", all);
        }
        GVariant* parameters = glib_->g_variant_new("(ss@a{sv})", "", request.title.c_str(),
                                                    glib_->g_variant_builder_end(&options));
        glib_->g_dbus_connection_call(bus_, portal_name, portal_path, chooser_interface, "OpenFile", parameters,
                                      gio::variant_type("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                      &DialogThread::on_portal_called, call);
        return true;
    }

    // The portal refused the request itself: GTK's own chooser instead.
    static void on_portal_called(GObject* source, GAsyncResult* result, gpointer data) {
        auto* call = static_cast<PortalCall*>(data);
        DialogThread& self = *call->self;
        GError* error = nullptr;
        GVariant* reply = self.glib_->g_dbus_connection_call_finish(reinterpret_cast<GDBusConnection*>(source), result,
                                                                    &error);
        if (reply != nullptr) {
            self.glib_->g_variant_unref(reply);
            return;  // the answer comes as the Response signal
        }
        if (error != nullptr) self.glib_->g_error_free(error);
        Pending& pending = *call->pending;
        self.glib_->g_dbus_connection_signal_unsubscribe(self.bus_, pending.subscription);
        delete call;
        self.begin_gtk(pending);
    }

    static void on_portal_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                   GVariant* parameters, gpointer data) {
        auto* call = static_cast<PortalCall*>(data);
        DialogThread& self = *call->self;
        Pending& pending = *call->pending;
        self.glib_->g_dbus_connection_signal_unsubscribe(self.bus_, pending.subscription);
        delete call;

        guint32 response = 2;
        GVariant* results = nullptr;
        self.glib_->g_variant_get(parameters, "(u@a{sv})", &response, &results);
        std::vector<std::string> paths;
        if (response == 0 && results != nullptr) {
            const gchar** uris = nullptr;
            if (self.glib_->g_variant_lookup(results, "uris", "^a&s", &uris) && uris != nullptr) {
                for (const gchar** uri = uris; *uri != nullptr; ++uri) {
                    // Only local files have a path the program can read.
                    if (gchar* path = self.glib_->g_filename_from_uri(*uri, nullptr, nullptr)) {
                        paths.emplace_back(path);
                        self.glib_->g_free(path);
                    }
                }
                self.glib_->g_free(static_cast<gpointer>(uris));
            }
        }
        if (results != nullptr) self.glib_->g_variant_unref(results);
        if (response == 2) {
            // The portal could not show a chooser: GTK's own instead.
            self.begin_gtk(pending);
            return;
        }
        finish(pending, std::move(paths));  // 1: cancelled, an empty list
    }

    // --- GTK's chooser ------------------------------------------------------------------

    bool gtk_ready() {
        if (!gtk_loadable_) return false;
        if (!gtk_tried_) {
            gtk_tried_ = true;
            gtk_.gtk_disable_setlocale();  // the program's own locale stays as it is
            gtk_.gdk_set_allowed_backends("x11,*");
            // GTK's accessibility starts as the display opens and watches signals of its
            // widgets, which exist only once their class does: made first, and kept.
            gtk_.g_type_class_ref(gtk_.gtk_widget_get_type());
            gtk_usable_ = gtk_.gtk_init_check(nullptr, nullptr) == TRUE;
        }
        return gtk_usable_;
    }

    struct GtkCall {
        DialogThread* self;
        Pending* pending;
    };

    void begin_gtk(Pending& pending) {
        if (!gtk_ready()) {
            finish(pending, std::nullopt);
            return;
        }
        const ChooserRequest& request = *pending.request;
        GtkFileChooserNative* chooser = gtk_.gtk_file_chooser_native_new(
            request.title.c_str(), nullptr,
            request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
            request.folder ? "_Select" : "_Open", "_Cancel");
        auto* as_chooser = reinterpret_cast<GtkFileChooser*>(chooser);
        gtk_.gtk_file_chooser_set_select_multiple(as_chooser, request.multiple ? TRUE : FALSE);
        if (request.start_folder) gtk_.gtk_file_chooser_set_current_folder(as_chooser, request.start_folder->c_str());
        if (!request.filter_name.empty()) {
            GtkFileFilter* filter = gtk_.gtk_file_filter_new();
            gtk_.gtk_file_filter_set_name(filter, request.filter_name.c_str());
            for (const auto& pattern : upper_and_lower_patterns(request.extensions))
                gtk_.gtk_file_filter_add_pattern(filter, pattern.c_str());
            gtk_.gtk_file_chooser_add_filter(as_chooser, filter);  // the chooser takes it
        }
        auto* call = new GtkCall{this, &pending};
        gtk_.g_signal_connect_data(chooser, "response", reinterpret_cast<GCallback>(&DialogThread::on_gtk_response),
                                   call, nullptr, static_cast<GConnectFlags>(0));
        gtk_.gtk_native_dialog_show(reinterpret_cast<GtkNativeDialog*>(chooser));
    }

    static void on_gtk_response(GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* call = static_cast<GtkCall*>(data);
        DialogThread& self = *call->self;
        Pending& pending = *call->pending;
        delete call;
        std::vector<std::string> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
            GSList* names = self.gtk_.gtk_file_chooser_get_filenames(reinterpret_cast<GtkFileChooser*>(dialog));
            for (GSList* at = names; at != nullptr; at = at->next)
                paths.emplace_back(static_cast<const char*>(at->data));
            self.gtk_.g_slist_free_full(names, self.glib_->g_free);
        }
        self.gtk_.g_object_unref(dialog);
        // GTK tears the chooser down once this signal's emission ends, laying out and
        // drawing as it does. The answer waits until that and GTK's other pending work are
        // done: a program that ends right after choosing must not end while GTK still runs
        // code whose data the ending program is freeing.
        struct Answer {
            Pending* pending;
            std::vector<std::string> paths;
        };
        self.glib_->g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer given) -> gboolean {
                auto* answer = static_cast<Answer*>(given);
                finish(*answer->pending, std::move(answer->paths));
                delete answer;
                return G_SOURCE_REMOVE;
            },
            new Answer{&pending, std::move(paths)}, nullptr);
    }

    const gio::Functions* glib_ = nullptr;
    Gtk gtk_;
    bool gtk_loadable_ = false;
    bool running_ = false;
    // Only the dialog thread touches what follows once it runs.
    GDBusConnection* bus_ = nullptr;
    std::atomic<guint32> portal_version_{0};
    unsigned token_counter_ = 0;
    bool gtk_tried_ = false;
    bool gtk_usable_ = false;
};

}  // namespace

std::vector<std::string> upper_and_lower_patterns(const std::vector<std::string>& extensions) {
    std::vector<std::string> patterns;
    for (const auto& ext : extensions) {
        std::string lower = ext, upper = ext;
        for (auto& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        for (auto& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        patterns.push_back("*." + lower);
        if (upper != lower) patterns.push_back("*." + upper);
    }
    return patterns;
}

std::optional<std::vector<std::string>> choose(const ChooserRequest& request) {
    return DialogThread::get().choose(request);
}

std::string chooser_kind() { return DialogThread::get().kind(); }

}  // namespace shiftover::platform::desktop
