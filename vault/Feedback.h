// What an operation on a vault tells its caller while it runs, besides its result and its one-line
// error: warnings for the user (the operation goes on) and the progress of long work. The
// operations never print; a front shows these as it sees fit, and a caller that wants neither
// leaves them empty.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace qv::vault {

struct Progress {
    size_t done = 0;
    // How many there are in all; nothing when the source is read as it streams.
    std::optional<size_t> total;
    // Set once, when the whole source has been gone through.
    bool finished = false;
};

struct Feedback {
    std::function<void(const std::string& message)> warning;
    std::function<void(const Progress& progress)> progress;

    void warn(const std::string& message) const {
        if (warning) {
            warning(message);
        }
    }
    void report(const Progress& step) const {
        if (progress) {
            progress(step);
        }
    }
};

} // namespace qv::vault
