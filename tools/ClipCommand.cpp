// One account's password on the desktop clipboard for a few seconds. The password only ever
// travels through pipes: to xclip or wl-copy on their standard input, and back from the reader
// that checks what the clipboard holds. It never appears on a command line.

#include "tools/Commands.h"
#include "vault/AccountByNumber.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
    "exits 1. The password never appears on a command line or in the output. Should qvault\n"
    "be killed, even with SIGKILL, the helper holding the clipboard ends with it, and the\n"
    "clipboard no longer holds the password.\n"
    "\n"
    "  --seconds S  how long the password stays on the clipboard, 1 to 86400 (default 10)\n",
    {"VAULT", "NUMBER"},
    {{"--seconds", "", true}},
};

namespace {

constexpr int kDefaultSeconds = 10;
constexpr int kMaxSeconds = 86400;
constexpr auto kReadPatience = std::chrono::seconds(5);
constexpr auto kEndPatience = std::chrono::milliseconds(5000);

struct Backend {
    const char* package;
    const char* program;                // the helper it needs
    std::vector<const char*> copy;      // serves its standard input until replaced or ended
    int copyStop;                       // the signal that ends the copier (also when qvault dies)
    std::vector<const char*> read;      // prints what the clipboard holds
    std::vector<const char*> copyEmpty; // puts an empty text there and returns
};

// wl-copy keeps the text it serves in a file of its own (/tmp/wl-copy-buffer-*/stdin) and
// removes it only when it ends by itself, which it does once another program takes the
// clipboard; a signal ends it with the file left behind, the password in it. So it runs under a
// shell that, told to stop (by qvault, or by the kernel once qvault is gone), first takes the
// clipboard with nothing, which ends wl-copy the clean way; should the shell itself be killed,
// setpriv has the kernel kill wl-copy with it.
constexpr const char* kWaylandCopier =
    "trap 'kill -0 \"$copier\" 2>/dev/null && wl-copy --clear; wait \"$copier\"; exit' TERM\n"
    "exec 3<&0 </dev/null\n"
    "setpriv --pdeathsig KILL wl-copy --foreground --type 'text/plain;charset=utf-8' <&3 3<&- &\n"
    "copier=$!\n"
    "exec 3<&-\n"
    "wait \"$copier\"\n";

const Backend kX11{"xclip",
                   "xclip",
                   {"xclip", "-quiet", "-selection", "clipboard", "-in"},
                   SIGKILL,
                   {"xclip", "-out", "-selection", "clipboard"},
                   {"xclip", "-selection", "clipboard", "-in"}};
const Backend kWayland{"wl-clipboard",
                       "wl-copy",
                       {"sh", "-c", kWaylandCopier, "qvault-clip"},
                       SIGTERM,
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

// The program a command names, found on PATH as a shell finds it; nothing when there is none.
std::optional<std::string> findProgram(const char* name) {
    if (std::strchr(name, '/') != nullptr) {
        return access(name, X_OK) == 0 ? std::optional<std::string>(name) : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    for (;;) {
        const size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        const std::string candidate =
            (dir.empty() ? std::string(".") : std::string(dir)) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(colon + 1);
    }
}

// A helper program started with its standard input and output on pipes of ours (or on
// /dev/null), stderr always on /dev/null, the default signal dispositions and none blocked.
// It dies with this process, however this process ends: the kernel sends it SIGKILL when its
// parent is gone, so an xclip or wl-copy started here can never go on serving the password
// after qvault was killed (ending it releases the clipboard). Ended and reaped when it goes out
// of scope.
class Child {
public:
    Child() = default;
    ~Child() { end(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // False with errno set when it could not be started. stop is the signal that ends it, from
    // end() or from the kernel when this process is gone.
    bool start(const std::vector<const char*>& command, bool pipeIn, bool pipeOut,
               int stop = SIGKILL) {
        // Everything the new process needs is made before the fork; between fork and exec it
        // only calls what is safe there.
        const std::optional<std::string> program = findProgram(command[0]);
        if (!program) {
            errno = ENOENT;
            return false;
        }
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
        const Fd null(open("/dev/null", O_RDWR | O_CLOEXEC));
        // Tells why exec failed; closed unread by a successful exec.
        int report[2] = {-1, -1};
        if (null.get() < 0 || pipe2(report, O_CLOEXEC) != 0) {
            return false;
        }
        Fd reportRead(report[0]);
        Fd reportWrite(report[1]);
        std::vector<char*> argv;
        for (const char* argument : command) {
            argv.push_back(const_cast<char*>(argument));
        }
        argv.push_back(nullptr);
        const pid_t parent = getpid();

        pid_ = fork();
        if (pid_ < 0) {
            return false;
        }
        if (pid_ == 0) {
            runChild(program->c_str(), argv.data(), parent, stop,
                     pipeIn ? inRead.get() : null.get(), pipeOut ? outWrite.get() : null.get(),
                     null.get(), reportWrite.get());
        }
        stop_ = stop;
        reportWrite.reset();
        int childErrno = 0;
        ssize_t got = 0;
        while ((got = read(reportRead.get(), &childErrno, sizeof childErrno)) < 0 &&
               errno == EINTR) {
        }
        if (got > 0) {
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            errno = childErrno;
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

    // Ends it with its stop signal if it still runs, and with SIGKILL should it not end within
    // a few seconds; either way it is reaped.
    void end() {
        if (!running()) {
            return;
        }
        kill(pid_, stop_);
        const auto deadline = std::chrono::steady_clock::now() + kEndPatience;
        int status = 0;
        pid_t rc = 0;
        while ((rc = waitpid(pid_, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (rc == 0) {
            kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

private:
    // In the new process, between fork and exec: only calls that are safe there.
    [[noreturn]] static void runChild(const char* program, char* const* argv, pid_t parent,
                                      int stop, int in, int out, int err, int report) {
        // The race: should the parent have died before the signal was asked for, no signal
        // comes, and the new process would be adopted by another.
        if (prctl(PR_SET_PDEATHSIG, stop) != 0 || getppid() != parent) {
            _exit(127);
        }
        // Each descriptor is first lifted above the three it goes to, so that placing one
        // cannot close another (with a standard descriptor closed, a pipe may have got its
        // number); dup2 then leaves the placed ones open across exec.
        constexpr int kAbove = 3;
        in = fcntl(in, F_DUPFD_CLOEXEC, kAbove);
        out = fcntl(out, F_DUPFD_CLOEXEC, kAbove);
        err = fcntl(err, F_DUPFD_CLOEXEC, kAbove);
        report = fcntl(report, F_DUPFD_CLOEXEC, kAbove);
        int failure = EBADF;
        if (in >= 0 && out >= 0 && err >= 0 && dup2(in, STDIN_FILENO) == STDIN_FILENO &&
            dup2(out, STDOUT_FILENO) == STDOUT_FILENO &&
            dup2(err, STDERR_FILENO) == STDERR_FILENO) {
            struct sigaction byDefault {};
            byDefault.sa_handler = SIG_DFL;
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
                sigaction(signal, &byDefault, nullptr);
            }
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            execve(program, argv, environ);
            failure = errno;
        }
        while (report >= 0 && write(report, &failure, sizeof failure) < 0 && errno == EINTR) {
        }
        _exit(127);
    }

    pid_t pid_ = -1;
    int stop_ = SIGKILL;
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
    if (!findProgram(backend.program)) {
        return fail(notInstalled(backend, backend.program));
    }
    if (!copier.start(backend.copy, true, false, backend.copyStop)) {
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
            return fail(std::string(backend.program) + " could not put the password on the " +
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
