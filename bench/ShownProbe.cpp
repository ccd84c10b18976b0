// A Qt generic plugin that ends its host process as soon as a chosen top-level window has been
// painted for the first time. The benchmark loads it into the real program and into the empty
// toolkit program alike (QT_QPA_GENERIC_PLUGINS=qvshownprobe), so both start-ups are timed from
// process creation to the same moment, without any knowledge of the benchmark in the program.
//
// QV_PROBE_TITLE names the window's title; the process exits with 0 right after that window's
// first paint, skipping the teardown that start-up does not include.
#include <QCoreApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QWidget>

#include <unistd.h>

namespace {

class ShownProbe : public QObject {
public:
    explicit ShownProbe(QString title) : title_(std::move(title)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !fired_) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget->isWindow() && widget->windowTitle() == title_) {
                fired_ = true;
                // Queued: runs once the paint event, and so the first frame, is complete.
                QMetaObject::invokeMethod(
                    this, [] { ::_exit(0); }, Qt::QueuedConnection);
            }
        }
        return false;
    }

private:
    QString title_;
    bool fired_ = false;
};

class ShownProbePlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "ShownProbe.json")

public:
    QObject* create(const QString& key, const QString&) override {
        if (key.compare(QStringLiteral("qvshownprobe"), Qt::CaseInsensitive) != 0) {
            return nullptr;
        }
        // The application deletes the generic plugins' objects when it goes.
        auto* probe = new ShownProbe(qEnvironmentVariable("QV_PROBE_TITLE"));
        QCoreApplication::instance()->installEventFilter(probe);
        return probe;
    }
};

} // namespace

#include "ShownProbe.moc"
