// One account's password on the desktop clipboard for a few seconds. The password only ever
// travels through pipes: to xclip or wl-copy on their standard input, and back from the reader
// that checks what the clipboard holds. It never appears on a command line.

#include "tools/Commands.h"
#include "vault/AccountByNumber.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::tool {

const Usage kClipUsage{
    "clip",
    "VAULT NUMBER [--seconds S]",
    "put an account's password on the clipboard for a few seconds",
    "Puts the password of the account numbered NUMBER on the desktop clipboard and says so,\n"
    "then waits S seconds (default 10) and clears the clipboard, unless it no longer holds\n"
    "that password (something else was copied meanwhile, which is left alone). Ctrl+C clears\n"
    "it at once. Under Wayland (WAYLAND_DISPLAY set) it uses wl-copy and wl-paste from\n"
    "Debian's wl-clipboard, otherwise under X11 (DISPLAY set) xclip. Without a display it\n"
    "exits 1. The password never appears on a command line or in the output.\n"
    "\n"
    "  --seconds S  how long the password stays on the clipboard, 1 to 86400 (default 10)\n",
    {"VAULT", "NUMBER"},
    {{"--seconds", "", true}},
};

namespace {

constexpr int kDefaultSeconds = 10;
constexpr int kMaxSeconds = 86400;
constexpr auto kReadPatience = std::chrono::seconds(5);

struct Backend {
    const char* package;
    std::vector<const char*> copy;      // serves its standard input until replaced or ended
    std::vector<const char*> read;      // prints what the clipboard holds
    std::vector<const char*> copyEmpty; // puts an empty text there and returns
};

const Backend kX11{"xclip",
                   {"xclip", "-quiet", "-selection", "clipboard", "-in"},
                   {"xclip", "-out", "-selection", "clipboard"},
                   {"xclip", "-selection", "clipboard", "-in"}};
const Backend kWayland{"wl-clipboard",
                       {"wl-copy", "--foreground", "--type", "text/plain;charset=utf-8"},
                       {"wl-paste", "--no-newline"},
                       {"wl-copy", "--clear"}};

// Closes a descriptor it owns.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

// A helper program started with its standard input and output on pipes of ours (or on
// /dev/null), stderr always on /dev/null, the default signal dispositions and none blocked.
// Ended and reaped when it goes out of scope.
class Child {
public:
    Child() = default;
    ~Child() { end(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // False with errno set when it could not be started.
    bool start(const std::vector<const char*>& command, bool pipeIn, bool pipeOut) {
        int in[2] = {-1, -1};
        if (pipeIn && pipe2(in, O_CLOEXEC) != 0) {
            return false;
        }
        Fd inRead(in[0]);
        input_ = std::make_unique<Fd>(in[1]);
        int out[2] = {-1, -1};
        if (pipeOut && pipe2(out, O_CLOEXEC) != 0) {
            return false;
        }
        Fd outWrite(out[1]);
        output_ = std::make_unique<Fd>(out[0]);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipeIn) {
            posix_spawn_file_actions_adddup2(&actions, inRead.get(), STDIN_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        if (pipeOut) {
            posix_spawn_file_actions_adddup2(&actions, outWrite.get(), STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, reset;
        sigemptyset(&none);
        sigemptyset(&reset);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            sigaddset(&reset, signal);
        }
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &reset);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv;
        for (const char* argument : command) {
            argv.push_back(const_cast<char*>(argument));
        }
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (rc != 0) {
            pid_ = -1;
            errno = rc;
            return false;
        }
        return true;
    }

    // Writes all of text to its standard input and closes it.
    bool feed(std::string_view text) {
        while (!text.empty()) {
            const ssize_t written = write(input_->get(), text.data(), text.size());
            if (written < 0 && errno == EINTR) {
                continue;
            }
            if (written <= 0) {
                input_->reset();
                return false;
            }
            text.remove_prefix(static_cast<size_t>(written));
        }
        input_->reset();
        return true;
    }

    // Everything it prints until it exits; false when that takes longer than patience or it
    // exits with an error.
    bool collect(std::string& output, std::chrono::milliseconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        output.clear();
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd ready{output_->get(), POLLIN, 0};
            const int rc = poll(&ready, 1, static_cast<int>(left.count()));
            if (rc < 0 && errno == EINTR) {
                continue;
            }
            if (rc <= 0) {
                return false;
            }
            const ssize_t got = read(output_->get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            output.append(buffer, static_cast<size_t>(got));
        }
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Waits until it exits by itself; false when it does not within patience or fails.
    bool finish(std::chrono::milliseconds patience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        int status = 0;
        pid_t rc = 0;
        while ((rc = waitpid(pid_, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (rc != pid_) {
            return false;
        }
        pid_ = -1;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool running() {
        if (pid_ < 0) {
            return false;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            return true;
        }
        pid_ = -1;
        return false;
    }

    // Ends it if it still runs; either way it is reaped.
    void end() {
        if (running()) {
            kill(pid_, SIGTERM);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    std::unique_ptr<Fd> input_ = std::make_unique<Fd>();
    std::unique_ptr<Fd> output_ = std::make_unique<Fd>();
};

// What the clipboard holds now; nothing when it cannot be read or holds no text.
std::optional<std::string> readClipboard(const Backend& backend) {
    Child reader;
    std::string text;
    if (!reader.start(backend.read, false, true) ||
        !reader.collect(text,
                        std::chrono::duration_cast<std::chrono::milliseconds>(kReadPatience))) {
        return std::nullopt;
    }
    return text;
}

std::string notInstalled(const Backend& backend, const char* program) {
    return std::string(program) + " is not installed (Debian package " + backend.package + ")";
}

struct ClipSettings {
    long long number = 0;
    int seconds = kDefaultSeconds;
    const Backend* backend = nullptr;
    std::string display; // "X display :0", for messages
};

// The arguments and the display, read before the vault is opened: the exit code to stop with,
// or nothing with settings filled in.
std::optional<int> readSettings(const Parsed& parsed, ClipSettings& settings) {
    if (const std::optional<int> stop = checkAccountNumber(kClipUsage, parsed.positionals[1])) {
        return stop;
    }
    settings.number = *vault::parseAccountNumber(parsed.positionals[1]);
    if (parsed.has("--seconds")) {
        const std::optional<long long> value =
            vault::parseAccountNumber(parsed.options.at("--seconds"));
        if (!value || *value > kMaxSeconds) {
            return badUsage(kClipUsage.command,
                            "--seconds takes a number from 1 to " + std::to_string(kMaxSeconds));
        }
        settings.seconds = static_cast<int>(*value);
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    const bool onWayland = wayland != nullptr && *wayland != '\0';
    if (!onWayland && (x11 == nullptr || *x11 == '\0')) {
        return fail("no display to hold the clipboard: neither WAYLAND_DISPLAY nor DISPLAY is set");
    }
    settings.backend = onWayland ? &kWayland : &kX11;
    settings.display =
        onWayland ? "Wayland display " + std::string(wayland) : "X display " + std::string(x11);
    return std::nullopt;
}

} // namespace

std::optional<int> checkClip(const Parsed& parsed) {
    ClipSettings settings;
    return readSettings(parsed, settings);
}

int runClip(const Parsed& parsed, CommandVault& vault) {
    ClipSettings settings;
    if (const std::optional<int> stop = readSettings(parsed, settings)) {
        return *stop;
    }
    const long long number = settings.number;
    const int seconds = settings.seconds;
    const Backend& backend = *settings.backend;
    const std::string& display = settings.display;

    vault::AccountTexts texts;
    std::string error;
    if (!vault::readAccount(vault.handle(), vault.path, vault.columns, number, texts, error)) {
        return fail(error);
    }
    const std::string& password = texts[store::kPasswordColumn];
    if (password.empty()) {
        return fail("account " + std::to_string(number) + " has no password");
    }

    // Ctrl+C, a closed terminal or a kill end the wait early, and the clipboard is still
    // cleared; a helper that dies before reading the password must not end this process.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&stops, signal);
    }
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    signal(SIGPIPE, SIG_IGN);

    Child copier;
    if (!copier.start(backend.copy, true, false)) {
        return fail(errno == ENOENT ? notInstalled(backend, backend.copy[0])
                                    : std::string("cannot start ") + backend.copy[0] + ": " +
                                          std::strerror(errno));
    }
    copier.feed(password);
    // Said only once the clipboard is seen to hold it.
    const auto deadline = std::chrono::steady_clock::now() + kReadPatience;
    for (;;) {
        const std::optional<std::string> held = readClipboard(backend);
        if (held && *held == password) {
            break;
        }
        if (!copier.running() || std::chrono::steady_clock::now() > deadline) {
            return fail(std::string(backend.copy[0]) + " could not put the password on the " +
                        "clipboard of the " + display);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string site = escapeForLine(texts[store::kSiteColumn]);
    writeStdout("The password of account " + std::to_string(number) +
                (site.empty() ? "" : " (" + site + ")") + " is on the clipboard; it will be " +
                "cleared in " + std::to_string(seconds) + " seconds (Ctrl+C clears it now).\n");

    timespec wait{seconds, 0};
    while (sigtimedwait(&stops, nullptr, &wait) < 0 && errno == EINTR) {
    }

    // Only a clipboard that still holds the password is cleared. While our copier runs it owns
    // the clipboard, and ending it leaves the clipboard empty; when a clipboard manager has
    // taken the text over, an empty text replaces it.
    const std::optional<std::string> held = readClipboard(backend);
    const bool stillOurs = held ? *held == password : copier.running();
    if (!stillOurs) {
        copier.end();
        return writeStdout("The clipboard holds something else now; it was left as it is.\n")
                   ? kSuccess
                   : fail("cannot write the output");
    }
    if (!copier.running()) {
        // It hands the empty text to a server of its own in the background and returns.
        Child emptier;
        if (!emptier.start(backend.copyEmpty, true, false) || !emptier.feed("") ||
            !emptier.finish(kReadPatience)) {
            return fail(std::string("could not clear the clipboard with ") + backend.copyEmpty[0]);
        }
    }
    copier.end();
    return writeStdout("The clipboard was cleared.\n") ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
