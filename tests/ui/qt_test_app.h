#pragma once
// One QApplication for the whole test binary, created on first use.

#include <QApplication>

namespace qj::test {

// The test binary's application object (offscreen platform, set by the test runner).
inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "ui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* created = new QApplication(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *app;
}

}  // namespace qj::test
