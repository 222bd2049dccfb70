#pragma once
// What the responder load drivers share: an installation in a temporary folder, free ports and
// rounds of alternating measurements.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/state/runtime_state.h"
#include "settings/install_settings.h"

namespace qj::bench {

using Clock = std::chrono::steady_clock;

// Each measurement runs this long or until its count bound, whichever comes first.
constexpr std::chrono::milliseconds kMeasureTime{1000};
constexpr int kRounds = 5;

// A throw-away install.json with a prefix, and a café key in the runtime state.
class Installation {
public:
    Installation() {
        std::string pattern = (std::filesystem::temp_directory_path() / "qjlanhub-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        dir_ = pattern;
        std::ofstream(dir_ / "install.json") << "{ \"pass_prefix\" : \"qjlanh000\" }\n";
        SetInstallSettingsFile(dir_ / "install.json");
        RuntimeState::Instance().Update([](RuntimeStateData& data) { data.barKey = "cafe01"; });
    }
    ~Installation() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    static std::string PassPhrase() { return "qjlanh000cafe01"; }

private:
    std::filesystem::path dir_;
};

inline sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A port of 127.0.0.1 that was free for UDP and TCP a moment ago.
inline std::uint16_t FreePort() {
    const int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    if (bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    close(tcp);
    return ntohs(address.sin_port);
}

// The result of one measurement.
struct Rate {
    double perSecond = 0;
    long checked = 0;
    long failed = 0;
};

// Runs `baseline` and `candidate` one right after the other kRounds times and prints the medians
// of their rates and of the ratio within each pair: other load on the machine changes between
// pairs more than within one.
inline bool Compare(const std::string& label, const std::string& candidateName, const std::string& baselineName,
                    const std::function<Rate()>& candidate, const std::function<Rate()>& baseline) {
    std::vector<double> ours;
    std::vector<double> bare;
    std::vector<double> ratios;
    long failed = 0;
    for (int round = 0; round < kRounds; ++round) {
        const Rate b = baseline();
        const Rate c = candidate();
        bare.push_back(b.perSecond);
        ours.push_back(c.perSecond);
        ratios.push_back(b.perSecond > 0 ? c.perSecond / b.perSecond : 0.0);
        failed += b.failed + c.failed;
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    std::printf("%-16s %-16s %9.0f/s   %-15s %9.0f/s   ratio %.2f (pairs %.2f-%.2f)%s\n", label.c_str(),
                candidateName.c_str(), median(ours), baselineName.c_str(), median(bare), median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
                failed != 0 ? "   FAILED REPLIES: " : "");
    if (failed != 0) {
        std::printf("%ld\n", failed);
    }
    std::fflush(stdout);
    return failed == 0;
}

}  // namespace qj::bench
