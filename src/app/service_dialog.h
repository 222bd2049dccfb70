#pragma once
// What the service start and stop need of the main dialog.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qj {

class WindowHandle;

// The main dialog as the service logic sees it; every call comes on the UI thread. Texts are
// in the process's narrow encoding.
class IServiceDialog {
public:
    virtual ~IServiceDialog() = default;

    // The address control's four fields, first to last; a blank field reads 0.
    virtual std::array<std::uint8_t, 4> AddressFields() const = 0;

    // The port field as a signed integer; text that is no number reads 0 (see ReadSignedInt).
    virtual int PortValue() const = 0;

    // The text of the café key field (IDC_BAR_KEY); longer text is cut by the caller.
    virtual std::string BarKeyText() const = 0;

    // The text of the client folder field (IDC_CLIENT_DIR); longer text is cut by the caller.
    virtual std::string ClientDirText() const = 0;

    // The window that owns the dialog's message boxes.
    virtual WindowHandle* MessageBoxOwner() = 0;

    // Sets the text of the status line (IDC_STATUS_LINE).
    virtual void SetStatusText(const std::string& text) = 0;

    // Enables or disables the control `id`.
    virtual void EnableControl(int id, bool enable) = 0;
};

// The most bytes of the café key and of the client folder that the service reads.
inline constexpr std::size_t BAR_KEY_MAX_BYTES = 127;
inline constexpr std::size_t CLIENT_DIR_MAX_BYTES = 1023;

// `text` read as a signed decimal integer the way the dialog's number fields read it: optional
// blanks around an optional '-' and digits; 0 when the text is empty, holds anything else or
// does not fit in an int.
int ReadSignedInt(std::string_view text);

}  // namespace qj
