// The one window builder: a FormWindow is a top-level window built from a FormDefinition, with
// every control of the table in place and the table's non-visual components as members.
#pragma once

#include "forms/FormDefinition.h"
#include "forms/GridControl.h"
#include "store/VaultRecordSet.h"

#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QMargins>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <concepts>
#include <functional>
#include <map>
#include <memory>

namespace qv::forms {

// A key-down in an edit box, as the handlers see it: the Windows virtual-key code (Enter is 13)
// and the modifier state (1 Ctrl, 2 Shift, 4 Alt). Returning false swallows the key.
using KeyPressedHandler = std::function<bool(int keyCode, int modifiers)>;

inline constexpr int kKeyEnter = 13;

// Maps a Qt key to the virtual-key code the handlers compare against; 0 for keys without one.
int virtualKeyCode(int qtKey);
int modifierState(Qt::KeyboardModifiers modifiers);

class FormWindow : public QWidget {
    Q_OBJECT

public:
    explicit FormWindow(const FormDefinition& form);
    ~FormWindow() override;

    const FormDefinition& form() const { return form_; }

    // A control of this window as the class its constant names; nullptr when the window has no
    // control of that name and kind (a constant of another window's form).
    template <std::derived_from<QWidget> Kind> Kind* control(Control<Kind> control) const {
        return qobject_cast<Kind*>(widget(control.name));
    }
    // An edit box of either kind, for code that treats them alike.
    QWidget* control(EditBox box) const { return widget(box.name); }
    // The text of an edit box as the handlers read and write it: a multi-line box gives back a
    // text it was given and the user did not touch exactly as it was.
    QString text(EditBox box) const;
    void setText(EditBox box, const QString& text);
    // Only a single-line box raises key-pressed: a multi-line box takes every key itself.
    void setKeyPressedHandler(Control<QLineEdit> box, KeyPressedHandler handler);

    store::VaultConnection& connection(Control<store::VaultConnection> connection);
    store::VaultRecordSet& recordSet(Control<store::VaultRecordSet> recordSet);
    // Closes every record set and connection of the window, as its destruction does.
    void releaseComponents();

    // While the window waits for slow work of its own it keeps drawing itself but takes no
    // input: its controls are disabled, and Esc and its close box do nothing. Afterwards the
    // focus is back where it was.
    void setWaiting(bool waiting);

    // The tab stops in focus order: the reverse of form order.
    const QList<QWidget*>& focusOrder() const { return focusOrder_; }

    // Left and top edges that centre the outer size on the whole primary screen.
    QPoint centredPosition() const;
    // The frame the window system puts around the window; none until it is known.
    QMargins frame() const { return frame_; }

Q_SIGNALS:
    // The close box or Esc: the window is to be destroyed at once.
    void closedByUser();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The visual control of that form name; nullptr for a component or an unknown name.
    QWidget* widget(const char16_t* name) const;
    QWidget* createControl(const ControlDefinition& control, QWidget* parent);
    // Shrinks the client area so that frame and client keep the form's outer size, and centres
    // the outer frame again.
    void fitFrame(const QMargins& frame);

    const FormDefinition& form_;
    QHash<QString, QWidget*> controls_;
    QList<QWidget*> focusOrder_;
    std::map<QString, std::unique_ptr<store::VaultConnection>> connections_;
    std::map<QString, std::unique_ptr<store::VaultRecordSet>> recordSets_;
    QMargins frame_;
    bool framePredicted_ = false;
    bool waiting_ = false;
    QPointer<QWidget> focusBeforeWaiting_;
};

} // namespace qv::forms
