/*
 * Checks quorvel's arguments before the toolkit starts. Help and version print to stdout and
 * return an exit code, anything the toolkit would not take returns 2 with one line on stderr, and
 * nullopt lets start-up go on. HandleCommandLine walks argv from left to right, and the first
 * help, version or error ends the walk. Three tables decide whether a toolkit option is a bare
 * flag, takes the next argument as its value, or carries its value after '='. The help's vault
 * paragraph depends on the layout: the data folder when installed, and the running executable's
 * folder otherwise.
 */
#include "app/CommandLine.h"

#include "store/VaultFile.h"

#include <QFile>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace qv::app {

namespace {

// The options QGuiApplication, QApplication and the X11 platform take; they reach the toolkit
// unchanged. A session manager restarts a program with -session, a user may pick -platform.
constexpr std::string_view kToolkitOptionsWithValue[] = {"platform",
                                                         "platformpluginpath",
                                                         "platformtheme",
                                                         "plugin",
                                                         "qwindowgeometry",
                                                         "geometry",
                                                         "qwindowicon",
                                                         "icon",
                                                         "qwindowtitle",
                                                         "title",
                                                         "session",
                                                         "display",
                                                         "name",
                                                         "visual",
                                                         "style",
                                                         "stylesheet"};
// These flags take no value, so the argument after one is checked as an option of its own.
constexpr std::string_view kToolkitFlags[] = {"reverse", "testability", "widgetcount", "nograb",
                                              "dograb"};
// Matched by prefix, so "-style=fusion" passes with its value attached, while "-style fusion" is
// matched by the table above.
constexpr std::string_view kToolkitOptionsWithEquals[] = {
    "style=", "stylesheet=", "qmljsdebugger="};

// Exact match only, so "-platformx" is refused rather than taken for "-platform".
template <std::size_t N> bool among(std::string_view name, const std::string_view (&names)[N]) {
    for (const std::string_view candidate : names) {
        if (name == candidate) {
            return true;
        }
    }
    return false;
}

template <std::size_t N>
bool startsWithOneOf(std::string_view name, const std::string_view (&prefixes)[N]) {
    for (const std::string_view prefix : prefixes) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// Where this build keeps the vault, as a paragraph of the help.
std::string vaultPlace(Layout layout) {
    if (layout == Layout::Installed) {
        const QString directory = InstalledVaultDirectory();
        // encodeName turns the path into the file system's bytes, the form printf needs.
        const std::string vault = directory.isEmpty() ? std::string("(you have no home folder)")
                                                      : QFile::encodeName(directory).toStdString() +
                                                            "/" + store::kVaultFileName;
        return "The vault is " + vault +
               "\n($XDG_DATA_HOME/quorvel/qv.mdb, by default ~/.local/share/quorvel/qv.mdb). The "
               "first start\nmakes an empty one there, readable by you alone.\n";
    }
    std::error_code error;
    // When the link cannot be read, the help names the bare file name instead of a full path.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string vault = error ? std::string(store::kVaultFileName)
                                    : (self.parent_path() / store::kVaultFileName).string();
    return "The vault is " + vault +
           ",\nbeside the executable. It must exist: qvault init PATH makes an empty one.\n";
}

void printHelp(Layout layout) {
    // The vault paragraph ends in a newline, and the format adds another, which leaves a blank
    // line before the qvault sentence.
    std::printf(
        "usage: quorvel [--help] [--version]\n"
        "\n"
        "Quorvel keeps the accounts of your web sites behind one master password, in one\n"
        "encrypted vault file. The first start asks you to choose the master password, every\n"
        "later start asks for it, and then the account manager lists your accounts.\n"
        "\n"
        "%s\n"
        "The command-line tool qvault backs it up, checks, imports and exports it (qvault "
        "--help).\n"
        "\n"
        "  -h, --help  show this help and exit\n"
        "  --version   show the version and exit\n"
        "\n"
        "The toolkit's own options (-platform NAME, -style NAME, -session ID, ...) are passed to\n"
        "it. Exit codes: 0 when the last window was closed, 2 for bad usage, 255 after a\n"
        "run-time error.\n",
        vaultPlace(layout).c_str());
}

int badUsage(const std::string& message) {
    std::fprintf(stderr, "quorvel: %s (see quorvel --help)\n", message.c_str());
    // This is the same code 2 that the help text promises for bad usage.
    return 2;
}

int printed() {
    // Returns 1 when stdout cannot be flushed or has already failed, for example when writing to a
    // closed pipe, so output that never arrived is not reported as success.
    return std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1;
}

} // namespace

const char* Version() {
    return QV_VERSION;
}

std::optional<int> HandleCommandLine(int argc, char** argv, Layout layout) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            printHelp(layout);
            // Help wins only if it comes before any bad argument: "quorvel --help --bogus" returns
            // 0, but "quorvel --bogus --help" returns 2.
            return printed();
        }
        if (argument == "--version") {
            std::printf("quorvel %s\n", Version());
            return printed();
        }
        // There are no positional arguments, so a lone "-" or any argument without a leading dash
        // is refused.
        if (argument.size() < 2 || argument[0] != '-') {
            return badUsage("unexpected argument " + std::string(argument));
        }
        // The toolkit takes its options with one dash or two.
        const std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
        if (among(name, kToolkitOptionsWithValue)) {
            // For example, "quorvel -session" with nothing after it stops with "-session needs a
            // value".
            if (i + 1 >= argc) {
                return badUsage(std::string(argument) + " needs a value");
            }
            // The value is skipped unchecked, so in "-platform -h" the "-h" is the platform's
            // name, not a request for help.
            ++i;
        } else if (!among(name, kToolkitFlags) &&
                   !startsWithOneOf(name, kToolkitOptionsWithEquals)) {
            return badUsage("unknown option " + std::string(argument));
        }
    }
    // argv is left untouched, so QApplication still sees and consumes every toolkit option.
    return std::nullopt;
}

} // namespace qv::app
