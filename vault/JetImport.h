// The old program's vault: telling an Access file by its first bytes, and reading the Jet 4
// file with the tables 密码 (密码1) and qvacct (编号 and nine texts) through libmdb.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace qv::vault {

struct LegacyAccount {
    long long number = 0;                            // the old 编号
    std::array<std::optional<std::string>, 9> texts; // UTF-8; an empty text is nullopt
};

struct LegacyVault {
    std::optional<std::string> masterPassword; // 密码1 of the first row of 密码
    std::vector<LegacyAccount> accounts;       // in the file's order
};

// Reads every account of the file at path. On any problem (not Jet 4, tables or columns other
// than the old program's, a damaged page) returns false with one line in error, naming the
// problem; the file is only read.
bool readLegacyVault(const std::string& path, LegacyVault& vault, std::string& error);

// Jet 4 text as stored: UTF-16LE, or the compressed form (FF FE, then single bytes for
// characters below U+0100, a 00 byte switching to and from two-byte units). Returns UTF-8 with
// a lone surrogate as U+FFFD, or nullopt when the bytes cannot be such a text.
std::optional<std::string> decodeJetText(const unsigned char* bytes, size_t size);

// The Access database a file's first page announces: the old program kept its vault in a Jet 4
// (Access 2000-2003) file; later Access versions write ACE (.accdb) files with the same start.
enum class AccessFormat { None, Jet, Ace };
AccessFormat accessFormat(const std::string& path);

} // namespace qv::vault
