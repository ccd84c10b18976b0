/*
 * Builds sample vault files for tests. sampleAccounts makes rows of ten cells, an id and then nine
 * values, taking edge cases for the first thirteen rows and generated values after them.
 * sampleVault puts those rows and kSampleMasterPassword into vaultTables and writes the file with
 * writeDatabase, setting only the password option to store::kDatabasePassword and leaving the rest
 * at their defaults.
 */
#include "tests/jet/SampleVault.h"

#include "store/Keys.h"

namespace qv::test::jet {

namespace {

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::string longNote() {
    // 10,240 characters of every kind, lines ended by CR LF.
    std::string note;
    // The loop stops at the first line that brings the UTF-16 length to at least 10,240, each
    // emoji counting two units; being over 1024 characters, the note is stored uncompressed, at
    // least 20,480 bytes, as a chain of at least 6 long-value rows.
    for (size_t line = 0; utf16(note).size() < 10240; ++line) {
        note += "第" + std::to_string(line) + "行: 密码备注 note \"q\" 😀 ĀĂ一丁 tab\there\r\n";
    }
    return note;
}

} // namespace

std::vector<Row> sampleAccounts(size_t count) {
    const std::vector<Row> special = {
        {"百度", "张三", "第一行\r\n第二行", "https://www.baidu.com", "密码123", "zs@163.com",
         "小学", "北京", "猫"},
        {"😀 笑脸站", "user😀", "🎉🎉 party 👨‍👩‍👧", "https://emoji.example/😀", "p😀w",
         "e@x.cn", "😀", "🀄", "𠀀𪚥"},
        {"O'Brien \"quoted\"", "a,b;c", "\"", "back\\slash", "tab\there", "new\nline", "cr\ronly",
         "'';--", "%_*"},
        {"只有网站名", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt},
        {"", "", "", "", "", "", "", "", "空文本"},
        {"长备注", "long", longNote(), "https://long.example", "pw", std::nullopt, "1", "2", "3"},
        {"中备注", "mid", repeat("0123456789", 150), "u", "p", "e", "a", "b", "c"},
        {"一丁Ā", "Ā一", "一二三 Āā", "ĀĀ", "一", "丁", "Ā", "ā", "一ā"},
        {"abcdefghij中k", "mixed 中 text", "ascii then 中文 then ascii", "x", "y", "z", "1", "2",
         "3"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt, std::nullopt},
        {"Café Müller", "naïve", "½ ¼ ¾ ©", "ß", "ÿ", "\x7f", "é", "ü", "ñ"},
        {repeat("满", 255), repeat("a", 255), "limit", "u", "p", "e", "a", "b", "c"},
        {" 前后空格 ", "  ", "\r\n", "\t", " ", "x ", " y", "z", "."},
    };
    std::vector<Row> rows;
    for (size_t i = 0; i < count; ++i) {
        // Ids skip one number after every ten rows: rows 0..9 get 1..10, row 10 gets 12, row 20
        // gets 23.
        Row row{std::to_string(i + 1 + i / 10)};
        if (i < special.size()) {
            // Special rows cover NULLs, empty strings, emoji, quotes and control characters; the
            // 1500-character memo becomes 3000 bytes of plain UTF-16 in one long-value row.
            row.insert(row.end(), special[i].begin(), special[i].end());
        } else {
            const std::string n = std::to_string(i);
            // Generated rows add an emoji when i % 13 == 0, a NULL URL when i % 7 == 0 and a NULL
            // eighth cell when i % 5 == 0.
            row.insert(row.end(),
                       {"站点" + n + (i % 13 == 0 ? "😀" : ""), "user" + n, "备注 " + n,
                        i % 7 == 0 ? Cell() : Cell("https://site" + n + ".example/login"),
                        "pw-" + n + "-秘密", "u" + n + "@mail.example", "答案1-" + n,
                        i % 5 == 0 ? Cell() : Cell("答案2"), "答案3"});
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string sampleVault(size_t count) {
    return writeDatabase(vaultTables(kSampleMasterPassword, sampleAccounts(count)),
                         {store::kDatabasePassword});
}

} // namespace qv::test::jet
