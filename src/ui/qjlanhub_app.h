#pragma once
// The application object: single instance, background executer, main dialog.

namespace qj {

// Runs the program from start-up to the end of its dialog.
class CQJLanHubApp {
public:
    // Takes the single-instance locks, starts the executer with one worker and runs the main
    // dialog; returns the process's exit code (0 on every path, refusals included).
    int InitInstance(int& argc, char** argv);
};

}  // namespace qj
