#pragma once
// The drive tests' name for the sandbox every area shares.
#include "support/sandbox.h"

namespace drive_test {

using Sandbox = shiftover::testing::Sandbox;

}  // namespace drive_test
