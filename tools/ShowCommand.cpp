// One account's ten fields, labelled as the account manager labels its detail boxes.

#include "forms/ControlNames.h"
#include "forms/FormDefinition.h"
#include "tools/Commands.h"
#include "vault/AccountByNumber.h"
#include "vault/Text.h"

#include <array>
#include <string_view>

namespace qv::tool {

// Both options are plain flags with no short form. NUMBER is checked by checkShow before the
// command runs.
const Usage kShowUsage{
    "show",
    "VAULT NUMBER [--show-password] [--show-answers]",
    "show every field of the account numbered NUMBER",
    "Shows the ten fields of the account numbered NUMBER, one per line, each after the label\n"
    "the account manager shows beside it (编号：, 网站名：, 账户：, 密码：, 网址：, 邮箱账号：,\n"
    "备注：, 密保1：, 密保2：, 密保3：). The password is shown as ******** unless\n"
    "--show-password is given, and the answers to the three security questions (密保1：,\n"
    "密保2：, 密保3：), which open the account as a password does, are shown as ********\n"
    "unless --show-answers is given; an empty field shows nothing after its label.\n"
    "Line breaks, tabs, backslashes and other control characters in a field are shown as\n"
    "escapes (\\n, \\t, \\\\, \\xNN), and so are the invisible characters that would change\n"
    "what the terminal shows (U+202E, which turns the rest of a line around, soft hyphens,\n"
    "byte order marks: \\u202e, \\u00ad, \\ufeff), so every field stays on its line as it is.\n"
    "\n"
    "  --show-password  show the password itself\n"
    "  --show-answers   show the answers to the security questions themselves\n",
    {"VAULT", "NUMBER"},
    {{"--show-password", "", false}, {"--show-answers", "", false}},
};

namespace {

// Ties a column of the account row to the label shown for it, so the output follows the detail
// panel's order, not the column order.
struct ShownField {
    int column;                   // position in the account table
    forms::Control<QLabel> label; // the label beside the field's box in the account manager's form
};

// In the order the account manager's detail panel reads, top left first.
constexpr std::array<ShownField, store::kAccountColumnCount> kShownFields{{
    {store::kNumberColumn, forms::manager::kNumberLabel},
    {store::kSiteColumn, forms::manager::kSiteLabel},
    {store::kAccountNameColumn, forms::manager::kAccountLabel},
    {store::kPasswordColumn, forms::manager::kPasswordLabel},
    {store::kUrlColumn, forms::manager::kUrlLabel},
    {store::kEmailColumn, forms::manager::kEmailLabel},
    {store::kNoteColumn, forms::manager::kNoteLabel},
    {store::kQuestion1Column, forms::manager::kQuestion1Label},
    {store::kQuestion2Column, forms::manager::kQuestion2Label},
    {store::kQuestion3Column, forms::manager::kQuestion3Label},
}};

// Looks the label up by name in the account manager form's controls. A label that is not found
// gives an empty string, and the line then holds the field's text alone.
std::string labelText(forms::Control<QLabel> label) {
    for (const forms::ControlDefinition& control : forms::kAccountManagerForm.controls) {
        if (std::u16string_view(control.name) == label.name) {
            // The form tables hold UTF-16; the terminal gets UTF-8.
            return vault::utf8(control.text);
        }
    }
    return {};
}

} // namespace

// Rejects a NUMBER that is not a valid account number before the command runs. runShow
// dereferences the parsed number without checking it again.
std::optional<int> checkShow(const Parsed& parsed) {
    return checkAccountNumber(kShowUsage, parsed.positionals[1]);
}

int runShow(const Parsed& parsed, CommandVault& vault) {
    const long long number = *vault::parseAccountNumber(parsed.positionals[1]);
    vault::AccountTexts texts;
    std::string error;
    // readAccount fills texts, one string per account column, indexed by column number. An account
    // that cannot be read gives the error line and nothing is printed.
    if (!vault::readAccount(vault.handle(), vault.path, vault.columns, number, texts, error)) {
        return fail(error);
    }
    const bool showPassword = parsed.has("--show-password");
    const bool showAnswers = parsed.has("--show-answers");
    std::string lines;
    for (const ShownField& field : kShownFields) {
        const std::string& text = texts[static_cast<size_t>(field.column)];
        lines += labelText(field.label);
        // Only the three security-question answers count as answers. They are masked like the
        // password, because each opens the account as the password does.
        const bool answer = field.column == store::kQuestion1Column ||
                            field.column == store::kQuestion2Column ||
                            field.column == store::kQuestion3Column;
        // A masked field that is empty stays empty, so an empty secret shows nothing after its
        // label, just like any other empty field.
        if ((field.column == store::kPasswordColumn && !showPassword) || (answer && !showAnswers)) {
            // A fixed mask, so not even the secret's length shows.
            lines += text.empty() ? "" : "********";
        } else {
            // Shown text is escaped, so a line break, tab or direction-changing character in a
            // field cannot move or reorder the output lines.
            lines += escapeForLine(text);
        }
        // Each of the ten fields gets exactly one line, starting with its label.
        lines += '\n';
    }
    return writeStdout(lines) ? kSuccess : fail("cannot write the output");
}

} // namespace qv::tool
