#pragma once
// Message boxes shown with Qt, from any thread.

namespace qj {

// Installs the Qt presenter: an OK-only box with the caption, owned by the window behind the
// owner handle (or ownerless). Called from another thread, it blocks that thread until the
// box, run on the UI thread, is closed. With QJLANHUB_BOX_LOG set, boxes go to that file.
void InstallQtMessageBoxPresenter();

}  // namespace qj
