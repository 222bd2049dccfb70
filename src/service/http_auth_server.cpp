#include "service/http_auth_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <mutex>
#include <string_view>
#include <vector>

#include <event2/buffer.h>
#include <event2/event.h>
#include <event2/http.h>
#include <event2/listener.h>
#include <event2/thread.h>

#include "platform/message_box.h"
#include "service/challenge_answer.h"
#include "settings/install_settings.h"

namespace qj {
namespace {

const char kErrorCaption[] = "错误";
const char kAuthPath[] = "/auth";

// libevent's locking must be on before the base exists, or breaking the loop from the
// controlling thread does not wake it. Switched on once: re-initialising the library's
// global lock attributes while other bases run would race with them.
void EnableLibeventThreads() {
    static std::once_flag once;
    std::call_once(once, [] { evthread_use_pthreads(); });
}

void SignalLooping(evutil_socket_t, short, void* looping) {
    static_cast<std::promise<void>*>(looping)->set_value();
}

}  // namespace

CAuthHttpServer& CAuthHttpServer::GetInstance() {
    static CAuthHttpServer* const instance = new CAuthHttpServer();  // never destroyed: its thread may outlive main
    return *instance;
}

bool CAuthHttpServer::Start(const std::string& ip, std::uint16_t port) {
    if (base_ != nullptr) {
        return false;
    }
    // Read once per start: the settings file is read at every call.
    const InstallSetting prefix = PassPrefix();
    if (!prefix.ok()) {
        ShowMessageBox(nullptr, prefix.error, kErrorCaption);
        return false;
    }
    prefix_ = prefix.value;

    EnableLibeventThreads();
    base_ = event_base_new();
    if (base_ == nullptr) {
        return false;
    }
    http_ = evhttp_new(base_);
    if (http_ == nullptr) {
        Stop();
        return false;
    }
    evhttp_set_allowed_methods(http_, EVHTTP_REQ_GET | EVHTTP_REQ_POST);
    evhttp_set_gencb(http_, &CAuthHttpServer::OnRequest, this);
    if (!Listen(ip, port)) {
        Stop();
        return false;
    }
    // The loop clears a pending break when it begins, so a Stop right after Start would be
    // lost: Start returns only once the loop runs its first callback.
    std::promise<void> looping;
    std::future<void> loopRuns = looping.get_future();
    const timeval now{0, 0};
    if (event_base_once(base_, -1, EV_TIMEOUT, &SignalLooping, &looping, &now) != 0) {
        Stop();
        return false;
    }
    thread_ = std::thread([base = base_] { event_base_dispatch(base); });
    loopRuns.wait();
    return true;
}

bool CAuthHttpServer::Listen(const std::string& ip, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, ip.empty() ? "0.0.0.0" : ip.c_str(), &address.sin_addr) != 1) {
        return false;
    }
    // The socket is made here rather than by evhttp so that it and every accepted connection
    // are close-on-exec: the self-update starts a new copy of the program, which must not
    // inherit them. Address reuse and keep-alive are what evhttp sets on its own listeners;
    // without reuse a restart fails while closed connections linger in TIME_WAIT.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0 ||
        bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return false;
    }
    // Backlog -1: the library's default, as for its own listeners.
    evconnlistener* listener = evconnlistener_new(
        base_, nullptr, nullptr, LEV_OPT_CLOSE_ON_FREE | LEV_OPT_CLOSE_ON_EXEC | LEV_OPT_REUSEABLE, -1, fd);
    if (listener == nullptr) {
        close(fd);
        return false;
    }
    if (evhttp_bind_listener(http_, listener) == nullptr) {
        evconnlistener_free(listener);
        return false;
    }
    return true;
}

void CAuthHttpServer::Stop() {
    if (base_ == nullptr) {
        return;
    }
    event_base_loopbreak(base_);
    if (thread_.joinable()) {
        thread_.join();
    }
    // The server goes only after its loop thread has ended, and the base last.
    if (http_ != nullptr) {
        evhttp_free(http_);
        http_ = nullptr;
    }
    event_base_free(base_);
    base_ = nullptr;
}

void CAuthHttpServer::OnRequest(evhttp_request* request, void* server) {
    if (evhttp_request_get_command(request) == EVHTTP_REQ_POST) {
        static_cast<CAuthHttpServer*>(server)->HandleAuth(request);
        return;
    }
    evhttp_cancel_request(request);
}

void CAuthHttpServer::HandleAuth(evhttp_request* request) {
    const evhttp_uri* uri = evhttp_request_get_evhttp_uri(request);
    const char* path = uri != nullptr ? evhttp_uri_get_path(uri) : nullptr;
    if (path == nullptr || std::strcmp(path, kAuthPath) != 0) {
        evhttp_cancel_request(request);
        return;
    }

    evbuffer* body = evhttp_request_get_input_buffer(request);
    std::vector<char> copy(evbuffer_get_length(body));
    if (!copy.empty() && evbuffer_copyout(body, copy.data(), copy.size()) != static_cast<ev_ssize_t>(copy.size())) {
        copy.clear();
    }
    const std::string answer = AnswerChallenge(prefix_, ChallengeOf(std::string_view(copy.data(), copy.size())));

    evbuffer* reply = evbuffer_new();
    if (reply == nullptr) {
        return;
    }
    evbuffer_add(reply, answer.data(), answer.size());
    evhttp_send_reply(request, 200, "OK", reply);
    evbuffer_free(reply);
}

}  // namespace qj
