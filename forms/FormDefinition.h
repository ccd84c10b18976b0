// Forms as data: every window is described by one static table that the window builder reads.
// Lengths are pixels; a control's rectangle is relative to its parent (the window's client area
// or a group box's own rectangle).
#pragma once

#include "forms/ControlNames.h"

#include <cstddef>
#include <span>
#include <type_traits>

namespace qv::forms {

enum class ControlKind {
    Label,
    EditBox,          // single line
    MultiLineEditBox, // wraps, vertical scroll bar, Enter inserts a line break
    Button,
    GroupBox,
    Grid,
    DatabaseConnection,
    RecordSet,
};

// The kind a control's constant gives it: the table takes its kinds from the constants, so a
// control is always built as the class its handlers ask the window for.
template <class Kind> struct KindOf; // defined for the classes a control can be, and only for them
template <ControlKind kind> using IsKind = std::integral_constant<ControlKind, kind>;
template <> struct KindOf<QLabel> : IsKind<ControlKind::Label> {};
template <> struct KindOf<QLineEdit> : IsKind<ControlKind::EditBox> {};
template <> struct KindOf<QPlainTextEdit> : IsKind<ControlKind::MultiLineEditBox> {};
template <> struct KindOf<QPushButton> : IsKind<ControlKind::Button> {};
template <> struct KindOf<QGroupBox> : IsKind<ControlKind::GroupBox> {};
template <> struct KindOf<GridControl> : IsKind<ControlKind::Grid> {};
template <> struct KindOf<store::VaultConnection> : IsKind<ControlKind::DatabaseConnection> {};
template <> struct KindOf<store::VaultRecordSet> : IsKind<ControlKind::RecordSet> {};

// Settings of an edit box beyond the kind's defaults.
enum EditSetting : unsigned {
    EditPlain = 0,
    EditCentered = 1u << 0, // text centred horizontally
    EditReadOnly = 1u << 1, // cannot be typed into, drawn on the dialog colour, still focusable
};

// Where a control is placed: in a group box, or (nullptr) on the window itself.
struct ControlParent {
    constexpr ControlParent(std::nullptr_t) {}
    constexpr ControlParent(Control<QGroupBox> box) : name(box.name) {}
    const char16_t* name = nullptr;
};

struct ControlDefinition {
    template <class Kind>
    constexpr ControlDefinition(Control<Kind> control, ControlParent parent, int left, int top,
                                int width, int height, const char16_t* text,
                                unsigned settings = EditPlain, Control<QLabel> labelledBy = {})
        : name(control.name), kind(KindOf<Kind>::value), parent(parent.name), left(left), top(top),
          width(width), height(height), text(text), settings(settings),
          labelledBy(labelledBy.name) {}
    // The non-visual components have no place and no text.
    constexpr ControlDefinition(Control<store::VaultConnection> component)
        : ControlDefinition(component, nullptr, 0, 0, 0, 0, u"") {}
    constexpr ControlDefinition(Control<store::VaultRecordSet> component)
        : ControlDefinition(component, nullptr, 0, 0, 0, 0, u"") {}

    const char16_t* name;
    ControlKind kind;
    const char16_t* parent; // nullptr: the window itself
    int left, top, width, height;
    const char16_t* text;
    unsigned settings;
    // An edit box's label: the control whose caption names the box for assistive technology,
    // as the label beside it names it for the eye.
    const char16_t* labelledBy;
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
