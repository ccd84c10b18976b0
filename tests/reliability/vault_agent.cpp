// A second program on the same vault, driven line by line from stdin by the tests: it opens
// record sets and saves through the store as another running Quorvel would, and it can hold the
// vault's write lock. Texts travel hex-encoded, so any byte fits on a line.
//   open HEX(statement)    -> ok | fail HEX(engine text)
//   read COLUMN            -> ok HEX(text) | fail
//   write COLUMN HEX(text) -> ok | fail
//   moveto N | update | delete -> ok | fail
//   lock immediate|exclusive [MS] -> locked | fail HEX(engine text)   (released after MS if given)
//   exec HEX(sql)          -> ok | fail HEX(engine text)   (inside a held lock, it joins it)
//   unlock                 -> unlocked | fail HEX(engine text)
//   status                 -> locked | unlocked
// Usage: vault_agent VAULT; prints "ready" once the vault is open.
#include "store/Keys.h"
#include "store/VaultRecordSet.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace qv;
using Clock = std::chrono::steady_clock;

namespace {

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::string fromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

void reply(const std::string& line) {
    std::cout << line << std::endl;
}

class Agent {
public:
    explicit Agent(const char* vault) {
        store::setOpenFailureReporter(
            [this](const store::OpenFailure& failure) { lastError_ = failure.message; });
        ok_ = connection_.connect(vault, store::kDatabasePassword);
        records_.bindConnection(&connection_);
    }
    bool ready() const { return ok_; }
    const std::string& connectError() const { return connection_.lastError(); }

    // Waits for the next command line, releasing a timed lock when its time is up.
    std::optional<std::string> nextLine() {
        for (;;) {
            int timeout = -1;
            if (releaseAt_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *releaseAt_ - Clock::now());
                timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
            pollfd input{STDIN_FILENO, POLLIN, 0};
            // A line already buffered by the stream would never wake poll.
            if (std::cin.rdbuf()->in_avail() > 0 || ::poll(&input, 1, timeout) > 0) {
                std::string line;
                if (!std::getline(std::cin, line)) {
                    return std::nullopt;
                }
                return line;
            }
            if (releaseAt_ && Clock::now() >= *releaseAt_) {
                releaseAt_.reset();
                sql("COMMIT");
                locked_ = false;
            }
        }
    }

    std::string run(const std::string& line) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "open") {
            std::string hex;
            words >> hex;
            lastError_.clear();
            return records_.openQuery(fromHex(hex)) ? "ok" : "fail " + toHex(lastError_);
        }
        if (command == "read") {
            int column = 0;
            words >> column;
            std::string text;
            return records_.readField(column, text) ? "ok " + toHex(text) : "fail";
        }
        if (command == "write") {
            int column = 0;
            std::string hex;
            words >> column >> hex;
            return records_.writeField(column, fromHex(hex)) ? "ok" : "fail";
        }
        if (command == "moveto") {
            int n = 0;
            words >> n;
            return records_.moveTo(n) ? "ok" : "fail";
        }
        if (command == "update") {
            return records_.update() ? "ok" : "fail";
        }
        if (command == "delete") {
            return records_.deleteCurrent() ? "ok" : "fail";
        }
        if (command == "lock") {
            std::string kind;
            int ms = 0;
            words >> kind >> ms;
            const std::string error =
                sql(kind == "exclusive" ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE");
            if (!error.empty()) {
                return "fail " + toHex(error);
            }
            locked_ = true;
            if (ms > 0) {
                releaseAt_ = Clock::now() + std::chrono::milliseconds(ms);
            }
            return "locked";
        }
        if (command == "exec") {
            std::string hex;
            words >> hex;
            const std::string error = sql(fromHex(hex));
            return error.empty() ? "ok" : "fail " + toHex(error);
        }
        if (command == "unlock") {
            releaseAt_.reset();
            const std::string error = sql("COMMIT");
            locked_ = !error.empty();
            return error.empty() ? "unlocked" : "fail " + toHex(error);
        }
        if (command == "status") {
            return locked_ ? "locked" : "unlocked";
        }
        return "fail " + toHex("unknown command " + command);
    }

private:
    // "" on success, else the engine's text.
    std::string sql(const std::string& statement) {
        char* message = nullptr;
        if (sqlite3_exec(connection_.handle(), statement.c_str(), nullptr, nullptr, &message) ==
            SQLITE_OK) {
            return {};
        }
        std::string text = message ? message : "error";
        sqlite3_free(message);
        return text;
    }

    store::VaultConnection connection_;
    store::VaultRecordSet records_;
    std::string lastError_;
    bool ok_ = false;
    bool locked_ = false;
    std::optional<Clock::time_point> releaseAt_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vault_agent VAULT\n");
        return 2;
    }
    Agent agent(argv[1]);
    if (!agent.ready()) {
        reply("fail " + toHex(agent.connectError()));
        return 1;
    }
    reply("ready");
    while (const auto line = agent.nextLine()) {
        if (*line == "quit") {
            break;
        }
        reply(agent.run(*line));
    }
    return 0;
}
