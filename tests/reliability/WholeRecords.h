// Reads back a vault that the crash and power-loss tests wrote payload records into, and checks
// it: it opens as the program would open it (rolling back whatever was left unfinished), the
// engine's integrity check passes, and every record holds all the texts of one save.
#pragma once

#include "CrashPayload.h"
#include "store/Keys.h"
#include "store/Protection.h"
#include "store/VaultConnection.h"

#include <sqlite3.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qv::reliability {

// What the vault holds: each record's number and the stamp all its columns carry.
using VaultState = std::map<long long, Stamp>;

// Every row of a query on an open connection, each value as text (NULL as nullopt).
inline std::vector<std::vector<std::optional<std::string>>> queryRows(sqlite3* db,
                                                                      const char* sql) {
    std::vector<std::vector<std::optional<std::string>>> rows;
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    const store::StatementPtr statement(raw);
    while (statement && sqlite3_step(statement.get()) == SQLITE_ROW) {
        auto& row = rows.emplace_back();
        for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
            const auto* text = sqlite3_column_text(statement.get(), i);
            row.push_back(text ? std::optional<std::string>(
                                     std::in_place, reinterpret_cast<const char*>(text),
                                     size_t(sqlite3_column_bytes(statement.get(), i)))
                               : std::nullopt);
        }
    }
    return rows;
}

// False, with what is wrong, for a vault that does not open, fails the engine's integrity
// check, or holds a record whose columns disagree.
inline bool readVault(const std::string& path, VaultState& state, std::string& problem) {
    store::VaultConnection connection;
    if (!connection.connect(path, store::kDatabasePassword)) {
        problem = "the vault does not open: " + connection.lastError();
        return false;
    }
    const auto check = queryRows(connection.handle(), "PRAGMA integrity_check");
    if (check.size() != 1 || check[0][0] != "ok") {
        problem = "integrity check failed: " +
                  (check.empty() ? std::string("no answer") : check[0][0].value_or("NULL"));
        return false;
    }
    state.clear();
    for (const auto& row : queryRows(connection.handle(), "select * from qvacct")) {
        const long long id = std::stoll(row[0].value_or("0"));
        const auto stamp = stampOf(row[1].value_or(""));
        if (!stamp) {
            problem = "record " + std::to_string(id) + " holds no payload";
            return false;
        }
        for (int k = 1; k <= 9; ++k) {
            if (row[size_t(k)] != payload(k, *stamp)) {
                problem = "record " + std::to_string(id) + " is torn or damaged in column " +
                          std::to_string(k);
                return false;
            }
        }
        state[id] = *stamp;
    }
    return true;
}

// Which of the candidates is the vault's master password now: the one whose key opens a
// protected vault, or for an ordinary one the one its 密码1 holds. Exactly one must be: false
// with what is wrong when none or more than one is. A protected vault's key is left unlocked.
inline bool masterPasswordAmong(const std::string& path, const std::vector<std::string>& candidates,
                                std::string& master, std::string& problem) {
    std::vector<std::string> opening;
    if (const std::optional<store::CipherSalt> salt = store::protectedSaltOf(path)) {
        for (const std::string& candidate : candidates) {
            store::VaultConnection connection;
            if (connection.connectWithKey(
                    path,
                    store::deriveVaultKey(*salt, store::SecretBytes::copyOf(candidate).bytes()))) {
                opening.push_back(candidate);
            } else if (!connection.keyRefused()) {
                problem = "the protected vault does not open: " + connection.lastError();
                return false;
            }
        }
    } else {
        store::VaultConnection connection;
        if (!connection.connect(path, store::kDatabasePassword)) {
            problem = "the vault does not open: " + connection.lastError();
            return false;
        }
        const auto rows = queryRows(connection.handle(), "select 密码1 from 密码");
        for (const std::string& candidate : candidates) {
            if (!rows.empty() && rows[0][0] == candidate) {
                opening.push_back(candidate);
            }
        }
    }
    if (opening.size() != 1) {
        problem = std::to_string(opening.size()) + " of the passwords open the vault";
        return false;
    }
    master = opening.front();
    return true;
}

} // namespace qv::reliability
