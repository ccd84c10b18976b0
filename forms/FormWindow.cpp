#include "forms/FormWindow.h"

#include "forms/GridAccessible.h"
#include "forms/GridControl.h"
#include "forms/WindowFrame.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextDocument>
#include <QWindow>
#include <limits>

namespace qv::forms {

int virtualKeyCode(int qtKey) {
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        return 'A' + (qtKey - Qt::Key_A);
    }
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) {
        return '0' + (qtKey - Qt::Key_0);
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) {
        return 112 + (qtKey - Qt::Key_F1);
    }
    switch (qtKey) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return kKeyEnter;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 9;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
        return 18;
    case Qt::Key_Escape:
        return 27;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_PageUp:
        return 33;
    case Qt::Key_PageDown:
        return 34;
    case Qt::Key_End:
        return 35;
    case Qt::Key_Home:
        return 36;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Insert:
        return 45;
    case Qt::Key_Delete:
        return 46;
    default:
        return 0;
    }
}

int modifierState(Qt::KeyboardModifiers modifiers) {
    return (modifiers.testFlag(Qt::ControlModifier) ? 1 : 0) |
           (modifiers.testFlag(Qt::ShiftModifier) ? 2 : 0) |
           (modifiers.testFlag(Qt::AltModifier) ? 4 : 0);
}

namespace {

// A single-line edit box that raises its key-pressed event before it sees the key, on every
// key-down including auto-repeat; the handler may swallow the key.
class SingleLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    KeyPressedHandler keyPressed;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (keyPressed &&
            !keyPressed(virtualKeyCode(event->key()), modifierState(event->modifiers()))) {
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// A multi-line edit box: wraps at the right edge, always shows its vertical scroll bar, takes
// Enter as a line break and leaves Tab to the focus chain.
class MultiLineEdit : public QPlainTextEdit {
public:
    explicit MultiLineEdit(QWidget* parent) : QPlainTextEdit(parent) {
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        setTabChangesFocus(true);
    }

    void setText(const QString& text) {
        given_ = text;
        wrapFor(text);
        setPlainText(text);
        document()->setModified(false);
    }

    QString text() const {
        // The document keeps CR, CR LF and U+2029 only as paragraph breaks: a text the user has
        // not touched comes back exactly as it was given, so saving a record never rewrites it.
        if (!document()->isModified()) {
            return given_;
        }
        // toPlainText() would also turn non-breaking spaces into plain ones.
        QString raw = document()->toRawText();
        raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        return raw;
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Shift+Enter (and any other Enter) starts a new line like Enter: a line separator
        // (U+2028) would be stored as such instead of a line break.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            textCursor().insertBlock();
            ensureCursorVisible();
            event->accept();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    void insertFromMimeData(const QMimeData* source) override {
        if (source->hasText()) {
            wrapFor(source->text());
        }
        QPlainTextEdit::insertFromMimeData(source);
    }

private:
    // Lines break at word boundaries. Laying out a long run without a break opportunity that way
    // takes seconds (a 256 K run: about 18 s), so a text holding one wraps anywhere instead.
    void wrapFor(const QString& text) {
        constexpr qsizetype kLongestWord = 2000;
        qsizetype run = 0;
        for (QChar c : text) {
            run = c.isSpace() ? 0 : run + 1;
            if (run > kLongestWord) {
                setWordWrapMode(QTextOption::WrapAnywhere);
                return;
            }
        }
    }

    QString given_;
};

QString fromTable(const char16_t* text) {
    return text ? QString::fromUtf16(text) : QString();
}

bool isComponent(ControlKind kind) {
    return kind == ControlKind::DatabaseConnection || kind == ControlKind::RecordSet;
}

bool isTabStop(ControlKind kind) {
    return kind == ControlKind::EditBox || kind == ControlKind::MultiLineEditBox ||
           kind == ControlKind::Button || kind == ControlKind::Grid;
}

} // namespace

FormWindow::FormWindow(const FormDefinition& form) : QWidget(nullptr), form_(form) {
    InstallAccessibility();
    Qt::WindowFlags flags = Qt::Window | Qt::MSWindowsFixedSizeDialogHint |
                            Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (form.minimizeBox) {
        flags |= Qt::WindowMinimizeButtonHint;
    }
    setWindowFlags(flags);
    setWindowTitle(fromTable(form.title));
    setAutoFillBackground(true);
    // Without a reported frame the client area takes the whole outer size (see honourFrame).
    setFixedSize(form.outerWidth, form.outerHeight);
    installEventFilter(this);

    // Group boxes first: controls placed in a group box are its children, whatever their order.
    for (const ControlDefinition& c : form.controls) {
        if (c.kind == ControlKind::GroupBox) {
            controls_.insert(fromTable(c.name), createControl(c, this));
        }
    }
    for (const ControlDefinition& c : form.controls) {
        const QString name = fromTable(c.name);
        if (c.kind == ControlKind::GroupBox) {
            continue;
        }
        if (c.kind == ControlKind::DatabaseConnection) {
            connections_[name] = std::make_unique<store::VaultConnection>();
            continue;
        }
        if (c.kind == ControlKind::RecordSet) {
            recordSets_[name] = std::make_unique<store::VaultRecordSet>();
            continue;
        }
        QWidget* parent = c.parent ? controls_.value(fromTable(c.parent)) : this;
        controls_.insert(name, createControl(c, parent ? parent : this));
    }

    // Each edit box is named by the label that stands beside it.
    for (const ControlDefinition& c : form.controls) {
        auto* label = c.labelledBy ? qobject_cast<QLabel*>(widget(c.labelledBy)) : nullptr;
        if (QWidget* box = widget(c.name); box && label) {
            box->setAccessibleName(label->text());
        }
    }

    // Earlier form order is drawn on top: raise from the last control to the first.
    for (auto it = form.controls.rbegin(); it != form.controls.rend(); ++it) {
        if (QWidget* w = controls_.value(fromTable(it->name))) {
            w->raise();
        }
    }

    // Focus order is the reverse of form order, tab stops only; Qt's chain wraps around.
    for (auto it = form.controls.rbegin(); it != form.controls.rend(); ++it) {
        if (isTabStop(it->kind)) {
            focusOrder_.append(controls_.value(fromTable(it->name)));
        }
    }
    for (qsizetype i = 0; i + 1 < focusOrder_.size(); ++i) {
        QWidget::setTabOrder(focusOrder_[i], focusOrder_[i + 1]);
    }
    // First activation focuses the first control of that order; Qt remembers the last one.
    if (!focusOrder_.isEmpty()) {
        focusOrder_.first()->setFocus(Qt::OtherFocusReason);
    }
    // Not yet created: the position is the outer frame's, whatever frame it gets.
    move(centredPosition());
}

FormWindow::~FormWindow() {
    releaseComponents();
}

QWidget* FormWindow::createControl(const ControlDefinition& c, QWidget* parent) {
    const QString text = fromTable(c.text);
    QWidget* created = nullptr;
    switch (c.kind) {
    case ControlKind::Label: {
        // One line only: a CR or LF in the caption does not start a new line.
        QString oneLine = text;
        oneLine.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
        auto* label = new QLabel(oneLine, parent);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setWordWrap(false);
        created = label;
        break;
    }
    case ControlKind::EditBox: {
        auto* edit = new SingleLineEdit(text, parent);
        edit->setEchoMode(QLineEdit::Normal);
        // QLineEdit would cut texts at 32767 characters: a stored text must never be cut.
        edit->setMaxLength(std::numeric_limits<int>::max());
        edit->setAlignment(((c.settings & EditCentered) ? Qt::AlignHCenter : Qt::AlignLeft) |
                           Qt::AlignVCenter);
        if (c.settings & EditReadOnly) {
            edit->setReadOnly(true);
            edit->setFocusPolicy(Qt::StrongFocus);
            QPalette palette = edit->palette();
            palette.setColor(QPalette::Base, palette.color(QPalette::Window));
            edit->setPalette(palette);
        }
        created = edit;
        break;
    }
    case ControlKind::MultiLineEditBox: {
        auto* edit = new MultiLineEdit(parent);
        edit->setText(text);
        created = edit;
        break;
    }
    case ControlKind::Button: {
        auto* button = new QPushButton(text, parent);
        button->setAutoDefault(false);
        button->setDefault(false);
        created = button;
        break;
    }
    case ControlKind::GroupBox:
        created = new QGroupBox(text, parent);
        break;
    case ControlKind::Grid: {
        auto* grid = new GridControl(parent);
        grid->setColumnCount(4);
        grid->setRowCount(1);
        created = grid;
        break;
    }
    case ControlKind::DatabaseConnection:
    case ControlKind::RecordSet:
        return nullptr;
    }
    created->setObjectName(fromTable(c.name));
    created->setGeometry(c.left, c.top, c.width, c.height);
    created->installEventFilter(this);
    created->setVisible(!isComponent(c.kind));
    return created;
}

QWidget* FormWindow::widget(const char16_t* name) const {
    return controls_.value(fromTable(name));
}

QString FormWindow::text(EditBox box) const {
    QWidget* w = widget(box.name);
    if (auto* line = dynamic_cast<QLineEdit*>(w)) {
        return line->text();
    }
    if (auto* multi = dynamic_cast<MultiLineEdit*>(w)) {
        return multi->text();
    }
    return QString();
}

void FormWindow::setText(EditBox box, const QString& text) {
    QWidget* w = widget(box.name);
    if (auto* line = dynamic_cast<QLineEdit*>(w)) {
        line->setText(text);
    } else if (auto* multi = dynamic_cast<MultiLineEdit*>(w)) {
        multi->setText(text);
    }
}

void FormWindow::setKeyPressedHandler(Control<QLineEdit> box, KeyPressedHandler handler) {
    if (auto* edit = dynamic_cast<SingleLineEdit*>(widget(box.name))) {
        edit->keyPressed = std::move(handler);
    }
}

store::VaultConnection& FormWindow::connection(Control<store::VaultConnection> connection) {
    return *connections_.at(fromTable(connection.name));
}

store::VaultRecordSet& FormWindow::recordSet(Control<store::VaultRecordSet> recordSet) {
    return *recordSets_.at(fromTable(recordSet.name));
}

void FormWindow::releaseComponents() {
    for (auto& [name, recordSet] : recordSets_) {
        recordSet->close();
    }
    for (auto& [name, connection] : connections_) {
        connection->disconnect();
    }
}

QPoint FormWindow::centredPosition() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect();
    return {area.x() + (area.width() - form_.outerWidth) / 2,
            area.y() + (area.height() - form_.outerHeight) / 2};
}

void FormWindow::fitFrame(const QMargins& frame) {
    if (frame == frame_) {
        return;
    }
    frame_ = frame;
    const QSize client(form_.outerWidth - frame.left() - frame.right(),
                       form_.outerHeight - frame.top() - frame.bottom());
    setFixedSize(client);
    // Placed by its client area, whose place inside the frame is known now: the outer frame
    // is centred whether or not the window is mapped yet.
    setGeometry(QRect(centredPosition() + QPoint(frame.left(), frame.top()), client));
}

bool FormWindow::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
        // Created but not yet mapped: where the window manager tells its frame in advance, the
        // window is mapped at its final size and place, without a visible jump.
        if (!event->spontaneous() && !framePredicted_) {
            framePredicted_ = true;
            if (const std::optional<QMargins> frame = PredictFrameMargins(*this)) {
                fitFrame(*frame);
            }
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Paint:
    case QEvent::WindowActivate:
        // The frame is known for certain once the window is on screen, and the window manager
        // may change it later (another theme): each time, frame and client keep the form's
        // outer size. A move by the user leaves the frame as it is and changes nothing here.
        // Before the window is exposed the platform may still report the frame it knew before
        // the window manager took the window.
        if (windowHandle() && windowHandle()->isExposed()) {
            fitFrame(windowHandle()->frameMargins());
        }
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void FormWindow::closeEvent(QCloseEvent* event) {
    if (waiting_) {
        event->ignore();
        return;
    }
    event->accept();
    Q_EMIT closedByUser();
}

void FormWindow::setWaiting(bool waiting) {
    if (waiting == waiting_) {
        return;
    }
    waiting_ = waiting;
    if (waiting) {
        focusBeforeWaiting_ = focusWidget();
        setEnabled(false);
        return;
    }
    setEnabled(true);
    if (focusBeforeWaiting_) {
        focusBeforeWaiting_->setFocus();
    }
}

bool FormWindow::eventFilter(QObject* watched, QEvent* event) {
    // Esc closes the window exactly as its close box does, before any control sees it.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
            close();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qv::forms
