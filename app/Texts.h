// The two text helpers every window uses. Texts are Unicode (QString); an absent text and the
// empty text are the same value.
#pragma once

#include "store/Secret.h"

#include <QString>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qv::app {

// True when both texts are identical code unit for code unit: case, blanks, everything counts.
bool TextEquals(const QString& a, const QString& b);

// The texts one after another. Running out of memory for the result is a run-time error.
QString ConcatTexts(std::initializer_list<QStringView> texts);

// A text as the store holds it, UTF-8. Half of a surrogate pair is no character and UTF-8 cannot
// hold it: it becomes U+FFFD, the replacement character (QString::toStdString would make it '?',
// indistinguishable from a typed one). Every other character is kept exactly.
std::string StoreText(QStringView text);
QString TextFromStore(std::string_view bytes);
// A password as the store takes it, the same bytes as StoreText, but written straight into
// locked memory that is wiped when it goes: no other copy is made on the way.
store::SecretBytes SecretText(QStringView text);

// Told to the user when a vault cannot be opened because it is the old program's Access file.
inline constexpr QStringView kLegacyVaultHint =
    u"这是旧版程序的 Access 数据库文件，不能直接打开。请用 qvault import 把其中的账号导入新的"
    u"保险库。";

// The directory part of an executable path: everything before its last separator, so an
// executable at the file-system root gives the empty text and "" + "/qv.mdb" names /qv.mdb.
QString DirectoryOfPath(const QString& path);

} // namespace qv::app
