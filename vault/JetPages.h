// A reader of a Jet 4 (Access 2000-2003) file's pages, tables and rows through libmdb, knowing
// nothing of what the tables hold. libmdb takes a file on trust (it follows page numbers and row
// pointers wherever they lead, reads a page past the end as zeros and walks counts as they
// stand); everything it would follow is checked here first, so a damaged file is refused rather
// than read wrong, and never crashes or hangs the reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::vault {

// The Access database a file's first page announces: Jet 4 (Access 2000-2003) files are read
// here; later Access versions write ACE (.accdb) files with the same start.
enum class AccessFormat { None, Jet, Ace };
AccessFormat accessFormat(const std::string& path);

// Jet 4 text as stored: UTF-16LE, or the compressed form (FF FE, then single bytes for
// characters below U+0100, a 00 byte switching to and from two-byte units). Returns UTF-8 with
// a lone surrogate as U+FFFD, or nullopt when the bytes cannot be such a text.
std::optional<std::string> decodeJetText(const unsigned char* bytes, size_t size);

struct JetColumn {
    enum class Kind {
        Number, // a whole number: Byte, Integer or Long Integer
        Text,   // Text or Memo: the stored bytes are a Jet text
        Other,
    };
    std::string name; // UTF-8
    Kind kind;
};

// One table of an open file, its rows read one at a time in the file's order. Lives no longer
// than the JetFile it came from.
class JetTable {
public:
    ~JetTable();
    JetTable(const JetTable&) = delete;
    JetTable& operator=(const JetTable&) = delete;

    const std::vector<JetColumn>& columns() const { return columns_; }
    std::optional<unsigned int> column(std::string_view name) const; // its index, if it has one
    // The rows the table's definition says it holds, deleted ones not counted.
    uint32_t rowCount() const;

    // Moves to the table's next row (the first, on the first call); false at its end, or when
    // the table is damaged (damaged() then says so). Deleted rows are passed by, moved ones
    // followed to where they now live.
    bool next();
    bool damaged() const;

    // The stored bytes of column i of the current row, a memo's or OLE object's long-value
    // pages joined; null for NULL. False when the bytes lie outside the page or their chain of
    // long-value pages loops or leaves the file.
    bool raw(unsigned int i, std::string& bytes, bool& null);
    // The whole number in column i of the current row; false for NULL or a damaged value.
    bool number(unsigned int i, long long& out);

    // The Jet text in column i of the current row as UTF-8 (nullopt for NULL and for an empty
    // text); false when its bytes cannot be a text.
    bool text(unsigned int i, std::optional<std::string>& out);

private:
    friend class JetFile;
    struct Rows;
    JetTable(std::unique_ptr<Rows> rows, std::vector<JetColumn> columns);

    std::unique_ptr<Rows> rows_;
    std::vector<JetColumn> columns_;
};

// A Jet 4 file opened for reading; the file is never written. While one is open, what libmdb
// says on stderr is held back (the reader's caller gives one line of its own) and the names
// libmdb hands out are UTF-8.
class JetFile {
public:
    JetFile();
    ~JetFile();
    JetFile(const JetFile&) = delete;
    JetFile& operator=(const JetFile&) = delete;

    // What open made of a file: read it, or why not. A file of another Access version is told
    // apart from a damaged one, so that the caller can say what would be read instead.
    enum class Opened { Yes, NotAccess, Ace, Jet3, OtherVersion, Damaged };

    // Opens the file at path: a Jet 4 file by its header, a whole number of pages, one libmdb
    // accepts. Unless it did, one line in error names the file and what it is or what is wrong.
    Opened open(const std::string& path, std::string& error);

    // The names of the file's tables (system tables included), from its system catalog, in
    // byte order; nullopt when the catalog is damaged.
    std::optional<std::vector<std::string>> tables();

    // The table of that name with its columns, its definition checked before libmdb reads it;
    // nullptr when the file has no such table or its definition is damaged.
    std::unique_ptr<JetTable> table(std::string_view name);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace qv::vault
