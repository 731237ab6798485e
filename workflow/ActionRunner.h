#pragma once

#include <functional>

namespace kelmora {

// Runs an action that the toolkit started (a click, a key, a focus change);
// the window passes its error guard, so that no exception reaches Qt.
using ActionRunner = std::function<void(const std::function<void()> &)>;

inline void runDirectly(const std::function<void()> &action)
{
    action();
}

} // namespace kelmora
