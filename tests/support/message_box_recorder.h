#pragma once
// Records message boxes instead of showing them.

#include <mutex>
#include <string>
#include <vector>

#include "platform/message_box.h"

namespace qj::test {

// One box as it would have been shown.
struct RecordedBox {
    WindowHandle* owner = nullptr;
    std::string text;
    std::string caption;
};

// Installs itself as the presenter while it lives; the previous presenter comes back after.
class MessageBoxRecorder {
public:
    MessageBoxRecorder();
    ~MessageBoxRecorder();
    MessageBoxRecorder(const MessageBoxRecorder&) = delete;
    MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

    // Every box shown so far, in order (boxes may come from any thread).
    std::vector<RecordedBox> boxes() const;

    // The texts of every box shown so far, in order.
    std::vector<std::string> texts() const;

private:
    mutable std::mutex mutex_;
    std::vector<RecordedBox> boxes_;
    MessageBoxPresenter previous_;
};

}  // namespace qj::test
