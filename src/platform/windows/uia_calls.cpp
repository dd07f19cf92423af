#include "platform/windows/uia_calls.h"

namespace shiftover::platform {
namespace {

template <class Call>
void take(HMODULE library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}

// Wine gives itself away by an export of its own in ntdll.
bool running_under_wine() {
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// From System32 only: a DLL of the same name in the program's or the current folder is never
// loaded in its place.
UiaCalls load() {
    UiaCalls calls;
    HMODULE library = ::LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return calls;
    take(library, "UiaReturnRawElementProvider", calls.return_provider);
    take(library, "UiaHostProviderFromHwnd", calls.host_provider);
    take(library, "UiaRaiseAutomationEvent", calls.raise_event);
    take(library, "UiaRaiseAutomationPropertyChangedEvent", calls.raise_property_changed);
    take(library, "UiaRaiseStructureChangedEvent", calls.raise_structure_changed);
    take(library, "UiaDisconnectProvider", calls.disconnect_provider);
    take(library, "UiaNodeFromHandle", calls.node_from_handle);
    take(library, "UiaNodeFromProvider", calls.node_from_provider);
    take(library, "UiaNodeRelease", calls.node_release);
    take(library, "UiaGetPropertyValue", calls.get_property_value);
    take(library, "UiaNavigate", calls.navigate);
    take(library, "UiaHUiaNodeFromVariant", calls.node_from_variant);
    take(library, "UiaGetRuntimeId", calls.get_runtime_id);
    take(library, "UiaGetPatternProvider", calls.get_pattern_provider);
    take(library, "UiaPatternRelease", calls.pattern_release);
    take(library, "InvokePattern_Invoke", calls.invoke);
    take(library, "ValuePattern_SetValue", calls.set_value);
    take(library, "TogglePattern_Toggle", calls.toggle);
    // Wine exports the structure-changed event without implementing it, and a call to it ends
    // the process: there, clients learn of new and removed controls by reading again.
    if (running_under_wine()) calls.raise_structure_changed = nullptr;
    return calls;
}

}  // namespace

UiaCalls& uia_calls() {
    static UiaCalls calls = load();
    return calls;
}

}  // namespace shiftover::platform
