// Files an operation makes: created new (never over an existing one), written completely and
// synced, and given their real name in one step only once they are complete.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace qv::vault {

// Creates path as a new empty file, readable and writable by its owner only. Never opens a file
// that is already there, so nothing that appeared in the meantime is written into.
bool createNewFile(const std::string& path, std::string& error);

// Writes content into a new file created as by createNewFile and flushed to the disk; on
// failure nothing is left behind.
bool writeNewFile(const std::string& path, std::string_view content, std::string& error);

// Creates a new empty file with a unique name beside path (path + ".qvault-XXXXXX"), readable and
// writable by its owner only, for a result that gets its real name only once it is complete.
// Returns the name, or "" with error.
std::string createFileBeside(const std::string& path, std::string& error);

// Gives the complete file at from the name to in one step, then makes the change durable. With
// replace false an existing to is never replaced (error says it exists). False with error when
// the move fails, and also when the folder's sync after it fails: to then holds the file (from
// is gone), but a power loss may still undo the move.
bool moveInto(const std::string& from, const std::string& to, bool replace, std::string& error);

// True when anything, a dangling link included, has the name path.
bool pathExists(const std::string& path);

// Text for a failed system call's error code.
std::string systemMessage(int code);

// Removes a file the operation created, unless the operation keeps it; for a database also the
// journal the engine may have left beside it.
class CreatedFile {
public:
    enum Kind { Plain, Database };
    explicit CreatedFile(std::string path, Kind kind = Plain)
        : path_(std::move(path)), kind_(kind) {}
    ~CreatedFile();
    CreatedFile(const CreatedFile&) = delete;
    CreatedFile& operator=(const CreatedFile&) = delete;
    void keep() { kept_ = true; }

private:
    std::string path_;
    Kind kind_;
    bool kept_ = false;
};

} // namespace qv::vault
