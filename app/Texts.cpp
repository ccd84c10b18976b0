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

QString TextFromStore(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

QString DirectoryOfPath(const QString& path) {
    const qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
    return cut < 0 ? QString() : path.left(cut);
}

} // namespace qv::app
