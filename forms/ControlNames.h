// The names of the forms' controls, each written once. The names are the forms' own (handlers,
// tests and assistive technology find controls by them); the identifiers say what each control
// is, and a misspelt one does not compile.
#pragma once

namespace qv::forms {

using ControlName = const char16_t*;

// What both gate windows name alike, so that their shared code finds it in either.
namespace gates {
inline constexpr ControlName kConnection = u"数据库连接1";
inline constexpr ControlName kRecordSet = u"记录集1";
inline constexpr ControlName kOkButton = u"按钮1";
} // namespace gates

// 设置密码: the first start, the master password chosen and typed twice.
namespace setpassword {
inline constexpr ControlName kPromptLabel = u"标签3";
inline constexpr ControlName kRepeatLabel = u"标签2";
inline constexpr ControlName kPasswordLabel = u"标签1";
using gates::kConnection;
using gates::kOkButton;
using gates::kRecordSet;
inline constexpr ControlName kRepeatBox = u"编辑框密码2";
inline constexpr ControlName kPasswordBox = u"编辑框密码1";
} // namespace setpassword

// 登陆: every later start, the master password typed once.
namespace login {
inline constexpr ControlName kPromptLabel = u"标签2";
using gates::kConnection;
using gates::kOkButton;
using gates::kRecordSet;
inline constexpr ControlName kPasswordBox = u"编辑框1";
} // namespace login

// The account manager: the search bar, the grid of accounts, the details of the selected one.
namespace manager {
inline constexpr ControlName kSearchBar = u"分组框2";
inline constexpr ControlName kSearchButton = u"按钮1";
inline constexpr ControlName kSearchBox = u"编辑框1";
inline constexpr ControlName kSearchLabel = u"标签8";
inline constexpr ControlName kGrid = u"高级表格1";
// The grid's records; the second record set writes a saved account back.
inline constexpr ControlName kRecordSet = u"记录集1";
inline constexpr ControlName kSaveRecordSet = u"记录集2";
inline constexpr ControlName kConnection = u"数据库连接1";

inline constexpr ControlName kDetails = u"分组框1";
inline constexpr ControlName kNumberBox = u"编辑框编号";
inline constexpr ControlName kNumberLabel = u"标签1";
inline constexpr ControlName kSiteBox = u"编辑框网站名";
inline constexpr ControlName kSiteLabel = u"标签10";
inline constexpr ControlName kAccountBox = u"编辑框账户";
inline constexpr ControlName kAccountLabel = u"标签2";
inline constexpr ControlName kNoteBox = u"编辑框备注";
inline constexpr ControlName kNoteLabel = u"标签12";
inline constexpr ControlName kUrlBox = u"编辑框网址";
inline constexpr ControlName kUrlLabel = u"标签4";
inline constexpr ControlName kPasswordBox = u"编辑框密码";
inline constexpr ControlName kPasswordLabel = u"标签3";
inline constexpr ControlName kEmailBox = u"编辑框邮箱账号";
inline constexpr ControlName kEmailLabel = u"标签5";
inline constexpr ControlName kQuestion1Box = u"编辑框密保1";
inline constexpr ControlName kQuestion1Label = u"标签7";
inline constexpr ControlName kQuestion2Box = u"编辑框密保2";
inline constexpr ControlName kQuestion2Label = u"标签6";
inline constexpr ControlName kQuestion3Box = u"编辑框密保3";
inline constexpr ControlName kQuestion3Label = u"标签9";
inline constexpr ControlName kSaveButton = u"按钮保存";

inline constexpr ControlName kDeleteButton = u"按钮删除";
inline constexpr ControlName kAddButton = u"按钮添加";
inline constexpr ControlName kClearButton = u"按钮清除";
inline constexpr ControlName kLoadAllButton = u"按钮读取全部";
} // namespace manager

} // namespace qv::forms
