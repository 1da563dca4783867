// A scope guard: its action runs when the scope that holds it ends, however it ends (by its
// own course, a failure or a signal's ProgramEnd), so that state set for the length of a
// wait or a send is undone on every way out.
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
