#pragma once
// The stand-in for a window handle that background work posts messages to.

#include <cstdint>

namespace qj {

// Window message numbers, as the jobs and the dialog agree on them.
inline constexpr unsigned WM_USER = 0x0400;

// A target that accepts posted messages from any thread and delivers them on the UI thread.
class WindowHandle {
public:
    virtual ~WindowHandle() = default;

    // Queues `msg` for the UI thread; never blocks and never runs the handler inline.
    virtual void Post(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) = 0;
};

}  // namespace qj
