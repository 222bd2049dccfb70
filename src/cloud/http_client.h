#pragma once
// The program's one HTTP client: a single GET or POST per call, into memory or into a file.

#include <cstdint>

namespace qj {

// Redirects followed by one request before it fails.
inline constexpr long MAX_REDIRECTS = 10;

// Holds the HTTP library's process-wide set-up: one static instance initialises it before
// `main` and cleans it up after a normal end. Every operation is static and keeps no state
// between calls, so requests may run on several threads at once.
class CHttpClient {
public:
    CHttpClient();
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    // Performs one request to `url` (GET, or POST of `postLength` bytes of `postData` when
    // `isPost` is 1) with `extraHeaders`. Memory mode (`downloadPath` null or empty): a
    // non-empty body is handed over in `*outBody` (`*outLength` bytes plus a terminating zero,
    // released with FreeBuffer). Download mode: the body is written to `downloadPath`, and no
    // file is left there when the request fails. `*outStatus` receives the final HTTP status,
    // 0 when no response arrived. Returns true when the final status is 100-399 and, in memory
    // mode, a body was handed over. An empty `url` returns false with the outputs untouched.
    static bool Request(char** outBody, std::int32_t* outLength, const char* url, const char* postData,
                        std::int32_t postLength, std::int32_t isPost, const char* const* extraHeaders,
                        std::uint32_t headerCount, std::uint32_t* outStatus, const wchar_t* downloadPath);

    // Releases a body buffer handed over by Request; null is ignored.
    static void FreeBuffer(char* buffer);
};

}  // namespace qj
