#include "forms/FormDefinition.h"

#include <array>

namespace qv::forms {

namespace {

using K = ControlKind;

// The label's caption ends in CR/LF on purpose: labels draw one line, so it never shows.
constexpr std::array kSetPasswordControls{
    ControlDefinition{u"标签3", K::Label, nullptr, 72, 11, 211, 32,
                      u"请输入密码，此密码不可修改，请牢记\r\n"},
    ControlDefinition{u"标签2", K::Label, nullptr, 32, 116, 32, 24, u"重复："},
    ControlDefinition{u"标签1", K::Label, nullptr, 32, 56, 32, 40, u"密码："},
    ControlDefinition{u"记录集1", K::RecordSet, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{u"数据库连接1", K::DatabaseConnection, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{u"按钮1", K::Button, nullptr, 217, 171, 64, 40, u"确定"},
    ControlDefinition{u"编辑框密码2", K::EditBox, nullptr, 72, 112, 208, 32, u"", EditPlain,
                      u"标签2"},
    ControlDefinition{u"编辑框密码1", K::EditBox, nullptr, 72, 56, 208, 32, u"", EditPlain,
                      u"标签1"},
};

constexpr std::array kLoginControls{
    ControlDefinition{u"标签2", K::Label, nullptr, 29, 18, 141, 24, u"请输入第一次设置的密码"},
    ControlDefinition{u"数据库连接1", K::DatabaseConnection, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{u"记录集1", K::RecordSet, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{u"按钮1", K::Button, nullptr, 58, 88, 64, 24, u"确定"},
    ControlDefinition{u"编辑框1", K::EditBox, nullptr, 35, 52, 121, 27, u"", EditCentered,
                      u"标签2"},
};

constexpr const char16_t* kSearchBar = u"分组框2";
constexpr const char16_t* kDetails = u"分组框1";

constexpr std::array kAccountManagerControls{
    ControlDefinition{u"按钮1", K::Button, kSearchBar, 253, 12, 72, 24, u"查询"},
    ControlDefinition{u"编辑框1", K::EditBox, kSearchBar, 61, 12, 176, 24, u"", EditPlain,
                      u"标签8"},
    ControlDefinition{u"标签8", K::Label, kSearchBar, 9, 9, 48, 28, u"网站名："},
    ControlDefinition{u"分组框2", K::GroupBox, nullptr, 27, 0, 592, 48, u""},
    ControlDefinition{u"编辑框密保2", K::EditBox, nullptr, 418, 420, 150, 24, u"", EditPlain,
                      u"标签6"},
    ControlDefinition{u"编辑框密保3", K::EditBox, nullptr, 418, 457, 151, 24, u"", EditPlain,
                      u"标签9"},
    ControlDefinition{u"标签9", K::Label, nullptr, 375, 461, 41, 24, u"密保3："},
    ControlDefinition{u"标签7", K::Label, nullptr, 372, 391, 41, 24, u"密保1："},
    ControlDefinition{u"标签6", K::Label, nullptr, 374, 426, 41, 24, u"密保2："},
    ControlDefinition{u"记录集2", K::RecordSet, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{u"分组框1", K::GroupBox, nullptr, 29, 299, 594, 215, u""},
    ControlDefinition{u"编辑框备注", K::EditBox, kDetails, 386, 13, 161, 69, u"", EditMultiLine,
                      u"标签12"},
    ControlDefinition{u"标签12", K::Label, kDetails, 340, 29, 38, 44, u"备注："},
    ControlDefinition{u"编辑框邮箱账号", K::EditBox, kDetails, 171, 159, 138, 24, u"", EditPlain,
                      u"标签5"},
    ControlDefinition{u"编辑框密保1", K::EditBox, kDetails, 388, 89, 151, 24, u"", EditPlain,
                      u"标签7"},
    ControlDefinition{u"编辑框网站名", K::EditBox, kDetails, 170, 74, 135, 24, u"", EditPlain,
                      u"标签10"},
    ControlDefinition{u"标签10", K::Label, kDetails, 122, 74, 50, 24, u"网站名："},
    ControlDefinition{u"标签5", K::Label, kDetails, 111, 159, 55, 24, u"邮箱账号："},
    ControlDefinition{u"按钮保存", K::Button, kDetails, 11, 71, 64, 40, u"保存"},
    ControlDefinition{u"编辑框网址", K::EditBox, kDetails, 170, 106, 139, 44, u"", EditMultiLine,
                      u"标签4"},
    ControlDefinition{u"编辑框密码", K::EditBox, kDetails, 170, 45, 133, 20, u"", EditPlain,
                      u"标签3"},
    ControlDefinition{u"编辑框账户", K::EditBox, kDetails, 170, 16, 134, 20, u"", EditPlain,
                      u"标签2"},
    ControlDefinition{u"编辑框编号", K::EditBox, kDetails, 56, 20, 48, 20, u"",
                      EditReadOnly | EditCentered, u"标签1"},
    ControlDefinition{u"标签4", K::Label, kDetails, 136, 112, 36, 24, u"网址："},
    ControlDefinition{u"标签3", K::Label, kDetails, 133, 44, 32, 24, u"密码："},
    ControlDefinition{u"标签2", K::Label, kDetails, 132, 17, 40, 24, u"账户："},
    ControlDefinition{u"标签1", K::Label, kDetails, 16, 19, 32, 24, u"编号："},
    ControlDefinition{u"按钮删除", K::Button, nullptr, 642, 215, 72, 32, u"删除"},
    ControlDefinition{u"按钮添加", K::Button, nullptr, 642, 167, 72, 32, u"添加"},
    ControlDefinition{u"按钮清除", K::Button, nullptr, 642, 119, 72, 32, u"清除"},
    ControlDefinition{u"按钮读取全部", K::Button, nullptr, 642, 71, 72, 32, u"读取全部"},
    ControlDefinition{u"记录集1", K::RecordSet, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{u"数据库连接1", K::DatabaseConnection, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{u"高级表格1", K::Grid, nullptr, 28, 55, 592, 232, u""},
};

} // namespace

const FormDefinition kSetPasswordForm{u"设置密码", 323, 251, false, kSetPasswordControls};
const FormDefinition kLoginForm{u"登陆", 200, 155, false, kLoginControls};
const FormDefinition kAccountManagerForm{u"Quorvel", 763, 555, true, kAccountManagerControls};

} // namespace qv::forms
