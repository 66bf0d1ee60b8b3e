// The test server of tests/support/pg_server.h as a program, for the
// Python scenarios: it starts a server with one database ("board") and
// says, one line each,
//
//   url postgresql:///board?host=...&user=pelorand
//   passfile /tmp/pelorand-pg-.../pgpass
//   ready
//
// or "skip REASON" where PostgreSQL cannot run.  Then it takes a command a
// line on standard input, each answered when done: "stop" (a fast
// shutdown: "stopped"), "start" ("started").  At the end of its input it
// stops the server and removes it.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "tests/support/pg_server.h"

int main() {
    std::string why;
    std::unique_ptr<PgServer> server = PgServer::start_new(&why);
    if (!server) {
        std::cout << "skip " << why << std::endl;
        return 0;
    }
    try {
        server->create_database("board");
    } catch (const std::exception& e) {
        std::cout << "skip " << e.what() << std::endl;
        return 0;
    }
    std::cout << "url " << server->url("board") << "\n"
              << "passfile " << server->password_file() << "\n"
              << "ready" << std::endl;
    std::string command;
    while (std::getline(std::cin, command)) {
        try {
            if (command == "stop") {
                server->stop();
                std::cout << "stopped" << std::endl;
            } else if (command == "start") {
                server->start();
                std::cout << "started" << std::endl;
            } else {
                std::cout << "unknown " << command << std::endl;
            }
        } catch (const std::exception& e) {
            std::cout << "failed " << e.what() << std::endl;
        }
    }
    return 0;
}
