/*
 * Runs a ClickHouse server as a child process and talks to it over HTTP on the loopback address.
 * The constructor settles the folder and the two ports, which stay the same over restarts; Start
 * forks the script and polls until the server answers, and Stop or Kill ends and reaps it. pid_
 * carries that state: above zero there is a child to end, and -1 means there is none. Query sends
 * one statement, and Select and ApplySchema are built on it.
 */
#include "tests/store_server.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <httplib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace logpi::testing {
namespace {

constexpr char kServer[] = "/usr/sbin/clickhouse-server";

// Binds to port 0, which lets the kernel choose a free port, reads the choice back and closes the
// socket so that the server can bind it. Gives 0 when a step fails.
int UnusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) close(fd);
    return port;
}

// Its statements, comments left out: no statement holds "--" or ";" in a text.
std::vector<std::string> Statements(const std::string& script) {
    std::vector<std::string> statements;
    std::string current, line;
    std::istringstream lines(script);
    while (std::getline(lines, line)) {
        // Without a "--" find gives npos, and the whole line is kept.
        line = line.substr(0, line.find("--"));
        for (char c : line) {
            if (c != ';') {
                current += c;
                continue;
            }
            // Only a semicolon completes a statement; text after the last one is dropped, and so
            // are blank pieces between two.
            if (current.find_first_not_of(" \n") != std::string::npos) statements.push_back(current);
            current.clear();
        }
        current += '\n';
    }
    return statements;
}

}  // namespace

std::string StoreMissing() {
    return access(kServer, X_OK) == 0 ? "" : "no clickhouse-server (Debian's clickhouse-server)";
}

StoreServer::StoreServer(std::string root)
    : root_(std::move(root)), httpPort_(UnusedPort()), tcpPort_(UnusedPort()) {
    mkdir(root_.c_str(), 0755);
}

StoreServer::~StoreServer() { Stop(); }

std::string StoreServer::url() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }

bool StoreServer::Start() {
    if (pid_ > 0) return true;
    const std::string log = root_ + "/server.out";
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        const std::string http = std::to_string(httpPort_), tcp = std::to_string(tcpPort_);
        execl("/bin/bash", "bash", LOGPI_CLICKHOUSE_SERVER_SCRIPT, root_.c_str(), http.c_str(),
              tcp.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and the parent sees the child end and gives up.
        _exit(127);
    }
    pid_ = child;
    // Ready once it answers; bounded, and given up when it ended. A first
    // start lays out its data folder, which takes a few seconds.
    httplib::Client client("127.0.0.1", httpPort_);
    client.set_connection_timeout(1);
    for (int i = 0; i < 600; ++i) {
        const auto answer = client.Get("/ping");
        if (answer && answer->status == 200) return true;
        int status;
        // Reaps a child that ended early, so a server that cannot start is reported at once
        // instead of after all 600 polls.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        usleep(50000);
    }
    Kill();
    return false;
}

void StoreServer::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    // 1200 waits of 25 ms make the 30 seconds before Kill.
    for (int i = 0; i < 1200; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        usleep(25000);
    }
    Kill();
}

void StoreServer::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

StoreServer::Answer StoreServer::Query(const std::string& sql, const std::string& body) const {
    // A client for each call, so no connection outlives a server that was stopped and started
    // again.
    httplib::Client client("127.0.0.1", httpPort_);
    client.set_read_timeout(60);
    const auto answer = client.Post("/?query=" + httplib::detail::encode_query_param(sql), body,
                                    "application/octet-stream");
    if (!answer) return {};
    return {answer->status, answer->body};
}

std::string StoreServer::Select(const std::string& sql) const {
    const Answer answer = Query(sql);
    if (answer.status != 200) {
        throw std::runtime_error("the store answered " + std::to_string(answer.status) + " to " +
                                 sql + ": " + answer.body);
    }
    return answer.body;
}

bool StoreServer::ApplySchema(const std::string& database) const {
    std::ifstream file(LOGPI_STORE_SCHEMA, std::ios::binary);
    std::stringstream script;
    script << file.rdbuf();
    for (std::string statement : Statements(script.str())) {
        // On past each name put in: the database may be logpi itself.
        for (size_t at = 0; (at = statement.find("logpi.", at)) != std::string::npos;
             at += database.size() + 1) {
            // Replaces the five letters and leaves the dot, which the step of database.size() + 1
            // then passes.
            statement.replace(at, 5, database);
        }
        // The statement that creates the database has no dot after the name, so the loop above
        // misses it. 23 is the length of "DATABASE IF NOT EXISTS " up to the name.
        const size_t named = statement.find("DATABASE IF NOT EXISTS logpi");
        if (named != std::string::npos) statement.replace(named + 23, 5, database);
        if (Query(statement).status != 200) return false;
    }
    return true;
}

}  // namespace logpi::testing
