// The desktop's settings for sight, from GSettings (GNOME's keys, which other desktops also
// follow): high contrast, the text scaling factor and whether animations are on. GIO is
// loaded at run time, as for the desktop's other services; a computer without it, or without
// these keys, gets the defaults. Settings are read from the desktop's store on each call
// (dconf reads its mapped file and sees a change at once, with no main loop).
#include "platform/sight_settings.h"

#include <algorithm>
#include <mutex>

#include "platform/posix/gio_library.h"

namespace shiftover::platform {
namespace {

// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument is the name of the member it declares.
#define SHIFTOVER_GSETTINGS_FN(name) decltype(&::name) name = nullptr
struct SettingsFunctions {
    SHIFTOVER_GSETTINGS_FN(g_settings_schema_source_get_default);
    SHIFTOVER_GSETTINGS_FN(g_settings_schema_source_lookup);
    SHIFTOVER_GSETTINGS_FN(g_settings_schema_has_key);
    SHIFTOVER_GSETTINGS_FN(g_settings_schema_unref);
    SHIFTOVER_GSETTINGS_FN(g_settings_new_full);
    SHIFTOVER_GSETTINGS_FN(g_settings_get_boolean);
    SHIFTOVER_GSETTINGS_FN(g_settings_get_double);
};
#undef SHIFTOVER_GSETTINGS_FN

const SettingsFunctions* settings_functions() {
    static const SettingsFunctions* loaded = []() -> const SettingsFunctions* {
        if (gio::functions() == nullptr) return nullptr;  // GIO is not here
        // The desktop's store watches for changes over the session bus: without one there is
        // no desktop session to follow, and GLib must not be led to start a bus of its own.
        if (!gio::session_bus_exists()) return nullptr;
        void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return nullptr;
        static SettingsFunctions f;
        const bool all = gio::look_up(library, f.g_settings_schema_source_get_default,
                                      "g_settings_schema_source_get_default") &&
                         gio::look_up(library, f.g_settings_schema_source_lookup, "g_settings_schema_source_lookup") &&
                         gio::look_up(library, f.g_settings_schema_has_key, "g_settings_schema_has_key") &&
                         gio::look_up(library, f.g_settings_schema_unref, "g_settings_schema_unref") &&
                         gio::look_up(library, f.g_settings_new_full, "g_settings_new_full") &&
                         gio::look_up(library, f.g_settings_get_boolean, "g_settings_get_boolean") &&
                         gio::look_up(library, f.g_settings_get_double, "g_settings_get_double");
        return all ? &f : nullptr;
    }();
    return loaded;
}

// One schema's settings, kept for the life of the program; null when the schema or the key
// is not installed (asking GSettings for a missing schema or key ends the program).
struct Key {
    GSettings* settings = nullptr;
    const char* key = nullptr;
};

Key open_key(const SettingsFunctions& f, const char* schema_id, const char* key) {
    GSettingsSchemaSource* source = f.g_settings_schema_source_get_default();
    if (source == nullptr) return {};
    GSettingsSchema* schema = f.g_settings_schema_source_lookup(source, schema_id, TRUE);
    if (schema == nullptr) return {};
    Key found;
    if (f.g_settings_schema_has_key(schema, key)) found = {f.g_settings_new_full(schema, nullptr, nullptr), key};
    f.g_settings_schema_unref(schema);
    return found;
}

struct Keys {
    Key high_contrast, text_scale, animations;
};

}  // namespace

SightSettings read_sight_settings() {
    SightSettings settings;
    const SettingsFunctions* f = settings_functions();
    if (f == nullptr) return settings;
    static const Keys keys = [f] {
        return Keys{open_key(*f, "org.gnome.desktop.a11y.interface", "high-contrast"),
                    open_key(*f, "org.gnome.desktop.interface", "text-scaling-factor"),
                    open_key(*f, "org.gnome.desktop.interface", "enable-animations")};
    }();
    if (keys.high_contrast.settings != nullptr)
        settings.high_contrast = f->g_settings_get_boolean(keys.high_contrast.settings, keys.high_contrast.key) != 0;
    if (keys.text_scale.settings != nullptr) {
        const double factor = f->g_settings_get_double(keys.text_scale.settings, keys.text_scale.key);
        // Text smaller than the program's own would cut its labels; larger is capped where
        // the pages still fit a screen.
        settings.text_scale = static_cast<float>(std::clamp(factor, 1.0, 3.0));
    }
    if (keys.animations.settings != nullptr)
        settings.reduce_motion = f->g_settings_get_boolean(keys.animations.settings, keys.animations.key) == 0;
    // The desktop's high contrast theme is dark text on white with strong frames: the
    // defaults of `SystemColours`.
    return settings;
}

}  // namespace shiftover::platform
