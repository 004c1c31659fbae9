// The floor of the start-up benchmark: a bare Qt Widgets window of the main window's default size with
// one line of text, and nothing else. It writes the same signposts as Tessary (LODRIN_SIGNPOSTS, JSON
// lines on CLOCK_MONOTONIC) when its window first reaches the screen: "window mapped" and "window
// drawn". It runs until it is ended.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

void writeSignpost(const char* message)
{
    const char* path = std::getenv("LODRIN_SIGNPOSTS");
    if (!path) return;
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long ns = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    if (FILE* file = std::fopen(path, "ae")) {
        std::fprintf(file,
            "{\"kind\":\"event\",\"id\":0,\"ts_ns\":%lld,\"pid\":%d,\"subsystem\":\"bare\",\"category\":\"app\","
            "\"name\":\"AppLaunch\",\"message\":\"%s\"}\n",
            ns, static_cast<int>(getpid()), message);
        std::fclose(file);
    }
}

class ExposeWatch : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !m_done && static_cast<QWindow*>(watched)->isExposed()) {
            m_done = true;
            writeSignpost("window mapped");
            // The expose paints synchronously after this filter: the next turn follows the drawing.
            QTimer::singleShot(0, [] { writeSignpost("window drawn"); });
        }
        return false;
    }

private:
    bool m_done = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(723, 625);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("A bare window")));
    ExposeWatch watch;
    (void)window.winId(); // the platform window exists from now on: watch it before it is shown
    window.windowHandle()->installEventFilter(&watch);
    window.show();
    return app.exec();
}
