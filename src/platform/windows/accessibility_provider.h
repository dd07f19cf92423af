#pragma once
// The UI Automation objects behind a bridge, for the tests that read them directly.
#include <windows.h>
#include <uiautomationcore.h>

#include "platform/accessibility.h"

namespace shiftover::platform::access {

// The provider of the bridge's window (a fragment root), with a reference the caller releases;
// nullptr for a bridge that serves nobody (no UI Automation on the system).
IRawElementProviderSimple* root_provider(Bridge& bridge);

// The text a password field's value is told as: one '*' for each character, as the window
// draws it.
std::string masked_text(const std::string& text);

}  // namespace shiftover::platform::access
