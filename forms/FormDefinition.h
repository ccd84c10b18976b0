// Forms as data: every window is described by one static table that the window builder reads.
// Lengths are pixels; a control's rectangle is relative to its parent (the window's client area
// or a group box's own rectangle).
#pragma once

#include <span>

namespace qv::forms {

enum class ControlKind { Label, EditBox, Button, GroupBox, Grid, DatabaseConnection, RecordSet };

// Settings of an edit box beyond the kind's defaults.
enum EditSetting : unsigned {
    EditPlain = 0,
    EditCentered = 1u << 0,  // text centred horizontally
    EditMultiLine = 1u << 1, // wraps, vertical scroll bar, Enter inserts a line break
    EditReadOnly = 1u << 2,  // cannot be typed into, drawn on the dialog colour, still focusable
};

struct ControlDefinition {
    const char16_t* name;
    ControlKind kind;
    const char16_t* parent; // nullptr: the window itself
    int left, top, width, height;
    const char16_t* text;
    unsigned settings = EditPlain;
    // An edit box's label: the control whose caption names the box for assistive technology,
    // as the label beside it names it for the eye.
    const char16_t* labelledBy = nullptr;
};

struct FormDefinition {
    const char16_t* title;
    int outerWidth, outerHeight; // frame and caption included
    bool minimizeBox;
    std::span<const ControlDefinition> controls; // in form order
};

extern const FormDefinition kSetPasswordForm;
extern const FormDefinition kLoginForm;
extern const FormDefinition kAccountManagerForm;

} // namespace qv::forms
