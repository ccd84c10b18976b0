// Fuzzes the search: quoteSqlText and the statement the search button sends, over a vault whose
// site names come from the input. The statement must always run, and for a text without the
// wildcards % and _ the records found must be exactly those whose site name contains the text
// (compared as the engine's LIKE compares: A to Z match either case).
//
// Input: a mode byte, then up to six site names and the search text, separated by NUL bytes (no
// text holds a NUL: no edit box can take one). An odd mode byte decodes the texts as UTF-16,
// which lets unpaired surrogates through; an even one as UTF-8.
#include "fuzz/ScratchVault.h"
#include "store/Keys.h"
#include "store/Statements.h"
#include "store/VaultFile.h"
#include "store/VaultRecordSet.h"

#include <sqlite3.h>

#include <QStringEncoder>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace qv;

namespace {

constexpr int kRecords = 6;

// One vault for the whole run: opening a vault derives its key, which is slow by design.
struct Vault {
    fuzz::ScratchVault scratch{"search"}; // first, so that it outlives the connection
    store::VaultConnection connection;
    store::VaultRecordSet found;
    std::string lastError;

    Vault() {
        scratch.connect(connection);
        for (int i = 0; i < kRecords; ++i) {
            sqlite3_exec(connection.handle(), "insert into qvacct (网站名) values (NULL)", nullptr,
                         nullptr, nullptr);
        }
        found.bindConnection(&connection);
        store::setOpenFailureReporter(
            [this](const store::OpenFailure& failure) { lastError = failure.message; });
    }

    // Stores the site names as the save button does, an empty one as NULL.
    void setSiteNames(const std::vector<std::string>& names) {
        sqlite3_stmt* raw = nullptr;
        sqlite3_prepare_v2(connection.handle(), "update qvacct set 网站名 = ? where 编号 = ?", -1,
                           &raw, nullptr);
        const store::StatementPtr update(raw);
        for (int i = 0; i < kRecords; ++i) {
            const std::string* name = size_t(i) < names.size() ? &names[size_t(i)] : nullptr;
            if (name == nullptr || name->empty()) {
                sqlite3_bind_null(update.get(), 1);
            } else {
                sqlite3_bind_text(update.get(), 1, name->data(), int(name->size()),
                                  SQLITE_TRANSIENT);
            }
            sqlite3_bind_int(update.get(), 2, i + 1);
            if (sqlite3_step(update.get()) != SQLITE_DONE) {
                std::abort();
            }
            sqlite3_reset(update.get());
        }
    }
};

Vault& vault() {
    static Vault instance;
    return instance;
}

// A text as the vault holds it: UTF-8, an unpaired surrogate (which UTF-8 cannot hold) as
// U+FFFD. Stateless, or a surrogate at the very end would be held back for a next call.
std::string utf8(const QString& text) {
    QStringEncoder encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    return QByteArray(encoder.encode(text)).toStdString();
}

// The text as the engine's LIKE compares it: A to Z as a to z, and the noncharacters U+FFFE and
// U+FFFF read as U+FFFD, as the engine reads them.
std::string likeForm(std::string text) {
    for (size_t i = 0; i < text.size(); ++i) {
        char& c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        } else if (text.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < text.size() &&
                   (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
            text[i + 2] = '\xBD';
        }
    }
    return text;
}

QString decode(const uint8_t* data, size_t size, bool utf16) {
    if (!utf16) {
        return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    }
    std::u16string units(size / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = char16_t(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return QString::fromStdU16String(units);
}

[[noreturn]] void mismatch(const std::string& text, const std::set<int>& found,
                           const std::set<int>& expected) {
    std::fprintf(stderr, "search for \"%s\": found", text.c_str());
    for (int id : found) {
        std::fprintf(stderr, " %d", id);
    }
    std::fprintf(stderr, ", expected");
    for (int id : expected) {
        std::fprintf(stderr, " %d", id);
    }
    std::fprintf(stderr, "\n");
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const bool utf16 = data[0] & 1;
    std::vector<QString> texts;
    size_t start = 1;
    for (size_t i = 1; i <= size && texts.size() <= kRecords; ++i) {
        if (i == size || data[i] == 0) {
            texts.push_back(decode(data + start, i - start, utf16));
            start = i + 1;
        }
    }
    for (const QString& text : texts) {
        if (text.contains(QChar(0))) {
            return 0;
        }
    }
    const QString searched = texts.back();
    texts.pop_back();
    std::vector<std::string> names;
    for (const QString& name : texts) {
        names.push_back(utf8(name));
    }
    Vault& v = vault();
    v.setSiteNames(names);

    // The statement the search button sends.
    v.lastError.clear();
    if (!v.found.openQuery(store::searchStatement(utf8(searched)))) {
        std::fprintf(stderr, "the search statement failed: %s\n", v.lastError.c_str());
        std::abort();
    }
    std::set<int> found;
    for (int i = 0; i < v.found.recordCount(); ++i) {
        std::string id;
        v.found.moveTo(i);
        v.found.readField(0.0, id);
        found.insert(std::stoi(id));
    }
    if (searched.contains(QLatin1Char('%')) || searched.contains(QLatin1Char('_'))) {
        return 0;
    }
    const std::string needle = likeForm(utf8(searched));
    std::set<int> expected;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!names[i].empty() && likeForm(names[i]).find(needle) != std::string::npos) {
            expected.insert(int(i) + 1);
        }
    }
    if (found != expected) {
        mismatch(utf8(searched), found, expected);
    }
    return 0;
}
