/*
 * Builds two strings: qvault's man page and a bash completion script, both from the command table
 * that commands() returns, so each command's name, synopsis, help text and options appear as its
 * help gives them. escaped turns any text into literal text for the man macros. lines splits a
 * help text at its newlines. paragraphs turns a help text's layout into .PP and .TP paragraphs:
 * blank lines, entries indented by two blanks, and deeper-indented continuation lines. manualPage
 * puts fixed sections around one section per command. bashCompletion writes one case arm per
 * command, listing --help and that command's options.
 */
#include "tools/Manual.h"

#include "tools/Commands.h"

#include <vector>

namespace qv::tool {

namespace {

// Text as the man macros read it: a backslash is the escape character, a hyphen typed in a
// command line must stay a minus sign, and a line may not start a request.
std::string escaped(std::string_view text) {
    // Every character is mapped on its own. For example, "--dry-run" becomes "\-\-dry\-run", and a
    // backslash becomes "\e", which prints as a backslash.
    std::string out;
    for (const char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // A '.' or '\'' at the start of an output line would be read as a request. The zero-width "\&"
    // in front keeps it as text.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

// Splits at each '\n'. A final newline adds no empty last piece, while an empty line inside the
// text is kept: "a\n\nb" gives "a", "", "b", and "a\n" gives only "a".
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        out.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

// A help text as man paragraphs. Its lines are filled anew; a line indented by two blanks starts
// an entry of a list (the term, two or more blanks, then its meaning), and a line indented
// further goes on with the entry above it.
std::string paragraphs(std::string_view text) {
    // The first paragraph is opened here, so text before any blank line is still in a paragraph.
    std::string out = ".PP\n";
    bool inEntry = false;
    for (const std::string_view line : lines(text)) {
        // A blank line closes any list entry and starts a new paragraph.
        if (line.empty()) {
            out += ".PP\n";
            inEntry = false;
            continue;
        }
        // indent is npos for a line of blanks only.
        const std::size_t indent = line.find_first_not_of(' ');
        // Exactly two blanks start an entry. From "  --dry-run    list what would be added", the
        // term "--dry-run" goes in bold on the .TP line, and the text from the first non-blank
        // after the double blank becomes the entry's body. Without a double blank, only the term
        // is written.
        if (indent == 2) {
            const std::string_view entry = line.substr(2);
            const std::size_t gap = entry.find("  ");
            out += ".TP\n\\fB" + escaped(entry.substr(0, gap)) + "\\fR\n";
            if (gap != std::string_view::npos) {
                out += escaped(entry.substr(entry.find_first_not_of(' ', gap))) + "\n";
            }
            inEntry = true;
            continue;
        }
        // A deeper indent continues the entry above it, without its leading blanks. The same
        // indent outside an entry falls through and is handled as ordinary text.
        if (indent > 2 && inEntry) {
            out += escaped(line.substr(indent)) + "\n";
            continue;
        }
        // An ordinary line after an entry needs a new .PP, or it would be set inside the entry's
        // indented body.
        if (inEntry) {
            out += ".PP\n";
            inEntry = false;
        }
        // The leading blanks are stripped. A line of blanks only is kept whole, since indent is
        // npos for it.
        out += escaped(line.substr(indent == std::string_view::npos ? 0 : indent)) + "\n";
    }
    return out;
}

} // namespace

std::string manualPage(std::string_view version) {
    // The date field of .TH is left empty, and the version passed in is placed in the footer.
    std::string page =
        ".TH QVAULT 1 \"\" \"Quorvel " + std::string(version) +
        "\" \"User Commands\"\n"
        ".SH NAME\n"
        "qvault \\- work on a Quorvel vault file from the command line\n"
        ".SH SYNOPSIS\n"
        ".B qvault\n.I COMMAND\n.RI [ ARGUMENTS ]\n.br\n"
        ".B qvault\n.I COMMAND\n.B \\-\\-help\n.br\n"
        ".B qvault\n.BR \\-\\-help \" | \" \\-\\-version\n"
        ".SH DESCRIPTION\n"
        ".B qvault\n"
        "checks, backs up, restores, exports and imports the encrypted vault file of\n"
        ".BR quorvel (1),\n"
        "and finds, shows, copies and analyzes the accounts in it, through the same "
        "store as the program.\n";
    // The shared text on where the program keeps its vault is set as paragraphs right after the
    // description.
    page += paragraphs(kWhereTheProgramKeepsItsVault);
    page += ".SH COMMANDS\n";
    // One .SS section per command, titled "qvault <command> <synopsis>". Both parts are escaped so
    // that their hyphens print as minus signs.
    for (const Command& command : commands()) {
        page += ".SS \"qvault " + escaped(command.usage.command) + " " +
                escaped(command.usage.synopsis) + "\"\n";
        page += paragraphs(command.usage.description);
    }
    // The exit status section documents 0, 1 and 2, with warnings on stderr never changing the
    // status.
    page += ".SH OPTIONS\n"
            ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\n"
            "After a command: that command's help. Alone: every command in short.\n"
            ".TP\n\\fB\\-\\-version\\fR\nThe version of qvault.\n"
            ".SH EXIT STATUS\n"
            ".TP\n\\fB0\\fR\nsuccess\n"
            ".TP\n\\fB1\\fR\nthe operation failed; one line on standard error says why, and "
            "nothing was changed\n"
            ".TP\n\\fB2\\fR\nbad usage (unknown command or option, wrong number of arguments); "
            "one line on standard error\n"
            ".PP\n"
            "Warnings (\\fBqvault: warning: ...\\fR) may precede the result on standard error; "
            "they never change the exit status.\n"
            ".SH FILES\n"
            ".TP\n.I ~/.local/share/quorvel/qv.mdb\n"
            "The vault of Quorvel installed from its package "
            "(\\fI$XDG_DATA_HOME/quorvel/qv.mdb\\fR).\n"
            ".SH SEE ALSO\n"
            ".BR quorvel (1)\n";
    return page;
}

std::string bashCompletion() {
    std::string names;
    std::string cases;
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) about "literal" + string here.
    for (const Command& command : commands()) {
        // Each name is followed by a blank, so names runs straight into "--help --version" in the
        // list offered for the first word.
        names.append(command.usage.command).append(" ");
        // Every command offers --help, then each option's long name and, when it has one, its
        // short name.
        std::string options = "--help";
        for (const Option& option : command.usage.options) {
            options.append(" ").append(option.name);
            if (!option.shortName.empty()) {
                options.append(" ").append(option.shortName);
            }
        }
        // This gives one case arm per command. For example: `    import) options="--help --dry-run
        // --show-master-password" ;;`.
        cases.append("    ").append(command.usage.command).append(") options=\"");
        cases.append(options).append("\" ;;\n");
    }
    // At the first word, the script completes commands. After that, an unknown command gets
    // nothing. After an option that takes a value, it offers a fixed set, nothing at all, or file
    // names. A word starting with '-' gets the command's options, and anything else gets file
    // names.
    return "# bash completion for qvault, the vault tool of Quorvel. Written from qvault's command "
           "table.\n"
           "_qvault() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} options\n"
           "    COMPREPLY=()\n"
           "    if [ \"$COMP_CWORD\" -eq 1 ]; then\n"
           "        mapfile -t COMPREPLY < <(compgen -W \"" +
           names +
           "--help --version\" -- \"$cur\")\n"
           "        return\n"
           "    fi\n"
           "    case ${COMP_WORDS[1]} in\n" +
           cases +
           "    *) return ;;\n"
           "    esac\n"
           "    case $prev in\n"
           "    -o | --output | --hibp | --hibp-unsorted) ;;\n"
           "    --classes)\n"
           "        mapfile -t COMPREPLY < <(compgen -W \"lower upper digits symbols\" -- "
           "\"$cur\")\n"
           "        return\n"
           "        ;;\n"
           "    --length | --count | --words | --seconds) return ;;\n"
           "    *)\n"
           "        if [[ $cur == -* ]]; then\n"
           "            mapfile -t COMPREPLY < <(compgen -W \"$options\" -- \"$cur\")\n"
           "            return\n"
           "        fi\n"
           "        ;;\n"
           "    esac\n"
           "    # Vaults, backups and import files: file names, with blanks kept whole.\n"
           "    compopt -o filenames 2>/dev/null\n"
           "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "}\n"
           "complete -F _qvault qvault\n";
}

} // namespace qv::tool
