// New passwords and passphrases from the kernel's cryptographic random source.

#include "tools/Commands.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace qv::tool {

namespace {

// Debian's diceware package ships the EFF's long word list (7,776 words, about 12.9 bits each).
constexpr const char* kWordList =
    "/usr/lib/python3/dist-packages/diceware/wordlists/wordlist_en_eff.txt";

constexpr int kDefaultLength = 20;
constexpr int kMaxLength = 4096;
constexpr int kMaxWords = 1000;
constexpr int kMaxCount = 1000000;
// Output is written once it reaches 1 << 16 = 65,536 bytes.
constexpr size_t kOutputChunk = 1 << 16;

// Writes the output once it has grown to a chunk, or when the last line is in, so a million long
// passwords are never held at once. False when it could not be written.
bool writeInChunks(std::string& output, bool last) {
    // While the buffer is below a chunk and this is not the last line, output keeps collecting.
    if (output.size() < kOutputChunk && !last) {
        return true;
    }
    // The buffer is emptied even when the write fails; the caller stops on false.
    const bool written = writeStdout(output);
    output.clear();
    return written;
}

struct CharacterClass {
    std::string_view name;
    std::string_view characters;
};

// No character belongs to two classes, which lets randomPassword map each drawn character back to
// exactly one class.
constexpr std::array<CharacterClass, 4> kClasses{{
    {"lower", "abcdefghijklmnopqrstuvwxyz"},
    {"upper", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
    {"digits", "0123456789"},
    {"symbols", "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~"},
}};

// Characters that are easily taken for one another when read or typed from paper.
constexpr std::string_view kSimilar = "0Oo1lI|";

} // namespace

const Usage kGenerateUsage{
    "generate",
    "[--length N] [--classes LIST] [--exclude-similar] [--words N] [--count N]",
    "print a new random password or passphrase",
    "Prints a new random password, and nothing else. Every character comes from the kernel's\n"
    "cryptographic random source (getrandom) without modulo bias, and the password holds at\n"
    "least one character of every requested class: among all such passwords of the length,\n"
    "each is equally likely.\n"
    "With --words N it prints a passphrase instead: N words, separated by single blanks, from\n"
    "the EFF's long word list of 7,776 words (about 12.9 bits per word) that Debian's diceware\n"
    "package ships.\n"
    "\n"
    "  --length N         the password's length in characters (default 20)\n"
    "  --classes LIST     the classes to use, separated by commas: lower, upper, digits,\n"
    "                     symbols (default all four); symbols are ASCII punctuation\n"
    "  --exclude-similar  leave out characters easily confused: 0 O o 1 l I |\n"
    "  --words N          a passphrase of N words; not with the three options above\n"
    "  --count N          print N passwords, one per line (default 1)\n",
    {},
    {{"--length", "", true},
     {"--classes", "", true},
     {"--exclude-similar", "", false},
     {"--words", "", true},
     {"--count", "", true}},
};

namespace {

// Random bytes from getrandom, fetched a block at a time.
class RandomSource {
public:
    // Four bytes, the first one highest, make one 32-bit value.
    uint32_t next32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | nextByte();
        }
        return value;
    }

    // A uniform value in [0, bound): values from the incomplete last stretch of 2^32 are
    // drawn again, so no value is more likely than another.
    uint32_t below(uint32_t bound) {
        // limit + 1 is the largest multiple of bound that fits in 2^32. For bound 10, UINT32_MAX %
        // 10 = 5, so limit = 4294967295 - 6 = 4294967289, and the 4294967290 accepted values split
        // evenly over 0 to 9. For bound 256, (255 + 1) % 256 = 0, so nothing is rejected.
        const uint32_t limit = UINT32_MAX - (UINT32_MAX % bound + 1) % bound;
        for (;;) {
            const uint32_t value = next32();
            if (value <= limit) {
                return value % bound;
            }
        }
    }

private:
    uint8_t nextByte() {
        // used_ starts at the block size, so the first byte drawn triggers the first refill.
        if (used_ == block_.size()) {
            refill();
        }
        return block_[used_++];
    }

    void refill() {
        size_t filled = 0;
        while (filled < block_.size()) {
            // getrandom may return fewer bytes than asked for, so the loop goes on from filled
            // until the block is full. EINTR is retried, and any other error throws.
            const ssize_t got = getrandom(block_.data() + filled, block_.size() - filled, 0);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw std::runtime_error(std::string("the system's random source failed: ") +
                                         std::strerror(errno));
            }
            filled += static_cast<size_t>(got);
        }
        used_ = 0;
    }

    std::array<uint8_t, 512> block_{};
    size_t used_ = block_.size();
};

std::optional<int> parseCount(const std::string& text, int least, int most) {
    int value = 0;
    // from_chars accepts no leading blank or plus sign, so " 5" and "+5" fail, while "-5" parses
    // and then fails the range check. "20x" fails because end must reach the end of the text, and
    // "007" reads as 7.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < least ||
        value > most) {
        return std::nullopt;
    }
    return value;
}

// Draws whole passwords and keeps the first that holds every class, so each valid password is
// equally likely (placing one character of each class first and shuffling would favour the
// small classes).
std::string randomPassword(RandomSource& random, const std::vector<std::string>& classes,
                           int length) {
    std::string alphabet;
    // classOf maps each byte to the index of its class, or -1 for bytes in none. The lookup below
    // never meets -1, since every drawn character comes from alphabet.
    std::vector<int> classOf(256, -1);
    for (size_t i = 0; i < classes.size(); ++i) {
        alphabet += classes[i];
        for (const char c : classes[i]) {
            classOf[static_cast<unsigned char>(c)] = static_cast<int>(i);
        }
    }
    std::string password(static_cast<size_t>(length), '\0');
    // Each pass draws a full password, and one that misses a class is thrown away whole. With a
    // single class, the first pass always succeeds.
    for (;;) {
        std::vector<bool> seen(classes.size(), false);
        size_t seenCount = 0;
        for (char& c : password) {
            c = alphabet[random.below(static_cast<uint32_t>(alphabet.size()))];
            const auto owner = static_cast<size_t>(classOf[static_cast<unsigned char>(c)]);
            if (!seen[owner]) {
                seen[owner] = true;
                ++seenCount;
            }
        }
        if (seenCount == classes.size()) {
            return password;
        }
    }
}

bool readWordList(std::vector<std::string>& words, std::string& error) {
    std::ifstream file(kWordList);
    if (!file) {
        error = std::string("cannot read the word list ") + kWordList +
                " (install the Debian package diceware)";
        return false;
    }
    // Lines are "DICE<TAB>word"; a line without dice numbers is the word itself.
    std::set<std::string> distinct;
    std::string line;
    while (std::getline(file, line)) {
        // A CR before the line end is dropped, so a list with CRLF lines reads the same as one
        // with LF.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // The text after the last tab is the word: "11111\tabacus" gives abacus, and a line
        // without a tab is taken whole.
        const size_t tab = line.rfind('\t');
        std::string word = tab == std::string::npos ? line : line.substr(tab + 1);
        if (!word.empty()) {
            // The set drops repeated words and sorts them; order does not matter for a uniform
            // draw, but a repeat would make its word more likely.
            distinct.insert(std::move(word));
        }
    }
    words.assign(distinct.begin(), distinct.end());
    // Fewer than two distinct words, as in an empty file, is refused.
    if (words.size() < 2) {
        error = std::string("the word list ") + kWordList + " holds no words";
        return false;
    }
    return true;
}

} // namespace

int runGenerate(const Parsed& parsed, CommandVault&) {
    const auto refuse = [](const std::string& message) {
        return badUsage(kGenerateUsage.command, message);
    };
    int count = 1;
    if (parsed.has("--count")) {
        // --count is checked first and applies to passwords and passphrases alike.
        const auto value = parseCount(parsed.options.at("--count"), 1, kMaxCount);
        if (!value) {
            return refuse("--count takes a number from 1 to " + std::to_string(kMaxCount));
        }
        count = *value;
    }
    RandomSource random;
    std::string output;

    if (parsed.has("--words")) {
        // The mix of options is refused before the word list is read.
        if (parsed.has("--length") || parsed.has("--classes") || parsed.has("--exclude-similar")) {
            return refuse("--words makes a passphrase; --length, --classes and --exclude-similar "
                          "are for passwords");
        }
        const auto words = parseCount(parsed.options.at("--words"), 1, kMaxWords);
        if (!words) {
            return refuse("--words takes a number from 1 to " + std::to_string(kMaxWords));
        }
        std::vector<std::string> list;
        std::string error;
        if (!readWordList(list, error)) {
            return fail(error);
        }
        for (int n = 0; n < count; ++n) {
            for (int i = 0; i < *words; ++i) {
                // Each word is drawn uniformly and independently from the distinct words and
                // joined with single blanks, with none before the first.
                output += (i ? " " : "") + list[random.below(static_cast<uint32_t>(list.size()))];
            }
            output += '\n';
            // n + 1 == count marks the last line, which forces the final write however small the
            // buffer is.
            if (!writeInChunks(output, n + 1 == count)) {
                return fail("cannot write the output");
            }
        }
        return kSuccess;
    }

    std::set<std::string_view> wanted;
    if (parsed.has("--classes")) {
        std::string_view list = parsed.options.at("--classes");
        while (true) {
            // The list is split at each comma. An empty name, as in lower, or lower,,digits, is an
            // unknown class and is refused, and repeated names merge in the set.
            const size_t comma = list.find(',');
            const std::string_view name = list.substr(0, comma);
            bool known = false;
            for (const CharacterClass& characterClass : kClasses) {
                known = known || characterClass.name == name;
            }
            if (!known) {
                return refuse("unknown class '" + std::string(name) +
                              "' (classes: lower, upper, digits, symbols)");
            }
            wanted.insert(name);
            if (comma == std::string_view::npos) {
                break;
            }
            list.remove_prefix(comma + 1);
        }
    }
    std::vector<std::string> classes;
    // Classes are taken in kClasses order whatever order the list gives; without --classes, wanted
    // stays empty and all four are used.
    for (const CharacterClass& characterClass : kClasses) {
        if (!wanted.empty() && !wanted.contains(characterClass.name)) {
            continue;
        }
        std::string characters;
        for (const char c : characterClass.characters) {
            // --exclude-similar removes characters within each class: digits, for example, become
            // 23456789.
            if (!parsed.has("--exclude-similar") || kSimilar.find(c) == std::string_view::npos) {
                characters += c;
            }
        }
        classes.push_back(std::move(characters));
    }
    int length = kDefaultLength;
    if (parsed.has("--length")) {
        const auto value = parseCount(parsed.options.at("--length"), 1, kMaxLength);
        if (!value) {
            return refuse("--length takes a number from 1 to " + std::to_string(kMaxLength));
        }
        length = *value;
    }
    // Every class needs at least one place: --length 3 with all four classes is refused, since
    // randomPassword's loop could never find a password holding all of them.
    if (static_cast<size_t>(length) < classes.size()) {
        return refuse("--length " + std::to_string(length) +
                      " is too short to hold one character " + "of each of the " +
                      std::to_string(classes.size()) + " classes");
    }
    for (int n = 0; n < count; ++n) {
        // The passwords go out one per line and are written chunk by chunk, so a large --count is
        // never held in memory at once.
        output += randomPassword(random, classes, length) + '\n';
        if (!writeInChunks(output, n + 1 == count)) {
            return fail("cannot write the output");
        }
    }
    return kSuccess;
}

} // namespace qv::tool
