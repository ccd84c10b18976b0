#include "forms/FormDefinition.h"

#include "forms/ControlNames.h"

#include <array>

namespace qv::forms {

namespace {

using K = ControlKind;

// The label's caption ends in CR/LF on purpose: labels draw one line, so it never shows.
constexpr std::array kSetPasswordControls{
    ControlDefinition{setpassword::kPromptLabel, K::Label, nullptr, 72, 11, 211, 32,
                      u"请输入密码，此密码不可修改，请牢记\r\n"},
    ControlDefinition{setpassword::kRepeatLabel, K::Label, nullptr, 32, 116, 32, 24, u"重复："},
    ControlDefinition{setpassword::kPasswordLabel, K::Label, nullptr, 32, 56, 32, 40, u"密码："},
    ControlDefinition{setpassword::kRecordSet, K::RecordSet, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{setpassword::kConnection, K::DatabaseConnection, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{setpassword::kOkButton, K::Button, nullptr, 217, 171, 64, 40, u"确定"},
    ControlDefinition{setpassword::kRepeatBox, K::EditBox, nullptr, 72, 112, 208, 32, u"",
                      EditPlain, setpassword::kRepeatLabel},
    ControlDefinition{setpassword::kPasswordBox, K::EditBox, nullptr, 72, 56, 208, 32, u"",
                      EditPlain, setpassword::kPasswordLabel},
};

constexpr std::array kLoginControls{
    ControlDefinition{login::kPromptLabel, K::Label, nullptr, 29, 18, 141, 24,
                      u"请输入第一次设置的密码"},
    ControlDefinition{login::kConnection, K::DatabaseConnection, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{login::kRecordSet, K::RecordSet, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{login::kOkButton, K::Button, nullptr, 58, 88, 64, 24, u"确定"},
    ControlDefinition{login::kPasswordBox, K::EditBox, nullptr, 35, 52, 121, 27, u"", EditCentered,
                      login::kPromptLabel},
};

constexpr std::array kAccountManagerControls{
    ControlDefinition{manager::kSearchButton, K::Button, manager::kSearchBar, 253, 12, 72, 24,
                      u"查询"},
    ControlDefinition{manager::kSearchBox, K::EditBox, manager::kSearchBar, 61, 12, 176, 24, u"",
                      EditPlain, manager::kSearchLabel},
    ControlDefinition{manager::kSearchLabel, K::Label, manager::kSearchBar, 9, 9, 48, 28,
                      u"网站名："},
    ControlDefinition{manager::kSearchBar, K::GroupBox, nullptr, 27, 0, 592, 48, u""},
    ControlDefinition{manager::kQuestion2Box, K::EditBox, nullptr, 418, 420, 150, 24, u"",
                      EditPlain, manager::kQuestion2Label},
    ControlDefinition{manager::kQuestion3Box, K::EditBox, nullptr, 418, 457, 151, 24, u"",
                      EditPlain, manager::kQuestion3Label},
    ControlDefinition{manager::kQuestion3Label, K::Label, nullptr, 375, 461, 41, 24, u"密保3："},
    ControlDefinition{manager::kQuestion1Label, K::Label, nullptr, 372, 391, 41, 24, u"密保1："},
    ControlDefinition{manager::kQuestion2Label, K::Label, nullptr, 374, 426, 41, 24, u"密保2："},
    ControlDefinition{manager::kSaveRecordSet, K::RecordSet, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{manager::kDetails, K::GroupBox, nullptr, 29, 299, 594, 215, u""},
    ControlDefinition{manager::kNoteBox, K::EditBox, manager::kDetails, 386, 13, 161, 69, u"",
                      EditMultiLine, manager::kNoteLabel},
    ControlDefinition{manager::kNoteLabel, K::Label, manager::kDetails, 340, 29, 38, 44, u"备注："},
    ControlDefinition{manager::kEmailBox, K::EditBox, manager::kDetails, 171, 159, 138, 24, u"",
                      EditPlain, manager::kEmailLabel},
    ControlDefinition{manager::kQuestion1Box, K::EditBox, manager::kDetails, 388, 89, 151, 24, u"",
                      EditPlain, manager::kQuestion1Label},
    ControlDefinition{manager::kSiteBox, K::EditBox, manager::kDetails, 170, 74, 135, 24, u"",
                      EditPlain, manager::kSiteLabel},
    ControlDefinition{manager::kSiteLabel, K::Label, manager::kDetails, 122, 74, 50, 24,
                      u"网站名："},
    ControlDefinition{manager::kEmailLabel, K::Label, manager::kDetails, 111, 159, 55, 24,
                      u"邮箱账号："},
    ControlDefinition{manager::kSaveButton, K::Button, manager::kDetails, 11, 71, 64, 40, u"保存"},
    ControlDefinition{manager::kUrlBox, K::EditBox, manager::kDetails, 170, 106, 139, 44, u"",
                      EditMultiLine, manager::kUrlLabel},
    ControlDefinition{manager::kPasswordBox, K::EditBox, manager::kDetails, 170, 45, 133, 20, u"",
                      EditPlain, manager::kPasswordLabel},
    ControlDefinition{manager::kAccountBox, K::EditBox, manager::kDetails, 170, 16, 134, 20, u"",
                      EditPlain, manager::kAccountLabel},
    ControlDefinition{manager::kNumberBox, K::EditBox, manager::kDetails, 56, 20, 48, 20, u"",
                      EditReadOnly | EditCentered, manager::kNumberLabel},
    ControlDefinition{manager::kUrlLabel, K::Label, manager::kDetails, 136, 112, 36, 24, u"网址："},
    ControlDefinition{manager::kPasswordLabel, K::Label, manager::kDetails, 133, 44, 32, 24,
                      u"密码："},
    ControlDefinition{manager::kAccountLabel, K::Label, manager::kDetails, 132, 17, 40, 24,
                      u"账户："},
    ControlDefinition{manager::kNumberLabel, K::Label, manager::kDetails, 16, 19, 32, 24,
                      u"编号："},
    ControlDefinition{manager::kDeleteButton, K::Button, nullptr, 642, 215, 72, 32, u"删除"},
    ControlDefinition{manager::kAddButton, K::Button, nullptr, 642, 167, 72, 32, u"添加"},
    ControlDefinition{manager::kClearButton, K::Button, nullptr, 642, 119, 72, 32, u"清除"},
    ControlDefinition{manager::kLoadAllButton, K::Button, nullptr, 642, 71, 72, 32, u"读取全部"},
    ControlDefinition{manager::kRecordSet, K::RecordSet, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{manager::kConnection, K::DatabaseConnection, nullptr, 0, 0, 0, 0, u""},
    ControlDefinition{manager::kGrid, K::Grid, nullptr, 28, 55, 592, 232, u""},
};

} // namespace

const FormDefinition kSetPasswordForm{u"设置密码", 323, 251, false, kSetPasswordControls};
const FormDefinition kLoginForm{u"登陆", 200, 155, false, kLoginControls};
const FormDefinition kAccountManagerForm{u"Quorvel", 763, 555, true, kAccountManagerControls};

} // namespace qv::forms
