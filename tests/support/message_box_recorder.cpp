/*
 * Puts a recording lambda in as the message-box presenter for the object's lifetime and restores
 * the presenter it replaced on destruction. A mutex guards the list because boxes may arrive from
 * any thread.
 */
#include "support/message_box_recorder.h"

namespace qj::test {

MessageBoxRecorder::MessageBoxRecorder() {
    previous_ = SetMessageBoxPresenter([this](WindowHandle* owner, const std::string& text, const std::string& caption) {
        std::lock_guard lock(mutex_);
        boxes_.push_back({owner, text, caption});
    });
}

MessageBoxRecorder::~MessageBoxRecorder() {
    SetMessageBoxPresenter(previous_);
}

std::vector<RecordedBox> MessageBoxRecorder::boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

std::vector<std::string> MessageBoxRecorder::texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const RecordedBox& box : boxes_) {
        texts.push_back(box.text);
    }
    return texts;
}

}  // namespace qj::test
