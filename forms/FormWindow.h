// The one window builder: a FormWindow is a top-level window built from a FormDefinition, with
// every control of the table in place and the table's non-visual components as members.
#pragma once

#include "forms/FormDefinition.h"
#include "store/VaultRecordSet.h"

#include <QHash>
#include <QList>
#include <QMargins>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>

class QPushButton;

namespace qv::forms {

class GridControl;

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

    // A control by its form name; nullptr for a component or an unknown name.
    QWidget* control(QStringView name) const;
    QPushButton* button(QStringView name) const;
    GridControl* grid(QStringView name) const;
    // The text of a single- or multi-line edit box.
    QString text(QStringView editBox) const;
    void setText(QStringView editBox, const QString& text);
    void setKeyPressedHandler(QStringView editBox, KeyPressedHandler handler);

    store::VaultConnection& connection(QStringView name);
    store::VaultRecordSet& recordSet(QStringView name);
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
