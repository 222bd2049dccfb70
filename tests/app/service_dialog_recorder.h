#pragma once
// A main dialog for the service logic that records what the logic does to it.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/service_dialog.h"
#include "platform/window_handle.h"

namespace qj::test {

// Holds the operator's inputs as the fields would and records every status text and every
// enable or disable, in order.
class ServiceDialogRecorder : public IServiceDialog {
public:
    // What the operator typed.
    std::array<std::uint8_t, 4> address{127, 0, 0, 1};
    std::string portText;
    std::string barKey;
    std::string clientDir;

    // What the logic did, in order.
    std::vector<std::string> statusTexts;
    std::vector<std::pair<int, bool>> enables;

    std::array<std::uint8_t, 4> AddressFields() const override { return address; }
    int PortValue() const override { return ReadSignedInt(portText); }
    std::string BarKeyText() const override { return barKey; }
    std::string ClientDirText() const override { return clientDir; }
    WindowHandle* MessageBoxOwner() override { return &window_; }
    void SetStatusText(const std::string& text) override { statusTexts.push_back(text); }
    void EnableControl(int id, bool enable) override { enables.emplace_back(id, enable); }

    // Forgets what the logic did so far.
    void ClearRecord() {
        statusTexts.clear();
        enables.clear();
    }

private:
    // The dialog's window as the owner of its boxes; nothing is posted to it here.
    class Window : public WindowHandle {
    public:
        void Post(unsigned, std::uintptr_t, std::intptr_t) override {}
    };
    Window window_;
};

}  // namespace qj::test
