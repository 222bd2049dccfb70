/*
 * Every conversion goes through wide text. Decode turns bytes of a code page into WCHAR_T units
 * with iconv, Encode turns them back, and the public functions chain the two, so AnsiToUtf8 and
 * Utf8ToAnsi each convert twice. Each call opens and closes its own iconv descriptor through
 * Converter, so calls share no state. Bad input never stops a conversion: the offending unit is
 * replaced and the walk resumes after it.
 */
#include "util/text_encoding.h"

#include <cerrno>
#include <iconv.h>

#include "platform/process_locale.h"

namespace qj {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;
constexpr char kWideCodeSet[] = "WCHAR_T";

std::string ResolveCodePage(const std::string& codePage) {
    // An empty name falls back to whatever ProcessCodePage returns at the time of the call.
    return codePage.empty() ? ProcessCodePage() : codePage;
}

// An iconv descriptor owned for one conversion.
class Converter {
public:
    Converter(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
    ~Converter() {
        if (valid()) {
            iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts as much of [in, in+inLeft) as possible into `out`; returns errno of the stop
    // (0 when everything was converted).
    int Run(const char*& in, std::size_t& inLeft, std::string& out) {
        // Output goes through a fixed buffer. E2BIG only means the buffer filled, so its contents
        // are appended and iconv is called again on the input it left.
        char buffer[4096];
        while (inLeft > 0) {
            char* outPtr = buffer;
            std::size_t outLeft = sizeof buffer;
            char* inPtr = const_cast<char*>(in);
            const std::size_t result = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
            out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
            in = inPtr;
            if (result == static_cast<std::size_t>(-1) && errno != E2BIG) {
                return errno;
            }
        }
        return 0;
    }

private:
    iconv_t cd_;
};

template <typename Char>
std::basic_string_view<Char> UpToZero(std::basic_string_view<Char> text) {
    const std::size_t zero = text.find(Char{0});
    return zero == std::basic_string_view<Char>::npos ? text : text.substr(0, zero);
}

std::wstring Decode(std::string_view bytes, const std::string& codePage) {
    bytes = UpToZero(bytes);
    if (bytes.empty()) {
        return {};
    }
    Converter converter(kWideCodeSet, codePage);
    // An iconv name the system does not know gives empty text rather than an error.
    if (!converter.valid()) {
        return {};
    }
    std::string raw;
    const char* in = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        if (converter.Run(in, left, raw) != 0) {
            // An invalid or cut-off sequence: one replacement character per bad byte.
            const wchar_t replacement = kReplacement;
            raw.append(reinterpret_cast<const char*>(&replacement), sizeof replacement);
            // Skipping exactly one byte means a cut-off sequence at the end, such as the first two
            // bytes of a three-byte UTF-8 character, yields one U+FFFD per byte.
            ++in;
            --left;
        }
    }
    // raw holds whole wchar_t units in machine layout, because iconv writes whole characters and
    // each replacement adds one unit.
    return std::wstring(reinterpret_cast<const wchar_t*>(raw.data()), raw.size() / sizeof(wchar_t));
}

std::string Encode(std::wstring_view wide, const std::string& codePage) {
    wide = UpToZero(wide);
    if (wide.empty()) {
        return {};
    }
    Converter converter(codePage, kWideCodeSet);
    if (!converter.valid()) {
        return {};
    }
    std::string out;
    // The wide text is handed to iconv as raw bytes. On a failure the loop skips one whole
    // wchar_t, so the position stays on a character boundary.
    const char* in = reinterpret_cast<const char*>(wide.data());
    std::size_t left = wide.size() * sizeof(wchar_t);
    while (left > 0) {
        if (converter.Run(in, left, out) != 0) {
            // A character the code page cannot hold: its default character.
            out += '?';
            in += sizeof(wchar_t);
            left -= sizeof(wchar_t);
        }
    }
    return out;
}

}  // namespace

std::wstring AnsiToWide(std::string_view ansi, const std::string& codePage) {
    return Decode(ansi, ResolveCodePage(codePage));
}

std::string AnsiToUtf8(std::string_view ansi, const std::string& codePage) {
    return Encode(Decode(ansi, ResolveCodePage(codePage)), "UTF-8");
}

std::string Utf8ToAnsi(std::string_view utf8, const std::string& codePage) {
    return Encode(Decode(utf8, "UTF-8"), ResolveCodePage(codePage));
}

std::string WideToUtf8(std::wstring_view wide) {
    return Encode(wide, "UTF-8");
}

std::wstring Utf8ToWide(std::string_view utf8) {
    return Decode(utf8, "UTF-8");
}

std::string WideToAnsi(std::wstring_view wide, const std::string& codePage) {
    return Encode(wide, ResolveCodePage(codePage));
}

}  // namespace qj
