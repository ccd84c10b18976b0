#include "app/Texts.h"

#include "app/Shell.h"

#include <QStringEncoder>
#include <new>

namespace qv::app {

bool TextEquals(const QString& a, const QString& b) {
    // QString's == already treats a null and an empty string as equal and compares exactly.
    return a == b;
}

QString ConcatTexts(std::initializer_list<QStringView> texts) {
    qsizetype length = 0;
    for (QStringView t : texts) {
        length += t.size();
    }
    QString result;
    try {
        result.reserve(length);
    } catch (const std::bad_alloc&) {
        const auto bytes = static_cast<long long>(length + 1) * qsizetype(sizeof(QChar));
        RaiseRuntimeError(0, QStringLiteral("分配 %1 字节内存失败!").arg(bytes));
    }
    for (QStringView t : texts) {
        result.append(t);
    }
    return result;
}

std::string StoreText(QStringView text) {
    // Stateless: a stateful encoder would hold back a surrogate at the very end of the text.
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    return std::string(bytes.constData(), size_t(bytes.size()));
}

store::SecretBytes SecretText(QStringView text) {
    // Two passes over the text, one to measure and one to write: a growing buffer would leave
    // copies of the password behind in freed memory.
    const auto forEachCodePoint = [&](auto&& take) {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const char16_t unit = text[i].unicode();
            char32_t point = unit;
            if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
                QChar::isLowSurrogate(text[i + 1].unicode())) {
                point = QChar::surrogateToUcs4(unit, text[++i].unicode());
            } else if (QChar::isSurrogate(unit)) {
                point = QChar::ReplacementCharacter;
            }
            take(point);
        }
    };
    const auto lengthOf = [](char32_t point) -> size_t {
        return point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
    };
    size_t length = 0;
    forEachCodePoint([&](char32_t point) { length += lengthOf(point); });
    store::SecretBytes bytes(length);
    unsigned char* out = bytes.data();
    forEachCodePoint([&](char32_t point) {
        const size_t n = lengthOf(point);
        if (n == 1) {
            *out++ = static_cast<unsigned char>(point);
            return;
        }
        static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
        for (size_t k = n; k-- > 0;) {
            const unsigned shifted = static_cast<unsigned>(point >> (6 * k));
            *out++ = static_cast<unsigned char>(k + 1 == n ? kLead[n] | shifted
                                                           : 0x80 | (shifted & 0x3F));
        }
    });
    return bytes;
}

QString TextFromStore(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

QString DirectoryOfPath(const QString& path) {
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? QString() : path.left(cut);
}

} // namespace qv::app
