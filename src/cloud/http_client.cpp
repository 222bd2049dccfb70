#include "cloud/http_client.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <filesystem>

#include <curl/curl.h>

#include "settings/install_settings.h"
#include "util/text_encoding.h"

namespace qj {
namespace {

// The library's global set-up must run before any other thread exists.
CHttpClient g_httpClient;

constexpr long kConnectTimeoutSeconds = 5;
// A transfer slower than this many bytes per second for the stall window fails.
constexpr long kLowSpeedBytesPerSecond = 1;
// Large receive pieces keep the per-piece overhead of big downloads low.
constexpr long kDownloadBufferBytes = 100 * 1024;

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlHandle = std::unique_ptr<CURL, CurlHandleDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

size_t WriteToMemory(char* data, size_t size, size_t count, void* userData) {
    auto* body = static_cast<std::string*>(userData);
    if (body == nullptr || data == nullptr) {
        return CURL_WRITEFUNC_ERROR;
    }
    body->append(data, size * count);
    return size * count;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* userData) {
    auto* file = static_cast<FILE*>(userData);
    if (file == nullptr || data == nullptr) {
        return CURL_WRITEFUNC_ERROR;
    }
    // A short write makes the library abort the transfer.
    return std::fwrite(data, size, count, file);
}

// Appends `line` to `list`; false when the library could not.
bool Append(HeaderList& list, const char* line) {
    curl_slist* extended = curl_slist_append(list.get(), line);
    if (extended == nullptr) {
        return false;
    }
    list.release();
    list.reset(extended);
    return true;
}

// The download file, open for one request.
class DownloadFile {
public:
    explicit DownloadFile(std::filesystem::path path) : path_(std::move(path)) {
        // Close-on-exec: another thread may start a process while the download runs.
        file_ = std::fopen(path_.c_str(), "wbe");
    }
    ~DownloadFile() { Close(); }
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    FILE* get() const { return file_; }

    // Closes the file; false when buffered bytes could not be written.
    bool Close() {
        if (file_ == nullptr) {
            return true;
        }
        const bool ok = std::fclose(file_) == 0;
        file_ = nullptr;
        return ok;
    }

    void Remove() {
        Close();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

private:
    std::filesystem::path path_;
    FILE* file_ = nullptr;
};

}  // namespace

CHttpClient::CHttpClient() {
    curl_global_init(CURL_GLOBAL_ALL);
}

CHttpClient::~CHttpClient() {
    curl_global_cleanup();
}

bool CHttpClient::Request(char** outBody, std::int32_t* outLength, const char* url, const char* postData,
                          std::int32_t postLength, std::int32_t isPost, const char* const* extraHeaders,
                          std::uint32_t headerCount, std::uint32_t* outStatus, const wchar_t* downloadPath) {
    if (url == nullptr || *url == '\0') {
        return false;
    }
    std::uint32_t localStatus = 0;
    std::uint32_t* status = outStatus != nullptr ? outStatus : &localStatus;
    if (outBody != nullptr) {
        *outBody = nullptr;
    }
    if (outLength != nullptr) {
        *outLength = 0;
    }
    *status = 0;

    CurlHandle handle(curl_easy_init());
    if (!handle) {
        return false;
    }
    CURL* curl = handle.get();
    const bool post = isPost == 1;
    const bool downloadMode = downloadPath != nullptr && *downloadPath != L'\0';

    // The announced length and the bytes sent are the same number, so the server never waits
    // for bytes that do not come.
    std::size_t bodyLength = 0;
    if (post && postData != nullptr && postLength > 0) {
        bodyLength = static_cast<std::size_t>(postLength);
    }

    HeaderList headers;
    CURLcode result = CURLE_OK;
    bool built = true;
    for (std::uint32_t i = 0; extraHeaders != nullptr && i < headerCount && built; ++i) {
        if (extraHeaders[i] != nullptr && *extraHeaders[i] != '\0') {
            built = Append(headers, extraHeaders[i]);
        }
    }
    if (built && post) {
        const std::string contentLength = "Content-Length: " + std::to_string(bodyLength);
        // An empty Expect keeps the library from waiting for an interim 100 response.
        built = Append(headers, contentLength.c_str()) && Append(headers, "Expect:");
    }
    built = built && Append(headers, "Connection: keep-alive");
    if (!built) {
        result = CURLE_OUT_OF_MEMORY;
    }

    std::unique_ptr<DownloadFile> file;
    std::string collected;
    const std::string caBundle = CaBundle();
    bool fileOpened = true;

    // Each option is set only while the previous ones succeeded.
    auto set = [&](CURLoption option, auto value) {
        if (result == CURLE_OK) {
            result = curl_easy_setopt(curl, option, value);
        }
    };
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_URL, url);
    if (result == CURLE_OK && downloadMode) {
        file = std::make_unique<DownloadFile>(std::filesystem::path(WideToUtf8(downloadPath)));
        if (file->get() == nullptr) {
            fileOpened = false;
        } else {
            set(CURLOPT_WRITEDATA, file->get());
            set(CURLOPT_WRITEFUNCTION, &WriteToFile);
            set(CURLOPT_BUFFERSIZE, kDownloadBufferBytes);
        }
    } else {
        set(CURLOPT_WRITEDATA, &collected);
        set(CURLOPT_WRITEFUNCTION, &WriteToMemory);
    }
    if (fileOpened) {
        set(CURLOPT_SSL_VERIFYPEER, 1L);
        set(CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caBundle.empty()) {
            // The configured bundle replaces the system's roots rather than adding to them.
            set(CURLOPT_CAINFO, caBundle.c_str());
            set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        }
        set(CURLOPT_FOLLOWLOCATION, 1L);
        set(CURLOPT_AUTOREFERER, 1L);
        set(CURLOPT_MAXREDIRS, MAX_REDIRECTS);
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        set(CURLOPT_NOSIGNAL, 1L);
        set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        // Without this a server that stops sending would hold the calling thread for ever.
        set(CURLOPT_LOW_SPEED_LIMIT, kLowSpeedBytesPerSecond);
        set(CURLOPT_LOW_SPEED_TIME, StallSeconds());
        if (post) {
            set(CURLOPT_POST, 1L);
            // Always give the body, even an empty one: a POST without it would read stdin.
            set(CURLOPT_POSTFIELDSIZE, static_cast<long>(bodyLength));
            set(CURLOPT_POSTFIELDS, bodyLength > 0 ? postData : "");
        }
        if (result == CURLE_OK) {
            result = curl_easy_perform(curl);
            if (result == CURLE_OK) {
                long code = 0;
                curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
                *status = static_cast<std::uint32_t>(code);
            }
        }
    }

    bool succeeded = fileOpened && result == CURLE_OK && *status >= 100 && *status <= 399;
    if (file && file->get() != nullptr) {
        // Bytes still buffered that cannot be written make the download a failure.
        succeeded = file->Close() && succeeded;
        if (!succeeded) {
            file->Remove();
        }
    }
    handle.reset();
    headers.reset();

    if (downloadMode) {
        return succeeded;
    }
    // A length that the caller's 32-bit count cannot hold is not handed over truncated.
    if (!succeeded || outBody == nullptr || collected.empty() || collected.size() > INT32_MAX) {
        return false;
    }
    char* buffer = new char[collected.size() + 1];
    std::memcpy(buffer, collected.data(), collected.size());
    buffer[collected.size()] = '\0';
    *outBody = buffer;
    if (outLength != nullptr) {
        *outLength = static_cast<std::int32_t>(collected.size());
    }
    return true;
}

void CHttpClient::FreeBuffer(char* buffer) {
    delete[] buffer;
}

}  // namespace qj
