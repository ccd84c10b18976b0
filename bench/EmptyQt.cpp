// The toolkit's floor for start-up: a Qt Widgets program that shows one empty top-level window
// and runs the event loop. The benchmark times it as a whole process, ended by the same probe
// that ends the real program when its first window has been painted.
//
// With --label the window also shows one line of Chinese text, which makes the toolkit load
// its font database: what any window with text pays before its first paint.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("empty"));
    window.resize(200, 155);
    if (argc > 1 && std::strcmp(argv[1], "--label") == 0) {
        auto* label = new QLabel(QStringLiteral("请输入第一次设置的密码"), &window);
        label->setGeometry(29, 18, 141, 24);
    }
    window.show();
    return QApplication::exec();
}
