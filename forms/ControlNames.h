// The forms' controls, each named once and typed by what the window builds for it. The names are
// the forms' own (handlers, tests and assistive technology find controls by them); the
// identifiers say what each control is, and a misspelt one does not compile. A window hands a
// control back as its type (FormWindow::control), so asking for a button as an edit box, or for
// the text of a label, does not compile either.
//
// Only declarations of the toolkit's classes are needed here: the form tables are plain data that
// the vault tool reads without the toolkit.
#pragma once

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace qv::store {
class VaultConnection;
class VaultRecordSet;
} // namespace qv::store

namespace qv::forms {

class GridControl;

// A control of a form by its name. `Kind` is the class the window holds it as: QLineEdit for a
// single-line edit box, QPlainTextEdit for a multi-line one, QLabel, QPushButton, QGroupBox,
// GridControl, and store::VaultConnection or store::VaultRecordSet for the two non-visual
// components.
template <class Kind> struct Control { const char16_t* name = nullptr; };

// Either kind of edit box, for code that reads and writes single- and multi-line boxes alike.
struct EditBox {
    constexpr EditBox(Control<QLineEdit> box) : name(box.name) {}
    constexpr EditBox(Control<QPlainTextEdit> box) : name(box.name) {}
    const char16_t* name;
};

// What both gate windows name alike, so that their shared code finds it in either.
namespace gates {
inline constexpr Control<store::VaultConnection> kConnection{u"数据库连接1"};
inline constexpr Control<store::VaultRecordSet> kRecordSet{u"记录集1"};
inline constexpr Control<QPushButton> kOkButton{u"按钮1"};
} // namespace gates

// 设置密码: the first start, the master password chosen and typed twice.
namespace setpassword {
using namespace gates;
inline constexpr Control<QLabel> kPromptLabel{u"标签3"};
inline constexpr Control<QLabel> kRepeatLabel{u"标签2"};
inline constexpr Control<QLabel> kPasswordLabel{u"标签1"};
inline constexpr Control<QLineEdit> kRepeatBox{u"编辑框密码2"};
inline constexpr Control<QLineEdit> kPasswordBox{u"编辑框密码1"};
} // namespace setpassword

// 登陆: every later start, the master password typed once.
namespace login {
using namespace gates;
inline constexpr Control<QLabel> kPromptLabel{u"标签2"};
inline constexpr Control<QLineEdit> kPasswordBox{u"编辑框1"};
} // namespace login

// The account manager: the search bar, the grid of accounts, the details of the selected one.
namespace manager {
inline constexpr Control<QGroupBox> kSearchBar{u"分组框2"};
inline constexpr Control<QPushButton> kSearchButton{u"按钮1"};
inline constexpr Control<QLineEdit> kSearchBox{u"编辑框1"};
inline constexpr Control<QLabel> kSearchLabel{u"标签8"};
inline constexpr Control<GridControl> kGrid{u"高级表格1"};
// The grid's records; the second record set writes a saved account back.
inline constexpr Control<store::VaultRecordSet> kRecordSet{u"记录集1"};
inline constexpr Control<store::VaultRecordSet> kSaveRecordSet{u"记录集2"};
inline constexpr Control<store::VaultConnection> kConnection{u"数据库连接1"};

inline constexpr Control<QGroupBox> kDetails{u"分组框1"};
inline constexpr Control<QLineEdit> kNumberBox{u"编辑框编号"};
inline constexpr Control<QLabel> kNumberLabel{u"标签1"};
inline constexpr Control<QLineEdit> kSiteBox{u"编辑框网站名"};
inline constexpr Control<QLabel> kSiteLabel{u"标签10"};
inline constexpr Control<QLineEdit> kAccountBox{u"编辑框账户"};
inline constexpr Control<QLabel> kAccountLabel{u"标签2"};
inline constexpr Control<QPlainTextEdit> kNoteBox{u"编辑框备注"};
inline constexpr Control<QLabel> kNoteLabel{u"标签12"};
inline constexpr Control<QPlainTextEdit> kUrlBox{u"编辑框网址"};
inline constexpr Control<QLabel> kUrlLabel{u"标签4"};
inline constexpr Control<QLineEdit> kPasswordBox{u"编辑框密码"};
inline constexpr Control<QLabel> kPasswordLabel{u"标签3"};
inline constexpr Control<QLineEdit> kEmailBox{u"编辑框邮箱账号"};
inline constexpr Control<QLabel> kEmailLabel{u"标签5"};
inline constexpr Control<QLineEdit> kQuestion1Box{u"编辑框密保1"};
inline constexpr Control<QLabel> kQuestion1Label{u"标签7"};
inline constexpr Control<QLineEdit> kQuestion2Box{u"编辑框密保2"};
inline constexpr Control<QLabel> kQuestion2Label{u"标签6"};
inline constexpr Control<QLineEdit> kQuestion3Box{u"编辑框密保3"};
inline constexpr Control<QLabel> kQuestion3Label{u"标签9"};
inline constexpr Control<QPushButton> kSaveButton{u"按钮保存"};

inline constexpr Control<QPushButton> kDeleteButton{u"按钮删除"};
inline constexpr Control<QPushButton> kAddButton{u"按钮添加"};
inline constexpr Control<QPushButton> kClearButton{u"按钮清除"};
inline constexpr Control<QPushButton> kLoadAllButton{u"按钮读取全部"};
} // namespace manager

} // namespace qv::forms
