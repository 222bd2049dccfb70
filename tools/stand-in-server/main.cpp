// Runs the stand-in management server until interrupted, answering as a script file or the
// command line says, and prints where it listens and which CA file clients must trust.
//
//   stand-in-server [--script FILE] [--https-port N] [--plain-port N] [--install-json DIR]
//                   [--route METHOD PATH STATUS BODY]... [--file METHOD PATH FILE]...
//
// A script file is JSON: {"routes": [{"method": "POST", "path": "/api/...", "status": 200,
// "body": "text" | "json": {...}, "file": "path", "headers": {"Name": "value"},
// "redirect": "url", "cut_off_after": bytes, "stall_after": bytes}, ...]}

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <json/reader.h>
#include <json/value.h>

#include "support/stand_in_server.h"
#include "util/styled_json.h"

namespace {

using qj::test::ScriptedRoute;
using qj::test::StandInServer;

// Exits with status 2 and never returns, so callers such as ParsePort need no error path after
// calling it.
[[noreturn]] void Usage(const std::string& problem) {
    std::cerr << "stand-in-server: " << problem << "\n"
              << "usage: stand-in-server [--script FILE] [--https-port N] [--plain-port N] [--install-json DIR]\n"
              << "                       [--route METHOD PATH STATUS BODY]... [--file METHOD PATH FILE]...\n";
    std::exit(2);
}

// The whole text must be a decimal number from 0 to 65535: "8443" gives 8443, while "", "80x" and
// "70000" exit through Usage.
std::uint16_t ParsePort(const std::string& text) {
    char* end = nullptr;
    const long port = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || port < 0 || port > 65535) {
        Usage("not a port: " + text);
    }
    return static_cast<std::uint16_t>(port);
}

// An unreadable file, invalid JSON, a top level that is not an object, or a missing "routes" array
// ends the program through Usage.
void ApplyScript(StandInServer& server, const std::string& scriptFile) {
    std::ifstream in(scriptFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Json::Value script;
    Json::Reader reader;
    if (!in || !reader.parse(text.str(), script) || !script.isObject() || !script["routes"].isArray()) {
        Usage("cannot read the script " + scriptFile);
    }
    for (const Json::Value& entry : script["routes"]) {
        if (!entry.isObject() || !entry["path"].isString()) {
            Usage("a route needs at least a \"path\"");
        }
        // The method defaults to GET and the status to 200.
        ScriptedRoute& route = server.Route(entry.get("method", "GET").asString(), entry["path"].asString());
        const int status = entry.get("status", 200).asInt();
        // "json" takes precedence over "body" and is serialised with WriteStyledJson; with
        // neither, the body is empty.
        if (entry.isMember("json")) {
            route.Reply(status, qj::WriteStyledJson(entry["json"]));
        } else {
            route.Reply(status, entry.get("body", "").asString());
        }
        if (entry.isMember("file")) {
            route.File(entry["file"].asString());
        }
        // The redirect status defaults to 302, but an explicit "status" is passed to both Reply
        // and Redirect.
        if (entry.isMember("redirect")) {
            route.Redirect(entry["redirect"].asString(), entry.get("status", 302).asInt());
        }
        // A "headers" value that is not an object is ignored without error; each header value is
        // read with asString.
        if (entry["headers"].isObject()) {
            for (const std::string& name : entry["headers"].getMemberNames()) {
                route.Header(name, entry["headers"][name].asString());
            }
        }
        if (entry.isMember("cut_off_after")) {
            route.CutOffAfter(entry["cut_off_after"].asUInt64());
        }
        if (entry.isMember("stall_after")) {
            route.StallAfter(entry["stall_after"].asUInt64());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Block the stop signals before any thread starts, so that only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Threads inherit this mask, so the server's threads are started with both signals already
    // blocked.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    qj::test::StandInOptions options;
    std::string scriptFile;
    std::string installDir;
    // Routes from the command line are collected here and registered only after the script has
    // been applied.
    struct Pending {
        std::string method, path, status, value;
        bool file;
    };
    std::vector<Pending> pending;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Checks that count values follow the option at i, and exits through Usage otherwise.
        auto next = [&](int count) {
            if (i + count >= argc) {
                Usage(arg + " needs " + std::to_string(count) + " value(s)");
            }
        };
        if (arg == "--script") {
            next(1);
            scriptFile = argv[++i];
        } else if (arg == "--https-port") {
            next(1);
            options.httpsPort = ParsePort(argv[++i]);
        } else if (arg == "--plain-port") {
            next(1);
            options.plainPort = ParsePort(argv[++i]);
        } else if (arg == "--install-json") {
            next(1);
            installDir = argv[++i];
        } else if (arg == "--route") {
            next(4);
            // The status stays as text until registration, where atoi turns a non-numeric status
            // into 0.
            pending.push_back({argv[i + 1], argv[i + 2], argv[i + 3], argv[i + 4], false});
            i += 4;
        } else if (arg == "--file") {
            next(3);
            // The "200" is never read, because routes marked as files are registered through File
            // alone.
            pending.push_back({argv[i + 1], argv[i + 2], "200", argv[i + 3], true});
            i += 3;
        } else {
            Usage("unknown option " + arg);
        }
    }

    // Errors thrown while starting or configuring the server end with status 1; script errors
    // still exit with 2 through Usage.
    try {
        StandInServer server(options);
        if (!scriptFile.empty()) {
            ApplyScript(server, scriptFile);
        }
        for (const Pending& route : pending) {
            if (route.file) {
                server.Route(route.method, route.path).File(route.value);
            } else {
                server.Route(route.method, route.path).Reply(std::atoi(route.status.c_str()), route.value);
            }
        }
        // Every request is echoed to stderr, with " (plain)" marking requests that did not arrive
        // over TLS.
        server.OnRequest([](const qj::test::RecordedRequest& request) {
            std::cerr << request.method << ' ' << request.target << (request.tls ? "" : " (plain)") << std::endl;
        });
        // The lines use a "name value" form; the explicit flush lets a parent process reading a
        // pipe see them before the program blocks.
        std::cout << "origin " << server.Origin() << "\n"
                  << "plain_origin " << server.PlainOrigin() << "\n"
                  << "ca_file " << server.CaFile().string() << "\n";
        if (!installDir.empty()) {
            std::cout << "install_json " << qj::test::WriteInstallJson(installDir, server).string() << "\n";
        }
        std::cout << std::flush;
        int signal = 0;
        // Blocks until SIGINT or SIGTERM arrives, then leaves the scope, which destroys the
        // server.
        sigwait(&stopSignals, &signal);
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 1;
    }
    return 0;
}
