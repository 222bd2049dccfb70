// qjlanhub-responder: runs the UDP and HTTP responders in the foreground until SIGINT or SIGTERM.

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "app/state/runtime_state.h"
#include "service/http_auth_server.h"
#include "service/udp_responder.h"
#include "settings/install_settings.h"

namespace {

// A port of -1 means none was given. keyGiven is kept apart from key, so an empty --key value
// still counts as given.
struct Options {
    std::string ip;
    long port = -1;
    std::string key;
    bool keyGiven = false;
    std::string settingsFile;
};

void PrintUsage(std::FILE* out) {
    std::fputs(
        "usage: qjlanhub-responder --ip ADDRESS --port PORT --key CAFE_KEY [--install-settings FILE]\n"
        "\n"
        "Answers challenges over UDP and POST /auth on ADDRESS:PORT (ADDRESS 0.0.0.0 for every\n"
        "interface) with the transform under the installation's pass-phrase prefix and CAFE_KEY,\n"
        "until interrupted. The prefix comes from FILE, by default install.json beside this program.\n",
        out);
}

// Fills `options` from the command line; false (after a message) when it is not usable.
bool ParseOptions(int argc, char** argv, Options& options) {
    // Every option except --help takes the next argument as its value, so i moves past pairs.
    // --help exits with status 0 at once, wherever it appears after valid pairs.
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--help" || name == "-h") {
            PrintUsage(stdout);
            std::exit(0);
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "qjlanhub-responder: %s needs a value\n", argv[i]);
            return false;
        }
        const char* value = argv[++i];
        if (name == "--ip") {
            options.ip = value;
        } else if (name == "--port") {
            // errno catches overflow, end == value catches no digits, and *end catches trailing
            // text. So "80x", "0" and "70000" are all rejected.
            char* end = nullptr;
            errno = 0;
            const long port = std::strtol(value, &end, 10);
            if (errno != 0 || end == value || *end != '\0' || port < 1 || port > 65535) {
                std::fprintf(stderr, "qjlanhub-responder: --port must be a number from 1 to 65535\n");
                return false;
            }
            options.port = port;
        } else if (name == "--key") {
            options.key = value;
            options.keyGiven = true;
        } else if (name == "--install-settings") {
            options.settingsFile = value;
        } else {
            // i already points at the value here, so the option's own name is at i - 1.
            std::fprintf(stderr, "qjlanhub-responder: unknown option %s\n", argv[i - 1]);
            return false;
        }
    }
    if (options.ip.empty() || options.port < 0 || !options.keyGiven) {
        std::fputs("qjlanhub-responder: --ip, --port and --key are required\n", stderr);
        return false;
    }
    return true;
}

}  // namespace

// Exit status is 2 for bad options, 1 when a responder does not start, and 0 after a stop signal.
int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage(stderr);
        return 2;
    }

    // The signals are taken by sigwait below; blocked before any thread starts, so that every
    // thread inherits the mask and none is interrupted by them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Without --install-settings the default settings file stays in effect.
    if (!options.settingsFile.empty()) {
        qj::SetInstallSettingsFile(options.settingsFile);
    }
    // The service lower-cases the café key it is given; so does this tool.
    std::string key = options.key;
    // Only ASCII letters are lowered; other bytes pass through unchanged.
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // Key, address and port are stored before either responder is started.
    qj::RuntimeState::Instance().Update([&](qj::RuntimeStateData& data) {
        data.barKey = key;
        data.lanIp = options.ip;
        data.port = static_cast<std::int32_t>(options.port);
    });

    // The port was checked to be within 1 to 65535, so it fits in 16 bits.
    const auto port = static_cast<std::uint16_t>(options.port);
    if (!qj::CUdpResponder::GetInstance().Start(options.ip, port)) {
        std::fprintf(stderr, "qjlanhub-responder: the UDP responder did not start on %s:%ld\n", options.ip.c_str(),
                     options.port);
        return 1;
    }
    // If HTTP fails to start, the UDP responder that did start is stopped before exiting.
    if (!qj::CAuthHttpServer::GetInstance().Start(options.ip, port)) {
        std::fprintf(stderr, "qjlanhub-responder: the HTTP responder did not start on %s:%ld\n", options.ip.c_str(),
                     options.port);
        qj::CUdpResponder::GetInstance().Stop();
        return 1;
    }
    std::printf("listening on %s:%ld (UDP challenges and HTTP POST /auth); Ctrl+C stops\n", options.ip.c_str(),
                options.port);
    std::fflush(stdout);

    int received = 0;
    // sigwait returns nonzero on error, so the loop waits again until one of the two signals
    // arrives.
    while (sigwait(&stopSignals, &received) != 0) {
    }
    // The responders are stopped in the reverse of the order they were started.
    qj::CAuthHttpServer::GetInstance().Stop();
    qj::CUdpResponder::GetInstance().Stop();
    // Only SIGINT and SIGTERM are in the set, so any other value here is SIGTERM.
    std::printf("stopped (%s)\n", received == SIGINT ? "SIGINT" : "SIGTERM");
    return 0;
}
