// The file chooser through the XDG desktop portal, against a portal of the test's own
// on a private session bus: what the program asks for, and how the answer is read.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus.h"
#include "platform/file_dialog.h"
#include "platform/path_text.h"
#include "platform/posix/desktop_dialogs.h"
#include "platform/process.h"

namespace {

// GDBus checks calls against these signatures, so the format strings in on_call have to agree with
// them: OpenFile takes (ssa{sv}) and returns (o). The Response signal is emitted straight on the
// connection and needs no entry here.
constexpr const char* introspection = R"(
<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="s" name="title" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// What the portal was asked, and what it answers: `response` 0 with `uris`, 1 for a
// cancelled chooser, 2 for a chooser it could not show.
struct PortalScript {
    guint32 response = 0;
    // Sent with whatever response is set, so a test can give a cancelled chooser a file and see
    // that it is ignored.
    std::vector<std::string> uris;

    // Held by on_call while it records a request and by the tests while they read the record. A
    // test must not hold it while it opens a chooser: on_call would wait for the lock and the
    // chooser for on_call.
    std::mutex lock;
    std::string title;
    // multiple and directory change only when a request carries the option; a request without it
    // leaves the earlier value.
    bool multiple = false;
    bool directory = false;
    std::string filter_name;
    // Patterns of later requests are added behind the earlier ones, so a test that compares the
    // whole list opens one chooser.
    std::vector<std::string> patterns;
    // Cleared at each request, so std::nullopt means that the latest one named no folder.
    std::optional<std::string> current_folder;  // its bytes as sent, the ending NUL included
    int calls = 0;
};

// Answers OpenFile in the portal's two steps: the call returns the path of a request object, and
// the chooser's result follows as a Response signal on that path. What was asked is stored in the
// script before either is sent. The script is held by reference and must outlive the portal, so
// tests declare it first.
class FakePortal : public bustest::BusService {
public:
    FakePortal(const std::string& address, PortalScript& script) : script_(script) {
        start(address, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", introspection);
    }
    // Stopped here and not left to the base class: by the time a base destructor runs, on_call and
    // script_ of this class are gone.
    ~FakePortal() override { stop(); }

private:
    GVariant* on_get(const std::string& property) override {
        return property == "version" ? g_variant_new_uint32(3) : nullptr;
    }

    void on_call(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation,
                 const std::string&) override {
        auto& script = script_;
        if (method != "OpenFile") return;
        // Copied into a std::string because GLib's text belongs to the invocation, which is given
        // up with the reply below, while the signal still needs the sender.
        const std::string sender = g_dbus_method_invocation_get_sender(invocation);
        const gchar* parent = nullptr;
        const gchar* title = nullptr;
        GVariant* options = nullptr;
        // "&s" lends strings that live in parameters, while "@a{sv}" hands over a reference to
        // options that has to be released.
        g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
        const gchar* token = "none";
        gboolean flag = FALSE;
        {
            std::lock_guard held(script.lock);
            ++script.calls;
            script.title = title;
            // token points into options, so the handle must be built before options is released.
            // Without a handle_token it stays "none".
            g_variant_lookup(options, "handle_token", "&s", &token);
            if (g_variant_lookup(options, "multiple", "b", &flag)) script.multiple = flag;
            if (g_variant_lookup(options, "directory", "b", &flag)) script.directory = flag;
            script.current_folder.reset();
            if (GVariant* folder = g_variant_lookup_value(options, "current_folder", G_VARIANT_TYPE_BYTESTRING)) {
                gsize size = 0;
                // The size comes from the array and not from a search for the ending NUL, so that
                // NUL and any bytes that are not valid text are kept as they were sent.
                const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(folder, &size, 1));
                script.current_folder = std::string(bytes, size);
                g_variant_unref(folder);
            }
            // A list of filters, each a name with pairs of kind and pattern. The first filter is
            // recorded, without the kinds.
            GVariant* filters = g_variant_lookup_value(options, "filters", G_VARIANT_TYPE("a(sa(us))"));
            if (filters != nullptr && g_variant_n_children(filters) > 0) {
                GVariant* first = g_variant_get_child_value(filters, 0);
                const gchar* name = nullptr;
                GVariantIter* patterns = nullptr;
                // name is lent by first and copied before first is released; the iterator is owned
                // here and has to be freed.
                g_variant_get(first, "(&sa(us))", &name, &patterns);
                script.filter_name = name;
                guint32 kind = 0;
                const gchar* pattern = nullptr;
                while (g_variant_iter_next(patterns, "(u&s)", &kind, &pattern)) script.patterns.emplace_back(pattern);
                g_variant_iter_free(patterns);
                g_variant_unref(first);
            }
            if (filters != nullptr) g_variant_unref(filters);
        }
        // The request path follows the portal's convention: a sender ":1.42" with the token "t1"
        // gives ".../request/1_42/t1". The caller can work out the same path beforehand and listen
        // for the answer before it calls.
        std::string name = sender.substr(1);  // without the leading ':'
        for (auto& c : name)
            if (c == '.') c = '_';
        const std::string handle = "/org/freedesktop/portal/desktop/request/" + name + "/" + token;
        g_variant_unref(options);
        // The reply goes out before the signal on the same connection, so the caller has the
        // handle when the result arrives. The call also gives up the invocation, which must not be
        // used afterwards.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));

        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        for (const auto& uri : script.uris) g_variant_builder_add(&uris, "s", uri.c_str());
        // g_variant_builder_end gives a floating reference that the enclosing container takes
        // over, so neither uris nor results is released by hand.
        g_variant_builder_add(&results, "{sv}", "uris", g_variant_builder_end(&uris));
        // Addressed to the sender alone, not broadcast on the bus.
        g_dbus_connection_emit_signal(
            connection(), sender.c_str(), handle.c_str(), "org.freedesktop.portal.Request", "Response",
            g_variant_new("(u@a{sv})", script.response, g_variant_builder_end(&results)), nullptr);
    }

    PortalScript& script_;
};

// Sets the process up with a private bus and a portal answering as scripted; skips when
// this machine cannot run a bus.
#define WITH_PORTAL(script)                                                          \
    bustest::PrivateBus bus;                                                         \
    if (!bus.up()) GTEST_SKIP() << "dbus-daemon could not start a private bus here"; \
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);                  \
    ::unsetenv("DISPLAY"); /* no GTK: only the portal can answer */                  \
    FakePortal portal(bus.address(), script)

// The escapes are undone as UTF-8 bytes, so "%C3%BC" arrives as "ü", and the https address is
// dropped because it names no local file. Each extension is asked for in lower and upper case:
// four extensions make eight patterns.
TEST(Portal, FilesChosenArriveAsPathsWithTheFilterAndTitleAsked) {
    PortalScript script;
    script.uris = {"file:///home/anna/TaxDome%20lists/Accounts%20(2024).xlsx",
                   "file:///home/anna/TaxDome%20lists/Kontakte%20%C3%BCber%20%E6%9D%B1%E4%BA%AC.csv",
                   "https://example.com/not-a-local-file.csv"};
    WITH_PORTAL(script);
    // Makes sure that the portal is the chooser in use before a call that would otherwise go to
    // another one.
    ASSERT_EQ(shiftover::platform::desktop::chooser_kind(), "portal");

    const auto answer = shiftover::platform::choose_files("Add the lists TaxDome sent", "TaxDome lists",
                                                          {"zip", "csv", "xlsx", "xls"});
    EXPECT_TRUE(answer.available);
    EXPECT_EQ(answer.paths, (std::vector<std::string>{"/home/anna/TaxDome lists/Accounts (2024).xlsx",
                                                      "/home/anna/TaxDome lists/Kontakte über 東京.csv"}));
    // Declared after the portal, so the lock is released before the portal is stopped at the end
    // of the test.
    std::lock_guard held(script.lock);
    EXPECT_EQ(script.title, "Add the lists TaxDome sent");
    EXPECT_TRUE(script.multiple);
    EXPECT_FALSE(script.directory);
    EXPECT_EQ(script.filter_name, "TaxDome lists");
    EXPECT_EQ(script.patterns,
              (std::vector<std::string>{"*.zip", "*.ZIP", "*.csv", "*.CSV", "*.xlsx", "*.XLSX", "*.xls", "*.XLS"}));
}

TEST(Portal, CancelledChooserGivesNoPathsAndSecondChooserStillWorks) {
    PortalScript script;
    script.response = 1;
    // A cancelled chooser must give no paths even though the portal sends one.
    script.uris = {"file:///ignored.csv"};
    WITH_PORTAL(script);
    auto answer = shiftover::platform::choose_files("Add the lists TaxDome sent", "TaxDome lists", {"csv"});
    EXPECT_TRUE(answer.available);
    EXPECT_TRUE(answer.paths.empty());

    {
        // The block ends the lock before the next chooser opens; on_call needs it to record that
        // request.
        std::lock_guard held(script.lock);
        script.response = 0;
        script.uris = {"file:///srv/TaxDome%20Drive"};
    }
    answer = shiftover::platform::choose_folder("Choose TaxDome Drive");
    EXPECT_EQ(answer.paths, std::vector<std::string>{"/srv/TaxDome Drive"});
    std::lock_guard held(script.lock);
    // Two calls show that both choosers went through the portal and that a cancel does not turn
    // the program away from it.
    EXPECT_EQ(script.calls, 2);
    EXPECT_TRUE(script.directory);
    EXPECT_EQ(script.title, "Choose TaxDome Drive");
}

TEST(Portal, PortalThatCannotShowAChooserFallsBackToTheNextChooser) {
    // Response 2: the portal has no chooser to show. With no display GTK cannot either, so
    // the answer comes from zenity (or says no chooser exists) instead of hanging.
    PortalScript script;
    script.response = 2;
    WITH_PORTAL(script);
    const auto answer = shiftover::platform::choose_folder("Choose TaxDome Drive");
    EXPECT_TRUE(answer.paths.empty());
    std::lock_guard held(script.lock);
    // The portal was asked once and not again after it had answered 2.
    EXPECT_EQ(script.calls, 1);
}

TEST(Portal, SessionBusThatNeverAnswersLeavesTheNextChooser) {
    // The bus lets the connection in and then says nothing: the portal is given up on as an
    // unanswered call would be, and with no display the answer comes from zenity (or says
    // no chooser exists) instead of hanging.
    bustest::SilentBus silent;
    ASSERT_TRUE(silent.up()) << "no socket for the silent bus";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", silent.address().c_str(), 1);
    ::unsetenv("DISPLAY");
    // Shared with the thread so that the promise outlives this test: when the wait below fails,
    // the test returns while the detached thread may still be running.
    auto answer = std::make_shared<std::promise<shiftover::platform::DialogAnswer>>();
    auto answered = answer->get_future();
    // Left running should it never answer: a failed test still ends.
    std::thread([answer] { answer->set_value(shiftover::platform::choose_folder("Choose TaxDome Drive")); }).detach();
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the chooser still waits for the silent bus";
    EXPECT_TRUE(answered.get().paths.empty());
    EXPECT_NE(shiftover::platform::desktop::chooser_kind(), "portal");
    // Waits up to 600 times 100 ms, one minute, for the connection to be counted, which may happen
    // later than the answer. Without this check the test would also pass if the bus had never been
    // tried.
    for (int i = 0; i < 600 && silent.connections() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(silent.connections(), 0) << "the silent bus was asked";
}

TEST(Portal, ChooserOpensAtTheStartFolderGivenAsTheSystemsBytes) {
    PortalScript script;
    // Cancelled on purpose: what matters here is the request, not the answer.
    script.response = 1;
    WITH_PORTAL(script);
    using shiftover::platform::path_from_utf8;
    // Returns a copy and lets the lock go, so the next chooser can be recorded.
    const auto current_folder = [&] {
        std::lock_guard held(script.lock);
        return script.current_folder;
    };
    shiftover::platform::choose_files("Add the lists TaxDome sent", "TaxDome lists", {"csv"},
                                      path_from_utf8("/home/anna/Téléchargements"));
    // The NUL is added as a character because the portal expects the folder as bytes with an
    // ending NUL; inside a plain literal it would be lost in the conversion to std::string.
    EXPECT_EQ(current_folder(), std::string("/home/anna/Téléchargements") + '\0');
    // A name that is not valid text still names its folder.
    shiftover::platform::choose_folder("Choose TaxDome Drive", std::filesystem::path("/srv/Drive \xff\xfe"));
    EXPECT_EQ(current_folder(), std::string("/srv/Drive \xff\xfe") + '\0');
    shiftover::platform::choose_folder("Choose TaxDome Drive");
    // on_call clears the folder at each request, so this cannot be the value of the call before.
    EXPECT_EQ(current_folder(), std::nullopt) << "no start folder: the portal chooses";
}

}  // namespace
