// The engine's LIKE, installed anew on every connection: the same meaning, without the engine's
// build-time limit on the length of a pattern.
#pragma once

struct sqlite3;

namespace qv::store {

// Installs like(pattern, text) and like(pattern, text, escape) on the connection, replacing the
// engine's own: the same meaning, without its limit on the length of the pattern, and U+0080
// after a % found only as itself (the engine also finds it as the last byte of other characters).
bool registerLike(sqlite3* db);

} // namespace qv::store
