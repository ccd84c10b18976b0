// qvault protect, unprotect and passwd: whether the master password keys the vault file, and
// changing that password.

#include "tools/Commands.h"
#include "tools/Prompt.h"
#include "vault/Protection.h"

namespace qv::tool {

// protect takes only VAULT and has no options.
const Usage kProtectUsage{
    "protect",
    "VAULT",
    "key VAULT with its master password, so that a copy of it is worth nothing without it",
    "Makes VAULT a protected vault: its file is keyed with a key derived from the master\n"
    "password (Argon2id, about half a second and 256 MiB), no longer with the key built into\n"
    "the program, so a copy of the file (a backup, a stolen disk) shows nothing without the\n"
    "master password. Asks for the vault's master password (on a terminal without echo,\n"
    "else the first line of standard input). The vault is replaced in one step by a checked\n"
    "copy written beside it; refused while Quorvel or another command has it open. Backups\n"
    "made before stay unprotected.\n",
    {"VAULT"},
    {},
};

const Usage kUnprotectUsage{
    "unprotect",
    "VAULT",
    "key the protected VAULT with the built-in key again",
    "Makes the protected VAULT an ordinary vault again, keyed with the key built into the\n"
    "program; its master password stays the login's. Asks for the master password. The vault\n"
    "is replaced in one step by a checked copy written beside it; refused while Quorvel or\n"
    "another command has it open.\n",
    {"VAULT"},
    {},
};

const Usage kPasswdUsage{
    "passwd",
    "VAULT",
    "change the master password of VAULT",
    "Changes the master password of VAULT: asks for the present one (not for a vault that has\n"
    "none yet), then for the new one, twice on a terminal; from standard input that is not a\n"
    "terminal, one per line. A protected vault is keyed anew with a fresh salt and replaced in\n"
    "one step by a checked copy; an ordinary vault has its stored master password rewritten\n"
    "in one transaction.\n",
    {"VAULT"},
    {},
};

namespace {

// Only the account count is reported, as one line.
std::string counted(const vault::VaultCounts& counts) {
    return "accounts: " + std::to_string(counts.accounts) + "\n";
}

} // namespace

// The order matters. An already protected vault is refused first. Then the stored master password
// is read. A vault without one is refused, since the new key is derived from it. Only then is a
// password asked for and compared, and the vault is keyed with the given password only when it
// matches the stored one.
int runProtect(const Parsed& parsed, CommandVault&) {
    const std::string& path = parsed.positionals[0];
    std::string error;
    if (vault::isProtectedVault(path)) {
        return fail(path + " is protected already");
    }
    store::SecretBytes stored;
    // The stored password is read with printed warnings. A file that does not open fails here,
    // before any prompt.
    if (!vault::storedMasterPassword(path, stored, error, printedWarnings())) {
        return fail(error);
    }
    // An empty stored password means the vault has none yet. The message points to qvault passwd.
    if (stored.empty()) {
        return fail(path + " has no master password yet; give it one first (qvault passwd)");
    }
    store::SecretBytes given;
    if (!readPassword("Master password for " + path + ": ", given, error)) {
        return fail(error);
    }
    // The two secrets are compared as SecretBytes, so neither is copied into a plain string.
    if (!(given == stored)) {
        return fail(path + ": wrong master password");
    }
    vault::VaultCounts counts;
    // protectVault fills counts, which gives the "accounts:" line below.
    if (!vault::protectVault(path, given, counts, error, printedWarnings())) {
        return fail(error);
    }
    return writeStdout("protected " + path + "\n" + counted(counts))
               ? kSuccess
               : fail("cannot write the output");
}

// unprotect reads no password itself. unprotectVault does the work and fills counts for the
// report.
int runUnprotect(const Parsed& parsed, CommandVault&) {
    const std::string& path = parsed.positionals[0];
    vault::VaultCounts counts;
    std::string error;
    if (!vault::unprotectVault(path, counts, error, printedWarnings())) {
        return fail(error);
    }
    return writeStdout("unprotected " + path + "\n" + counted(counts))
               ? kSuccess
               : fail("cannot write the output");
}

// The present password is checked in one of two ways, then the new one is read. A protected vault
// is checked by unlocking it with the given password. An ordinary one compares it with the stored
// password, and a vault with no stored password asks nothing.
int runPasswd(const Parsed& parsed, CommandVault&) {
    const std::string& path = parsed.positionals[0];
    const std::string current = "Current master password for " + path + ": ";
    std::string error;
    store::SecretBytes given;
    // A protected vault's stored password is not compared here. Only unlocking shows whether the
    // given one is right.
    if (vault::isProtectedVault(path)) {
        if (!readPassword(current, given, error) || !vault::unlockVault(path, given, error)) {
            return fail(error);
        }
    } else {
        store::SecretBytes stored;
        if (!vault::storedMasterPassword(path, stored, error, printedWarnings())) {
            return fail(error);
        }
        if (!stored.empty()) {
            if (!readPassword(current, given, error)) {
                return fail(error);
            }
            if (!(given == stored)) {
                return fail(path + ": wrong master password");
            }
        }
    }
    store::SecretBytes chosen;
    // The new password is read only after the present one has been accepted. On a terminal it is
    // typed twice.
    if (!readNewPassword("New master password: ", chosen, error)) {
        return fail(error);
    }
    vault::VaultCounts counts;
    // changeMasterPassword handles both kinds of vault, as the usage text describes. Only a
    // one-line confirmation is printed.
    if (!vault::changeMasterPassword(path, chosen, counts, error, printedWarnings())) {
        return fail(error);
    }
    return writeStdout("changed the master password of " + path + "\n")
               ? kSuccess
               : fail("cannot write the output");
}

} // namespace qv::tool
