/*
 * Runs a local HTTPS listener and a plain-HTTP listener on one libevent loop, with a P-256 CA and
 * server certificate made by OpenSSL at construction and the CA written as PEM into a fresh
 * temporary folder. Both listeners pass each request to Handle, which records it under the server
 * mutex, takes a copy of the matching route's script, calls the observer and then sends the whole
 * reply at once or hands it to StartStream. A Stream sends its body in pieces of at most 1 MiB,
 * each drained piece triggering the next, and at the end finishes the reply, shuts the socket down
 * or goes quiet, as its mode says. The test's thread may change routes while the loop thread reads
 * copies of them, and the destructor stops the loop through an event before it frees anything.
 */
#include "support/stand_in_server.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <unistd.h>

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/keyvalq_struct.h>
#include <event2/listener.h>
#include <event2/thread.h>
#include <json/value.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "util/styled_json.h"

namespace qj::test {
namespace {

// Pieces of a streamed file handed to the connection at a time.
constexpr std::size_t kStreamPieceBytes = 1024 * 1024;

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("stand-in server: " + what);
}

// These deleters let unique_ptr free OpenSSL keys and certificates on every path, including when
// Fail throws partway through setup.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// The value is an OpenSSL configuration string such as "critical,CA:TRUE"; issuer and subject are
// set in the context so that "hash" and "keyid:always" can be worked out from their keys.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    if (extension == nullptr || X509_add_ext(cert, extension, -1) != 1) {
        Fail("cannot add a certificate extension");
    }
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`, signed by `issuer` (self-signed when null).
Cert MakeCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey) {
    Cert cert(X509_new());
    // The version field counts from zero, so 2 means an X.509 v3 certificate, which extensions
    // need.
    X509_set_version(cert.get(), 2);
    BIGNUM* serial = BN_new();
    // A 64-bit random serial, so certificates from successive servers do not share serial numbers.
    BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    // Valid from 3600 s before now until 604800 s (seven days) after.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("QJLanHub tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                               0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (issuer == nullptr) {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        AddExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    }
    // Signed with the issuer's key, or with the certificate's own key when it is self-signed;
    // X509_sign returns 0 on failure.
    if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
        Fail("cannot sign a certificate");
    }
    return cert;
}

// BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into the string
// before BIO_free.
std::string ToPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

// Only the reason phrase comes from here; an unlisted status such as 418 is still sent with its
// own number, just with the phrase "Status".
const char* ReasonFor(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// The names become the method half of a route key; a command not listed gives "?", which matches a
// route only if one was scripted under "?".
const char* MethodName(evhttp_cmd_type command) {
    switch (command) {
        case EVHTTP_REQ_GET: return "GET";
        case EVHTTP_REQ_POST: return "POST";
        case EVHTTP_REQ_HEAD: return "HEAD";
        case EVHTTP_REQ_PUT: return "PUT";
        case EVHTTP_REQ_DELETE: return "DELETE";
        case EVHTTP_REQ_OPTIONS: return "OPTIONS";
        case EVHTTP_REQ_TRACE: return "TRACE";
        case EVHTTP_REQ_CONNECT: return "CONNECT";
        case EVHTTP_REQ_PATCH: return "PATCH";
    }
    return "?";
}

// Reads back the port the kernel actually bound, which is how a requested port of 0 becomes a real
// port for Origin().
std::uint16_t BoundPort(evhttp_bound_socket* socket) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(evhttp_bound_socket_get_fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail("cannot read the listening port");
    }
    return ntohs(address.sin_port);
}

}  // namespace

// Checking the lengths first makes strncasecmp compare the whole name, so "Host" does not match
// "Hostname"; the first match in arrival order wins.
std::string RecordedRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return value;
        }
    }
    return {};
}

// Counts repeats under the same rule, e.g. a request with two "Content-Length" lines gives 2.
int RecordedRequest::HeaderCount(std::string_view name) const {
    return static_cast<int>(std::count_if(headers.begin(), headers.end(), [name](const auto& header) {
        return header.first.size() == name.size() &&
               strncasecmp(header.first.data(), name.data(), name.size()) == 0;
    }));
}

// Clears any file so that an earlier File() no longer takes over the body; headers, mode and
// sendBytes are left as they were, so an earlier CutOffAfter still applies.
ScriptedRoute& ScriptedRoute::Reply(int status, std::string body) {
    std::lock_guard lock(mutex_);
    script_.status = status;
    script_.body = std::move(body);
    script_.file.clear();
    return *this;
}

ScriptedRoute& ScriptedRoute::Header(std::string name, std::string value) {
    std::lock_guard lock(mutex_);
    script_.headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// Headers accumulate, so calling Redirect twice sends two Location headers.
ScriptedRoute& ScriptedRoute::Redirect(std::string location, int status) {
    std::lock_guard lock(mutex_);
    script_.status = status;
    script_.body.clear();
    script_.file.clear();
    script_.headers.emplace_back("Location", std::move(location));
    return *this;
}

ScriptedRoute& ScriptedRoute::File(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    script_.status = 200;
    script_.body.clear();
    script_.file = std::move(file);
    return *this;
}

ScriptedRoute& ScriptedRoute::CutOffAfter(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    script_.mode = Mode::CutOff;
    // The close waits for a piece of body to drain, so at least one byte goes out.
    script_.sendBytes = std::max<std::size_t>(bytes, 1);
    return *this;
}

// With 0 bytes only the status line and headers go out: end becomes 0 and SendNext stops at once
// without ending the reply.
ScriptedRoute& ScriptedRoute::StallAfter(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    script_.mode = Mode::Stall;
    script_.sendBytes = bytes;
    return *this;
}

// The copy is taken under the route's lock, so the loop thread works from a snapshot while the
// test's thread may go on changing the route.
ScriptedRoute::Script ScriptedRoute::Current() const {
    std::lock_guard lock(mutex_);
    return script_;
}

// Held through unique_ptr so the SSL_CTX pointer handed to the connection callback stays put;
// members are destroyed only after the destructor body has freed both listeners.
struct StandInServer::Tls {
    SSL_CTX* context = nullptr;
    ~Tls() { SSL_CTX_free(context); }
};

// One reply whose body goes out piece by piece as the connection drains.
struct StandInServer::Stream {
    evhttp_request* request = nullptr;
    int fd = -1;                  // file to read from, or -1 for `body`
    std::string body;
    // The next byte to send, counted from the start of the body.
    std::uint64_t offset = 0;
    std::uint64_t end = 0;        // send bytes [0, end)
    ScriptedRoute::Mode mode = ScriptedRoute::Mode::Whole;
    // Set once the stream has stopped, so a drain callback that still arrives does nothing.
    bool done = false;
    // Reused across pieces to avoid a new allocation for each read.
    std::vector<char> piece;

    ~Stream() {
        if (fd >= 0) {
            close(fd);
        }
    }

    // libevent calls this once a piece has left the output buffer; it needs `this` alive for as
    // long as the connection exists, which streams_ provides.
    static void OnDrained(evhttp_connection* connection, void* self) {
        static_cast<Stream*>(self)->SendNext(connection);
    }

    void SendNext(evhttp_connection* connection) {
        if (done) {
            return;
        }
        // In Stall mode nothing happens here: the reply is never ended and the connection stays
        // open until the client drops it.
        if (offset >= end) {
            done = true;
            if (mode == ScriptedRoute::Mode::Whole) {
                evhttp_send_reply_end(request);
            } else if (mode == ScriptedRoute::Mode::CutOff) {
                // Everything scripted has left; end the connection without the rest.
                shutdown(bufferevent_getfd(evhttp_connection_get_bufferevent(connection)), SHUT_RDWR);
            }
            return;
        }
        evbuffer* buffer = evbuffer_new();
        // For example, a 2,500,000-byte file in Whole mode goes out as 1,048,576, then 1,048,576,
        // then 402,848 bytes.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kStreamPieceBytes, end - offset));
        if (fd >= 0) {
            piece.resize(count);
            // pread reads at `offset` without using the file position, which StartStream left at
            // the end. A short read advances `offset` only by what arrived, and the next call
            // reads the rest; zero or an error, such as the file having shrunk, shuts the
            // connection.
            const ssize_t got = pread(fd, piece.data(), count, static_cast<off_t>(offset));
            if (got <= 0) {
                evbuffer_free(buffer);
                done = true;
                shutdown(bufferevent_getfd(evhttp_connection_get_bufferevent(connection)), SHUT_RDWR);
                return;
            }
            evbuffer_add(buffer, piece.data(), static_cast<std::size_t>(got));
            offset += static_cast<std::uint64_t>(got);
        } else {
            evbuffer_add(buffer, body.data() + offset, count);
            offset += count;
        }
        // The local evbuffer is freed once its bytes have been handed to the request.
        evhttp_send_reply_chunk_with_cb(request, buffer, &Stream::OnDrained, this);
        evbuffer_free(buffer);
    }
};

StandInServer::StandInServer(StandInOptions options) : tls_(std::make_unique<Tls>()) {
    // Key, CA and server certificate, made fresh for every server.
    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) {
        Fail("cannot make keys");
    }
    Cert ca = MakeCertificate(caKey.get(), "QJLanHub throw-away test CA", nullptr, nullptr);
    Cert server = MakeCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get());

    // mkdtemp fills in the XXXXXX inside the string's own buffer, so afterwards `pattern` names
    // the created folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "qj-stand-in-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        Fail("cannot make a temporary folder");
    }
    folder_ = pattern;
    caFile_ = folder_ / "ca.pem";
    {
        std::ofstream out(caFile_, std::ios::binary);
        out << ToPem(ca.get());
        if (!out) {
            Fail("cannot write the CA file");
        }
    }

    tls_->context = SSL_CTX_new(TLS_server_method());
    if (tls_->context == nullptr || SSL_CTX_use_certificate(tls_->context, server.get()) != 1 ||
        SSL_CTX_use_PrivateKey(tls_->context, serverKey.get()) != 1) {
        Fail("cannot set up TLS");
    }

    // Routes are changed from the test's thread while the loop runs, and the loop is stopped
    // from there too.
    evthread_use_pthreads();
    base_ = event_base_new();
    https_ = evhttp_new(base_);
    plain_ = evhttp_new(base_);
    // Stopping goes through an event: a loop break asked for before the loop has started
    // would be forgotten when it starts.
    stop_ = event_new(
        base_, -1, 0, [](evutil_socket_t, short, void* base) { event_base_loopbreak(static_cast<event_base*>(base)); },
        base_);
    // One check covers all four objects; each is freed in the destructor only when it is non-null.
    if (base_ == nullptr || https_ == nullptr || plain_ == nullptr || stop_ == nullptr) {
        Fail("cannot create the event loop");
    }
    // TRACE and CONNECT are left out, so those requests never reach Handle.
    evhttp_set_allowed_methods(https_, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD | EVHTTP_REQ_PUT |
                                           EVHTTP_REQ_DELETE | EVHTTP_REQ_PATCH | EVHTTP_REQ_OPTIONS);
    evhttp_set_allowed_methods(plain_, EVHTTP_REQ_GET | EVHTTP_REQ_POST | EVHTTP_REQ_HEAD | EVHTTP_REQ_PUT |
                                           EVHTTP_REQ_DELETE | EVHTTP_REQ_PATCH | EVHTTP_REQ_OPTIONS);
    // Each HTTPS connection gets a new SSL object in accepting state. Allowing dirty shutdown
    // keeps a peer that closes TCP without a TLS close_notify from counting as an error.
    evhttp_set_bevcb(
        https_,
        [](event_base* base, void* context) -> bufferevent* {
            SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context));
            bufferevent* connection = bufferevent_openssl_socket_new(base, -1, ssl, BUFFEREVENT_SSL_ACCEPTING,
                                                                     BEV_OPT_CLOSE_ON_FREE | BEV_OPT_THREADSAFE);
            if (connection != nullptr) {
                bufferevent_openssl_set_allow_dirty_shutdown(connection, 1);
            }
            return connection;
        },
        tls_->context);
    evhttp_set_gencb(https_, &StandInServer::HandleTls, this);
    evhttp_set_gencb(plain_, &StandInServer::HandlePlain, this);
    evhttp_bound_socket* httpsSocket = evhttp_bind_socket_with_handle(https_, "127.0.0.1", options.httpsPort);
    evhttp_bound_socket* plainSocket = evhttp_bind_socket_with_handle(plain_, "127.0.0.1", options.plainPort);
    if (httpsSocket == nullptr || plainSocket == nullptr) {
        Fail("cannot listen on 127.0.0.1");
    }
    httpsPort_ = BoundPort(httpsSocket);
    plainPort_ = BoundPort(plainSocket);
    // EVLOOP_NO_EXIT_ON_EMPTY keeps the loop running while no events are pending, until the stop
    // event breaks it.
    thread_ = std::thread([this] {
        // A client that goes away mid-reply must cost an EPIPE on this thread, not the process.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        event_base_loop(base_, EVLOOP_NO_EXIT_ON_EMPTY);
    });
}

// The stop event is activated from the test's thread, which relies on the pthread setup made in
// the constructor. The join waits for the loop to return, and only then are the listeners, the
// streams and the base freed, in that order.
StandInServer::~StandInServer() {
    if (thread_.joinable()) {
        event_active(stop_, EV_READ, 0);
        thread_.join();
    }
    if (stop_ != nullptr) {
        event_free(stop_);
    }
    if (https_ != nullptr) {
        evhttp_free(https_);
    }
    if (plain_ != nullptr) {
        evhttp_free(plain_);
    }
    streams_.clear();
    if (base_ != nullptr) {
        event_base_free(base_);
    }
    std::error_code ignored;
    if (!folder_.empty()) {
        std::filesystem::remove_all(folder_, ignored);
    }
}

// operator[] creates a missing entry. Because routes are held through unique_ptr, the returned
// reference stays valid as the map grows, and asking again for the same method and path returns
// the same route.
ScriptedRoute& StandInServer::Route(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    auto& route = routes_[{method, path}];
    if (!route) {
        route = std::make_unique<ScriptedRoute>();
    }
    return *route;
}

std::string StandInServer::Origin() const {
    return "https://127.0.0.1:" + std::to_string(httpsPort_);
}

std::string StandInServer::PlainOrigin() const {
    return "http://127.0.0.1:" + std::to_string(plainPort_);
}

std::vector<RecordedRequest> StandInServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

// Only one observer is kept; a later call replaces it.
void StandInServer::OnRequest(std::function<void(const RecordedRequest&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void StandInServer::HandleTls(evhttp_request* request, void* self) {
    static_cast<StandInServer*>(self)->Handle(request, true);
}

void StandInServer::HandlePlain(evhttp_request* request, void* self) {
    static_cast<StandInServer*>(self)->Handle(request, false);
}

void StandInServer::Handle(evhttp_request* request, bool tls) {
    RecordedRequest record;
    record.method = MethodName(evhttp_request_get_command(request));
    record.target = evhttp_request_get_uri(request);
    const evhttp_uri* uri = evhttp_request_get_evhttp_uri(request);
    // The parsed path leaves out the query, so "/a?x=1" matches the route "/a"; without a parsed
    // URI or path the raw target is used instead.
    const char* path = uri != nullptr ? evhttp_uri_get_path(uri) : nullptr;
    record.path = path != nullptr ? path : record.target;
    record.tls = tls;
    evkeyvalq* headers = evhttp_request_get_input_headers(request);
    // Walking the header queue directly keeps the order in which the headers arrived.
    for (evkeyval* header = headers->tqh_first; header != nullptr; header = header->next.tqe_next) {
        record.headers.emplace_back(header->key, header->value);
    }
    evbuffer* input = evhttp_request_get_input_buffer(request);
    record.body.resize(evbuffer_get_length(input));
    // The body is copied without draining the input buffer.
    evbuffer_copyout(input, record.body.data(), record.body.size());

    ScriptedRoute::Script script;
    bool found = false;
    std::function<void(const RecordedRequest&)> observer;
    {
        std::lock_guard lock(mutex_);
        auto route = routes_.find({record.method, record.path});
        if (route != routes_.end()) {
            script = route->second->Current();
            found = true;
        }
        observer = observer_;
        requests_.push_back(record);
    }
    if (observer) {
        observer(record);
    }
    // An unscripted request gets 404 with a body such as "no route for GET /x\n".
    if (!found) {
        script.status = 404;
        script.body = "no route for " + record.method + " " + record.path + "\n";
    }

    evkeyvalq* output = evhttp_request_get_output_headers(request);
    for (const auto& [name, value] : script.headers) {
        evhttp_add_header(output, name.c_str(), value.c_str());
    }
    // A whole in-memory body goes out in one reply; file bodies and the CutOff and Stall modes go
    // through StartStream.
    if (script.file.empty() && script.mode == ScriptedRoute::Mode::Whole) {
        evbuffer* body = evbuffer_new();
        evbuffer_add(body, script.body.data(), script.body.size());
        evhttp_send_reply(request, script.status, ReasonFor(script.status), body);
        evbuffer_free(body);
        return;
    }
    StartStream(request, script);
}

void StandInServer::StartStream(evhttp_request* request, const ScriptedRoute::Script& script) {
    auto stream = std::make_unique<Stream>();
    stream->request = request;
    stream->mode = script.mode;
    std::uint64_t length = 0;
    if (!script.file.empty()) {
        stream->fd = open(script.file.c_str(), O_RDONLY | O_CLOEXEC);
        if (stream->fd < 0) {
            // The stream is dropped here, so an unreadable file gives a 500 rather than a streamed
            // reply.
            evhttp_send_error(request, 500, "cannot open the scripted file");
            return;
        }
        length = static_cast<std::uint64_t>(lseek(stream->fd, 0, SEEK_END));
    } else {
        stream->body = script.body;
        length = script.body.size();
    }
    // For example, a 5000-byte file with CutOffAfter(100) announces 5000 but sends 100. A
    // StallAfter larger than the body sends all of it, yet the reply is never ended.
    stream->end = script.mode == ScriptedRoute::Mode::Whole ? length : std::min<std::uint64_t>(length, script.sendBytes);
    // Content-Length always gives the full length, even when fewer bytes will be sent, so the
    // client sees a short body.
    evhttp_add_header(evhttp_request_get_output_headers(request), "Content-Length", std::to_string(length).c_str());
    evhttp_send_reply_start(request, script.status, ReasonFor(script.status));
    Stream* raw = stream.get();
    // Streams stay here until the server is destroyed, because drain callbacks hold raw pointers
    // to them; they pile up over the server's life.
    streams_.push_back(std::move(stream));
    raw->SendNext(evhttp_request_get_connection(request));
}

// Both server addresses point at the HTTPS origin; the plain listener does not appear in the file.
std::filesystem::path WriteInstallJson(const std::filesystem::path& dir, const StandInServer& server,
                                       const InstallJsonOptions& options) {
    Json::Value settings(Json::objectValue);
    settings["main_server"] = server.Origin();
    settings["update_server"] = server.Origin();
    settings["ca_bundle"] = server.CaFile().string();
    settings["pass_prefix"] = options.passPrefix;
    // Only a positive value writes "stall_seconds", so negative values are left out as well.
    if (options.stallSeconds > 0) {
        settings["stall_seconds"] = static_cast<Json::Int64>(options.stallSeconds);
    }
    const std::filesystem::path file = dir / "install.json";
    // The file is truncated, so writing again in the same folder replaces the earlier settings.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << WriteStyledJson(settings);
    if (!out) {
        Fail("cannot write " + file.string());
    }
    return file;
}

}  // namespace qj::test
