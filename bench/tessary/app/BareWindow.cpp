// The floor of the start-up benchmark: a bare Qt Widgets window of the main window's default size with
// one line of text and a list of 40 rows beside it (what a settings window shows at least), and
// nothing else. It writes the same signposts as Tessary (LODRIN_SIGNPOSTS, JSON
// lines on CLOCK_MONOTONIC) when its window first reaches the screen: "window mapped" and "window
// drawn". It runs until it is ended.
//
// Started with the harness URL "qlntest:LaunchPrefPane" it is also the floor of a pane launched in the
// running application: once its window is drawn it replaces the text with a page of ten rows (a label
// and a control each) and brackets that, until the page is drawn, with the interval "PrefPaneLaunch"
// ("Launching bare page" to "Finished loading bare page") and then ends the test's interval
// "LaunchPrefPane", as Tessary does.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <unistd.h>

namespace {

void writeSignpost(const char* kind, const char* name, const char* message)
{
    const char* path = std::getenv("LODRIN_SIGNPOSTS");
    if (!path) return;
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long ns = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    if (FILE* file = std::fopen(path, "ae")) {
        std::fprintf(file,
            "{\"kind\":\"%s\",\"id\":0,\"ts_ns\":%lld,\"pid\":%d,\"subsystem\":\"bare\",\"category\":\"app\","
            "\"name\":\"%s\",\"message\":\"%s\"}\n",
            kind, ns, static_cast<int>(getpid()), name, message);
        std::fclose(file);
    }
}

void writeSignpost(const char* message)
{
    writeSignpost("event", "AppLaunch", message);
}

// The bare counterpart of a pane's page: ten rows of a label and a control.
QWidget* barePage()
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    for (int row = 0; row < 10; ++row) {
        auto* line = new QHBoxLayout;
        line->addWidget(new QLabel(QStringLiteral("Row %1").arg(row)), 1);
        if (row % 2 == 0) {
            line->addWidget(new QCheckBox);
        } else {
            auto* box = new QComboBox;
            box->addItems({ QStringLiteral("One"), QStringLiteral("Two") });
            line->addWidget(box);
        }
        layout->addLayout(line);
    }
    layout->addStretch(1);
    return page;
}

class ExposeWatch : public QObject {
public:
    explicit ExposeWatch(std::function<void()> drawn)
        : m_drawn(std::move(drawn))
    {
    }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && !m_done && static_cast<QWindow*>(watched)->isExposed()) {
            m_done = true;
            writeSignpost("window mapped");
            // The expose paints synchronously after this filter: the next turn follows the drawing.
            QTimer::singleShot(0, [this] {
                writeSignpost("window drawn");
                if (m_drawn) m_drawn();
            });
        }
        return false;
    }

private:
    std::function<void()> m_drawn;
    bool m_done = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.resize(723, 625);
    auto* columns = new QHBoxLayout(&window);
    auto* list = new QListWidget;
    for (int row = 0; row < 40; ++row)
        list->addItem(QStringLiteral("Row %1").arg(row));
    columns->addWidget(list);
    auto* layout = new QVBoxLayout;
    columns->addLayout(layout, 1);
    auto* text = new QLabel(QStringLiteral("A bare window"));
    layout->addWidget(text);
    const QStringList arguments = app.arguments();
    const bool launchPage = std::any_of(arguments.cbegin(), arguments.cend(),
        [](const QString& argument) { return argument.startsWith(QLatin1String("qlntest:LaunchPrefPane")); });
    ExposeWatch watch([&] {
        if (!launchPage) return;
        writeSignpost("begin", "PrefPaneLaunch", "Launching bare page");
        delete text;
        layout->addWidget(barePage());
        window.repaint(); // drawn now, as an expose would
        writeSignpost("end", "PrefPaneLaunch", "Finished loading bare page");
        writeSignpost("end", "LaunchPrefPane", "finished");
    });
    (void)window.winId(); // the platform window exists from now on: watch it before it is shown
    window.windowHandle()->installEventFilter(&watch);
    window.show();
    return app.exec();
}
