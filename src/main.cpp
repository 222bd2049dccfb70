#include <cstdio>
#include <unistd.h>

#include "ui/qjlanhub_app.h"

int main(int argc, char** argv) {
    const int code = qj::CQJLanHubApp().InitInstance(argc, argv);
    // The responders and the executer's worker may still run: end without tearing them down.
    std::fflush(nullptr);
    _exit(code);
}
