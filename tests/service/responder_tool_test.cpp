/*
 * Runs the responder tool, whose path the build supplies in QJ_RESPONDER_TOOL, as a child process
 * and checks it from outside. It must answer over UDP and HTTP on one port, exit with status 0 on
 * SIGINT and SIGTERM, and exit nonzero with a message on bad arguments or a taken port.
 * ToolProcess spawns it with stdout and stderr on one pipe, gathers output until an expected text
 * appears, and kills and reaps it on destruction. When QJ_RESPONDER_TOOL is not defined, no tests
 * are compiled.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "responder_test_env.h"
#include "service/pass_cipher.h"

extern char** environ;

namespace qj::test {
namespace {

using namespace std::chrono_literals;

#ifdef QJ_RESPONDER_TOOL

// The tool running as a child process, its stdout and stderr on one pipe.
class ToolProcess {
public:
    // The pipe is close-on-exec, so the child keeps only the dup2 copies on descriptors 1 and 2.
    // The parent closes its write end after spawning, so a read returns end of file once the child
    // exits. If pipe2 fails, output_ and pid_ both stay -1.
    explicit ToolProcess(const std::vector<std::string>& arguments) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) {
            return;
        }
        output_ = pipeFds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        // argv[0] is the tool path; the vector points into the argument strings, which outlive the
        // spawn call.
        std::vector<char*> argv{const_cast<char*>(QJ_RESPONDER_TOOL)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, QJ_RESPONDER_TOOL, &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        close(pipeFds[1]);
    }

    // SIGKILL then waitpid, so no child or zombie outlives the test; SignalAndWait sets pid_ to -1
    // so a process already reaped is not killed again.
    ~ToolProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) {
            close(output_);
        }
    }

    // Reads output until it contains `text` or `timeout` passes; true when it does.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (text_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd watch{output_, POLLIN, 0};
            // Returns false when the deadline passes with no new output. At end of file it returns
            // whether the text has already been seen, so a text that never comes reads everything
            // until the child closes its output.
            if (left.count() <= 0 || poll(&watch, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[512];
            const ssize_t got = read(output_, buffer, sizeof(buffer));
            if (got <= 0) {
                return text_.find(text) != std::string::npos;
            }
            text_.append(buffer, static_cast<std::size_t>(got));
        }
        return true;
    }

    // Sends `signal` and returns the exit status once the process has ended.
    int SignalAndWait(int signal) {
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

    // Signal 0 delivers nothing, so Wait only reaps a process that is expected to exit by itself.
    int Wait() { return SignalAndWait(0); }

    const std::string& text() const { return text_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
};

class ResponderToolTest : public ResponderTest {};

// Each signal gets a fresh process on the same port. The key is passed as CAFE01 and the answer is
// checked under the lower-case pass phrase over both protocols; after a clean exit the accepted
// HTTP connection must be closed.
TEST_F(ResponderToolTest, AnswersOverBothProtocolsAndStopsOnSignals) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        ToolProcess tool({"--ip", "127.0.0.1", "--port", std::to_string(port_), "--key", "CAFE01",
                          "--install-settings", (dir_ / "install.json").string()});
        ASSERT_TRUE(tool.WaitForOutput("listening on 127.0.0.1:" + std::to_string(port_), 10s)) << tool.text();
        // The key is lower-cased as the service does.
        const std::string answer = CPassCipher("qjlanh000cafe01").Encrypt("abc");
        EXPECT_EQ(UdpExchange(port_, "abc"), answer + std::string(1, '\0'));
        HttpGuest guest(port_);
        const auto reply = guest.Post("/auth", "abc");
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->body, answer);
        const int status = tool.SignalAndWait(signal);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << tool.text();
        EXPECT_TRUE(guest.ClosedByPeer());
    }
}

// Each bad case must exit nonzero and print its text: a missing key, a port above 65535, a
// settings file that does not exist, and a flag without a value. A second tool on the port the
// first one holds must exit with status 1 and print the bind-failure text.
TEST_F(ResponderToolTest, RefusesBadArgumentsAndATakenPort) {
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string port = std::to_string(port_);
    const std::string settings = (dir_ / "install.json").string();
    const Case cases[] = {
        {{"--ip", "127.0.0.1", "--port", port}, "required"},
        {{"--ip", "127.0.0.1", "--port", "70000", "--key", "k"}, "--port"},
        {{"--ip", "127.0.0.1", "--port", port, "--key", "k", "--install-settings", (dir_ / "none.json").string()},
         "pass_prefix"},
        {{"--ip", "127.0.0.1", "--port", port, "--key"}, "needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ToolProcess tool(c.arguments);
        tool.WaitForOutput("\x01", 5s);  // everything until the end
        const int status = tool.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
        EXPECT_NE(tool.text().find(c.message), std::string::npos) << tool.text();
    }

    ToolProcess first({"--ip", "127.0.0.1", "--port", port, "--key", "k", "--install-settings", settings});
    ASSERT_TRUE(first.WaitForOutput("listening", 10s)) << first.text();
    ToolProcess second({"--ip", "127.0.0.1", "--port", port, "--key", "k", "--install-settings", settings});
    second.WaitForOutput("\x01", 5s);
    const int status = second.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(second.text().find("IP或端口绑定失败"), std::string::npos) << second.text();
}

#endif

}  // namespace
}  // namespace qj::test
