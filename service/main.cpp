// quaystone-server: the stand-in backend service and its small administration commands.
#include "api.h"
#include "crypto.h"
#include "guarded_server.h"
#include "options.h"
#include "store.h"

#include <httplib.h>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace quaystone::service;

namespace {

const char* const USAGE =
    "usage:\n"
    "  quaystone-server serve --db FILE --listen HOST:PORT [--tls-cert FILE --tls-key FILE]\n"
    "                         [--token-idle-seconds N] [--rate-limit N] [--login-rate-limit N]\n"
    "                         [--default-reply TEXT] [--request-timeout N]\n"
    "                         [--connections-per-address N] [--quiet]\n"
    "  quaystone-server add-staff --db FILE --phone P --name N [--package TEXT]   (password on stdin)\n"
    "  quaystone-server add-rule --db FILE --phone P --keyword K --reply R\n"
    "  quaystone-server add-model --db FILE --id ID --name N [--provider P] [--active]\n"
    "  quaystone-server disable-staff --db FILE --phone P\n"
    "  quaystone-server enable-staff --db FILE --phone P\n"
    "  quaystone-server list-staff --db FILE\n";

// One line from standard input without its line break; echo is off when it is a terminal.
std::string read_password() {
    // Prompt and echo handling apply only to a terminal, so piped input is read without them. The
    // prompt goes to standard error, leaving standard output to results.
    const bool tty = isatty(STDIN_FILENO);
    termios saved{};
    if (tty) {
        std::fputs("password: ", stderr);
        tcgetattr(STDIN_FILENO, &saved);
        // Only the copy loses ECHO; `saved` stays untouched so that the terminal can be put back
        // after the read.
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        // The user's own Enter was not echoed, so the line break is printed here.
        std::fputs("\n", stderr);
    }
    // Input with CRLF line ends leaves a '\r' behind, which would otherwise become part of the
    // password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

std::string trimmed(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    const size_t b = s.find_first_not_of(ws);
    // For "  138 " b is 2 and the last non-blank is 4, so 3 characters are kept. Text of blanks
    // only gives an empty string.
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Turns an unknown phone into a UsageError, which main reports with the usage text and exit status
// 2.
Staff require_staff(Store& store, const std::string& phone) {
    auto staff = store.find_staff_by_phone(phone);
    if (!staff) throw UsageError("no staff member with phone " + phone);
    return *staff;
}

int serve(const std::vector<std::string>& args) {
    Options o(args,
              {"db", "listen", "tls-cert", "tls-key", "token-idle-seconds", "rate-limit",
               "login-rate-limit", "default-reply", "request-timeout", "connections-per-address"},
              {"quiet"});
    std::string host;
    int port = 0;
    split_host_port(o.required("listen"), host, port);
    const bool tls = o.has("tls-cert") || o.has("tls-key");
    if (tls && (!o.has("tls-cert") || !o.has("tls-key")))
        throw UsageError("--tls-cert and --tls-key go together");
    if (!tls && !is_loopback_host(host))
        throw UsageError("plain HTTP is served on loopback only; give --tls-cert and --tls-key");

    ApiSettings settings;
    settings.token_idle_seconds =
        static_cast<double>(o.get_int("token-idle-seconds", 3600, 1, 365LL * 86400));
    settings.requests_per_minute = static_cast<double>(o.get_int("rate-limit", 300, 0, 100000000));
    settings.logins_per_minute = static_cast<double>(o.get_int("login-rate-limit", 20, 0, 100000000));
    settings.default_reply = o.get("default-reply", settings.default_reply);
    if (settings.default_reply.empty()) throw UsageError("--default-reply must not be empty");
    settings.log_requests = !o.has("quiet");
    ConnectionLimits limits;
    limits.request_seconds = static_cast<double>(o.get_int("request-timeout", 10, 1, 300));
    // Connections being served for one address at once (idle kept-alive ones give way to its
    // newcomers); a quarter of the workers always stays for the other addresses.
    limits.per_address = static_cast<std::size_t>(o.get_int("connections-per-address", static_cast<long long>(limits.per_address), 1,
                                                            static_cast<long long>(limits.workers * 3 / 4)));

    Store store(o.required("db"));
    Api api(store, settings);

    // SIGINT/SIGTERM are taken by a waiting thread, which stops the server from outside a handler.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    // A client that goes away mid-answer must not end the process (TLS writes go through write()).
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<httplib::Server> server;
    if (tls) {
        const std::string cert = o.required("tls-cert"), key = o.required("tls-key");
        server = std::make_unique<GuardedServer<httplib::SSLServer>>(limits, cert.c_str(), key.c_str());
        if (!server->is_valid()) {
            std::fprintf(stderr, "quaystone-server: cannot load the TLS certificate or key\n");
            return 1;
        }
    } else {
        server = std::make_unique<GuardedServer<httplib::Server>>(limits);
    }
    server->set_payload_max_length(64 * 1024);
    server->set_tcp_nodelay(true);
    server->set_read_timeout(static_cast<time_t>(limits.request_seconds), 0);
    server->set_write_timeout(20, 0);
    api.mount(*server);

    const int bound = port == 0 ? server->bind_to_any_port(host) : (server->bind_to_port(host, port) ? port : -1);
    if (bound < 0) {
        std::fprintf(stderr, "quaystone-server: cannot listen on %s:%d\n", host.c_str(), port);
        return 1;
    }
    const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    std::printf("quaystone-server listening on %s://%s:%d\n", tls ? "https" : "http",
                shown_host.c_str(), bound);
    std::fflush(stdout);

    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stop_signals, &sig);
        server->stop();
    });
    const bool ok = server->listen_after_bind();
    // Wake the waiting thread when the server ended on its own.
    if (stopper.joinable()) {
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
    }
    std::fprintf(stderr, "quaystone-server stopped\n");
    return ok ? 0 : 1;
}

// Each command parses its options before opening the store, so an unknown or repeated option never
// reaches the database.
int run(const std::string& command, const std::vector<std::string>& args) {
    if (command == "serve") return serve(args);
    if (command == "add-staff") {
        Options o(args, {"db", "phone", "name", "package"});
        // Logins look the phone up trimmed, so it is stored trimmed; blanks alone are no value.
        const std::string phone = trimmed(o.required("phone")), name = trimmed(o.required("name"));
        if (phone.empty()) throw UsageError("--phone must not be blank");
        if (name.empty()) throw UsageError("--name must not be blank");
        // Read only after phone and name have passed, so a bad one fails before the prompt.
        const std::string password = read_password();
        if (password.size() < 6) throw UsageError("the password (on standard input) needs at least 6 characters");
        // Six blanks pass the length test but fail here. Trimming serves this test only; the
        // password is hashed as typed.
        if (trimmed(password).empty()) throw UsageError("the password (on standard input) must not be blanks only");
        Store store(o.required("db"));
        const auto id = store.add_staff(phone, name, hash_password(password), o.get("package", ""));
        std::printf("staff %lld added: %s %s\n", static_cast<long long>(id), phone.c_str(), name.c_str());
        return 0;
    }
    if (command == "add-rule") {
        Options o(args, {"db", "phone", "keyword", "reply"});
        Store store(o.required("db"));
        // Rules are attached to the staff id, so the phone is resolved first.
        const Staff staff = require_staff(store, o.required("phone"));
        store.add_rule(staff.id, o.required("keyword"), o.required("reply"));
        std::printf("rule added for %s\n", staff.phone.c_str());
        return 0;
    }
    if (command == "add-model") {
        Options o(args, {"db", "id", "name", "provider"}, {"active"});
        Store store(o.required("db"));
        // Without --active the model is saved as inactive.
        store.put_model({o.required("id"), o.required("name"), o.get("provider", ""), o.has("active")});
        std::printf("model %s saved\n", o.required("id").c_str());
        return 0;
    }
    if (command == "disable-staff" || command == "enable-staff") {
        Options o(args, {"db", "phone"});
        Store store(o.required("db"));
        // Both commands share this branch; the comparison supplies true for enable-staff and false
        // for disable-staff.
        if (!store.set_staff_enabled(o.required("phone"), command == "enable-staff"))
            throw UsageError("no staff member with phone " + o.required("phone"));
        return 0;
    }
    if (command == "list-staff") {
        Options o(args, {"db"});
        Store store(o.required("db"));
        std::printf("id\tphone\tname\tenabled\trules\n");
        for (const Staff& s : store.list_staff())
            std::printf("%lld\t%s\t%s\t%s\t%lld\n", static_cast<long long>(s.id), s.phone.c_str(),
                        s.name.c_str(), s.enabled ? "yes" : "no", static_cast<long long>(s.rule_count));
        return 0;
    }
    throw UsageError("unknown command: " + command);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    try {
        // Must precede run, whose commands may hash passwords.
        init_crypto();
        return run(argv[1], std::vector<std::string>(argv + 2, argv + argc));
    } catch (const UsageError& e) {
        // UsageError is also a std::exception, so it has to be caught first to get the usage text
        // and status 2 instead of 1.
        std::fprintf(stderr, "quaystone-server: %s\n%s", e.what(), USAGE);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quaystone-server: %s\n", e.what());
        return 1;
    }
}
