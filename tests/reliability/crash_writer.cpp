// Child of the crash test: saves, adds and deletes records through the store as fast as it can,
// until it is killed. After each change the store reported as saved it writes one line to stdout
// ("U id generation", "I id", "D id"), so the parent knows what was committed before the kill.
// Usage: crash_writer VAULT SEED
#include "CrashPayload.h"
#include "store/Keys.h"
#include "store/VaultRecordSet.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>

using namespace qv;
using reliability::Stamp;

namespace {

// One write per line: a kill can cut the pipe only between lines or inside the last one.
void say(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(STDOUT_FILENO, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        std::_Exit(4);
    }
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "crash_writer: %s\n", what.c_str());
    std::_Exit(3);
}

std::string field(const store::VaultRecordSet& records, int column) {
    std::string text;
    if (!records.readField(column, text)) {
        fail("cannot read column " + std::to_string(column));
    }
    return text;
}

void writeRecord(store::VaultRecordSet& records, const Stamp& stamp) {
    for (int k = 1; k <= 9; ++k) {
        if (!records.writeField(k, reliability::payload(k, stamp))) {
            fail("cannot write column " + std::to_string(k));
        }
    }
    if (!records.update()) {
        fail("update refused");
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        fail("usage: crash_writer VAULT SEED");
    }
    std::mt19937_64 random(std::strtoull(argv[2], nullptr, 10));
    store::VaultConnection connection;
    store::VaultRecordSet records;
    if (!connection.connect(argv[1], store::kDatabasePassword)) {
        fail("cannot open the vault: " + connection.lastError());
    }
    records.bindConnection(&connection);
    if (!records.openQuery("select * from qvacct")) {
        fail("cannot list the records");
    }
    say("ready");
    for (;;) {
        const int count = records.recordCount();
        const auto dice = random() % 100;
        if (count < 4 || (dice < 15 && count < 12)) {
            records.addNew();
            writeRecord(records, Stamp{1, random() % 1000000});
            say("I " + field(records, 0));
        } else if (dice < 30) {
            records.moveTo(static_cast<int>(random() % static_cast<unsigned>(count)));
            const std::string id = field(records, 0);
            if (!records.deleteCurrent()) {
                fail("delete refused");
            }
            say("D " + id);
        } else {
            records.moveTo(static_cast<int>(random() % static_cast<unsigned>(count)));
            const auto stamp = reliability::stampOf(field(records, 1));
            if (!stamp) {
                fail("a record holds no payload");
            }
            writeRecord(records, Stamp{stamp->generation + 1, stamp->salt});
            say("U " + field(records, 0) + " " + std::to_string(stamp->generation + 1));
        }
    }
}
