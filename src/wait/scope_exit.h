// State set for the length of a wait and undone however the wait ends: by its condition, a
// failure or a signal.
#pragma once

#include <utility>

namespace dmm {

template <typename Undo>
class OnScopeExit {
public:
    explicit OnScopeExit(Undo undo) : undo_(std::move(undo)) {}
    ~OnScopeExit() { undo_(); }
    OnScopeExit(const OnScopeExit&) = delete;
    OnScopeExit& operator=(const OnScopeExit&) = delete;
    OnScopeExit(OnScopeExit&&) = delete;
    OnScopeExit& operator=(OnScopeExit&&) = delete;

private:
    Undo undo_;
};

}  // namespace dmm
