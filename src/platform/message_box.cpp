/*
 * Keeps one process-wide presenter behind a mutex. ShowMessageBox copies it under the lock and
 * writes to stderr when none is installed.
 */
#include "platform/message_box.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace qj {
namespace {

std::mutex& PresenterMutex() {
    static std::mutex mutex;
    return mutex;
}

MessageBoxPresenter& Presenter() {
    static MessageBoxPresenter presenter;
    return presenter;
}

void WriteToStderr(const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

}  // namespace

void ShowMessageBox(WindowHandle* owner, const std::string& text, const std::string& caption) {
    MessageBoxPresenter presenter;
    {
        std::lock_guard lock(PresenterMutex());
        // Working on a copy lets SetMessageBoxPresenter replace the shared presenter while a box
        // is still open.
        presenter = Presenter();
    }
    // The presenter runs outside the lock: it may block its thread until the box closes.
    if (presenter) {
        presenter(owner, text, caption);
    } else {
        WriteToStderr(text, caption);
    }
}

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    std::lock_guard lock(PresenterMutex());
    // std::exchange returns the previous presenter in the same locked step.
    return std::exchange(Presenter(), std::move(presenter));
}

}  // namespace qj
