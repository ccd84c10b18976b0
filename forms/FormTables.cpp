/*
 * Builds the three forms' static control tables and the form definitions that point at them, for
 * the window builder to read. Each entry's kind comes from its control constant's type, and the
 * two non-visual components use the short constructor, with no place or text. Table order matters
 * to the builder: earlier entries are drawn above later ones, and tab order runs through the tab
 * stops from the last entry to the first. Group boxes are created before every other control, so a
 * child may come before its box in the table.
 */
#include "forms/FormDefinition.h"

#include "forms/ControlNames.h"

#include <array>

namespace qv::forms {

namespace {

// The label's caption ends in CR/LF on purpose: labels draw one line, so it never shows.
constexpr std::array kSetPasswordControls{
    ControlDefinition{setpassword::kPromptLabel, nullptr, 72, 11, 211, 32,
                      u"请输入密码，此密码不可修改，请牢记\r\n"},
    ControlDefinition{setpassword::kRepeatLabel, nullptr, 32, 116, 32, 24, u"重复："},
    ControlDefinition{setpassword::kPasswordLabel, nullptr, 32, 56, 32, 40, u"密码："},
    ControlDefinition{setpassword::kRecordSet},
    ControlDefinition{setpassword::kConnection},
    ControlDefinition{setpassword::kOkButton, nullptr, 217, 171, 64, 40, u"确定"},
    ControlDefinition{setpassword::kRepeatBox, nullptr, 72, 112, 208, 32, u"", EditPlain,
                      setpassword::kRepeatLabel},
    ControlDefinition{setpassword::kPasswordBox, nullptr, 72, 56, 208, 32, u"", EditPlain,
                      setpassword::kPasswordLabel},
};

// Reversed, the tab stops are the password box and then the OK button, so the box takes focus
// first. Its accessible name is the prompt label's caption.
constexpr std::array kLoginControls{
    ControlDefinition{login::kPromptLabel, nullptr, 29, 18, 141, 24, u"请输入第一次设置的密码"},
    ControlDefinition{login::kConnection},
    ControlDefinition{login::kRecordSet},
    ControlDefinition{login::kOkButton, nullptr, 58, 88, 64, 24, u"确定"},
    ControlDefinition{login::kPasswordBox, nullptr, 35, 52, 121, 27, u"", EditCentered,
                      login::kPromptLabel},
};

// Children of the search bar and the details box have rectangles relative to that box: the search
// button at 253,12 inside the bar at 27,0 sits at 280,12 in the client area. The question 2 and 3
// boxes and their labels lie on the window itself, over the details box. Because they come earlier
// in the table, they are raised above it. Reversed, the tab stops begin with the grid, so the grid
// gets the first focus.
constexpr std::array kAccountManagerControls{
    ControlDefinition{manager::kSearchButton, manager::kSearchBar, 253, 12, 72, 24, u"查询"},
    ControlDefinition{manager::kSearchBox, manager::kSearchBar, 61, 12, 176, 24, u"", EditPlain,
                      manager::kSearchLabel},
    ControlDefinition{manager::kSearchLabel, manager::kSearchBar, 9, 9, 48, 28, u"网站名："},
    ControlDefinition{manager::kSearchBar, nullptr, 27, 0, 592, 48, u""},
    ControlDefinition{manager::kQuestion2Box, nullptr, 418, 420, 150, 24, u"", EditPlain,
                      manager::kQuestion2Label},
    ControlDefinition{manager::kQuestion3Box, nullptr, 418, 457, 151, 24, u"", EditPlain,
                      manager::kQuestion3Label},
    ControlDefinition{manager::kQuestion3Label, nullptr, 375, 461, 41, 24, u"密保3："},
    ControlDefinition{manager::kQuestion1Label, nullptr, 372, 391, 41, 24, u"密保1："},
    ControlDefinition{manager::kQuestion2Label, nullptr, 374, 426, 41, 24, u"密保2："},
    ControlDefinition{manager::kSaveRecordSet},
    ControlDefinition{manager::kDetails, nullptr, 29, 299, 594, 215, u""},
    ControlDefinition{manager::kNoteBox, manager::kDetails, 386, 13, 161, 69, u"", EditPlain,
                      manager::kNoteLabel},
    ControlDefinition{manager::kNoteLabel, manager::kDetails, 340, 29, 38, 44, u"备注："},
    ControlDefinition{manager::kEmailBox, manager::kDetails, 171, 159, 138, 24, u"", EditPlain,
                      manager::kEmailLabel},
    ControlDefinition{manager::kQuestion1Box, manager::kDetails, 388, 89, 151, 24, u"", EditPlain,
                      manager::kQuestion1Label},
    ControlDefinition{manager::kSiteBox, manager::kDetails, 170, 74, 135, 24, u"", EditPlain,
                      manager::kSiteLabel},
    ControlDefinition{manager::kSiteLabel, manager::kDetails, 122, 74, 50, 24, u"网站名："},
    ControlDefinition{manager::kEmailLabel, manager::kDetails, 111, 159, 55, 24, u"邮箱账号："},
    ControlDefinition{manager::kSaveButton, manager::kDetails, 11, 71, 64, 40, u"保存"},
    ControlDefinition{manager::kUrlBox, manager::kDetails, 170, 106, 139, 44, u"", EditPlain,
                      manager::kUrlLabel},
    ControlDefinition{manager::kPasswordBox, manager::kDetails, 170, 45, 133, 20, u"", EditPlain,
                      manager::kPasswordLabel},
    ControlDefinition{manager::kAccountBox, manager::kDetails, 170, 16, 134, 20, u"", EditPlain,
                      manager::kAccountLabel},
    ControlDefinition{manager::kNumberBox, manager::kDetails, 56, 20, 48, 20, u"",
                      EditReadOnly | EditCentered, manager::kNumberLabel},
    ControlDefinition{manager::kUrlLabel, manager::kDetails, 136, 112, 36, 24, u"网址："},
    ControlDefinition{manager::kPasswordLabel, manager::kDetails, 133, 44, 32, 24, u"密码："},
    ControlDefinition{manager::kAccountLabel, manager::kDetails, 132, 17, 40, 24, u"账户："},
    ControlDefinition{manager::kNumberLabel, manager::kDetails, 16, 19, 32, 24, u"编号："},
    ControlDefinition{manager::kDeleteButton, nullptr, 642, 215, 72, 32, u"删除"},
    ControlDefinition{manager::kAddButton, nullptr, 642, 167, 72, 32, u"添加"},
    ControlDefinition{manager::kClearButton, nullptr, 642, 119, 72, 32, u"清除"},
    ControlDefinition{manager::kLoadAllButton, nullptr, 642, 71, 72, 32, u"读取全部"},
    ControlDefinition{manager::kRecordSet},
    ControlDefinition{manager::kConnection},
    ControlDefinition{manager::kGrid, nullptr, 28, 55, 592, 232, u""},
};

} // namespace

// Outer sizes include the frame and caption. Once the frame margins are known, the window's client
// area becomes the outer size less those margins: for example, a width of 323 less two 4-pixel
// borders leaves 315.
const FormDefinition kSetPasswordForm{u"设置密码", 323, 251, false, kSetPasswordControls};
const FormDefinition kLoginForm{u"登陆", 200, 155, false, kLoginControls};
// Only this form shows a minimize box.
const FormDefinition kAccountManagerForm{u"Quorvel", 763, 555, true, kAccountManagerControls};

} // namespace qv::forms
