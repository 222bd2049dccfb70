#pragma once
// Modal message boxes with an OK button only, through a replaceable presenter.

#include <functional>
#include <string>

namespace qj {

class WindowHandle;

// Shows one box; `owner` is null for an ownerless box. Texts are in the process's narrow encoding.
using MessageBoxPresenter =
    std::function<void(WindowHandle* owner, const std::string& text, const std::string& caption)>;

// Shows a box and returns when the operator has closed it (the presenter decides how).
void ShowMessageBox(WindowHandle* owner, const std::string& text, const std::string& caption);

// Installs `presenter` for every later box and returns the one it replaces; an empty one
// restores the default, which writes "caption: text" to stderr.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace qj
