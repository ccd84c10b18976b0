#include "tools/Prompt.h"

#include "tools/Cli.h"
#include "vault/Protection.h"
#include "vault/Text.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace qv::tool {

namespace {

// The program's entry box takes 32767 characters; in UTF-8 that is at most three times as
// many bytes.
constexpr size_t kLongestPassword = 3 * 32767;

// The terminal as it was before echo was turned off, for a signal that ends the process while
// a password is typed: the shell must not be left without echo.
termios savedTerminal{};
volatile sig_atomic_t echoIsOff = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreEchoAndEnd(int signal) {
    if (echoIsOff != 0) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    }
    // Then ended by the same signal, with its usual effect.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Reads one line from standard input byte by byte, so that nothing after it is taken (the new
// password, or the CSV of an import, may follow on the same input).
bool readLine(store::SecretBytes& password, std::string& error) {
    store::SecretBytes line(kLongestPassword);
    size_t length = 0;
    unsigned char c = 0;
    bool ok = true;
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::string("cannot read the password: ") + std::strerror(errno);
            ok = false;
            break;
        }
        if (got == 0) {
            if (length == 0) {
                error = "no password given (the input ended)";
                ok = false;
            }
            break;
        }
        if (c == '\n') {
            break;
        }
        if (length == line.size()) {
            error = "the password is too long";
            ok = false;
            break;
        }
        line.data()[length++] = c;
    }
    store::wipe(&c, sizeof c);
    if (!ok) {
        return false;
    }
    line.shrink(length);
    password = std::move(line);
    return true;
}

bool readFromTerminal(const std::string& prompt, store::SecretBytes& password, std::string& error) {
    termios quiet{};
    if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
        return readLine(password, error);
    }
    std::fprintf(stderr, "%s", prompt.c_str());
    std::fflush(stderr);
    quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // The Enter that ends the password still moves to the next line.
    quiet.c_lflag |= ECHONL;
    struct sigaction ending {};
    ending.sa_handler = restoreEchoAndEnd;
    sigemptyset(&ending.sa_mask);
    struct sigaction before[std::size(kEndingSignals)]{};
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        ::sigaction(kEndingSignals[i], &ending, &before[i]);
    }
    echoIsOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0 ? 1 : 0;
    const bool ok = readLine(password, error);
    if (echoIsOff != 0) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
        echoIsOff = 0;
    }
    for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
        ::sigaction(kEndingSignals[i], &before[i], nullptr);
    }
    return ok;
}

bool stdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

} // namespace

bool readPassword(const std::string& prompt, store::SecretBytes& password, std::string& error) {
    return stdinIsTerminal() ? readFromTerminal(prompt, password, error)
                             : readLine(password, error);
}

bool readNewPassword(const std::string& prompt, store::SecretBytes& password, std::string& error) {
    if (!readPassword(prompt, password, error)) {
        return false;
    }
    if (password.empty()) {
        error = "the new master password is empty";
        return false;
    }
    // The login window must be able to take it: text, one line, no control characters.
    if (!vault::isValidUtf8(password.view())) {
        error = "the new master password is not valid UTF-8";
        return false;
    }
    for (const unsigned char c : password.bytes()) {
        if (c < 0x20 || c == 0x7F) {
            error = "the new master password holds a control character";
            return false;
        }
    }
    if (stdinIsTerminal()) {
        store::SecretBytes again;
        if (!readPassword("Repeat it: ", again, error)) {
            return false;
        }
        if (!(again == password)) {
            error = "the two entries differ; nothing changed";
            return false;
        }
    }
    return true;
}

std::optional<int> checkMasterPassword(const std::string& path, bool showsPasswords) {
    const std::string prompt = "Master password for " + path + ": ";
    std::string error;
    store::SecretBytes given;
    if (vault::isProtectedVault(path)) {
        if (!readPassword(prompt, given, error) || !vault::unlockVault(path, given, error)) {
            return fail(error);
        }
        return std::nullopt;
    }
    store::SecretBytes stored;
    if (!showsPasswords ||
        !vault::storedMasterPassword(path, stored, error, {.warning = warn, .progress = {}}) ||
        stored.empty()) {
        return std::nullopt;
    }
    if (!readPassword(prompt, given, error)) {
        return fail(error);
    }
    if (!(given == stored)) {
        return fail(path + ": wrong master password");
    }
    return std::nullopt;
}

} // namespace qv::tool
