// The switch from one pane to another in the window: the application in this process on the staged
// default root, offscreen, with real extension processes. Each iteration chooses the other of two
// panes whose extensions already run (warm) and ends when the window has drawn the new pane's page.
// Beside it, in the same run, its floor: a bare Qt window replacing a page of ten rows.
#include "Rounds.h"
#include "tessary/app/shell/ContentView.h"
#include "tessary/app/shell/PreferencePaneView.h"
#include "tessary/app/shell/VelvixApp.h"
#include "tessary/center/PPCenter.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/ui/Window.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QLabel>
#include <QList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <benchmark/benchmark.h>

#include <chrono>

using namespace tessary;

namespace {

const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);

// Waits in the event loop as the application does, without spinning: a busy wait would take a core
// from the extension processes the switch waits for. A timer wakes the loop to check the limit.
bool waitFor(const std::function<bool()>& condition, int limitMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    QTimer wake;
    wake.start(50);
    while (!condition()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

std::unique_ptr<VelvixApp> g_app;

VelvixApp& app()
{
    static QTemporaryDir home;
    // As the program's main() does: preference writes go to disk on a worker, not in the switch.
    static const lodrin::prefs::DeferredWrites preferenceWrites;
    if (!g_app) {
        qputenv("LODRIN_ROOT", kStagedRoot.toLocal8Bit());
        qputenv("LODRIN_HOME", home.path().toLocal8Bit());
        g_app = std::make_unique<VelvixApp>();
        g_app->launch();
        waitFor([] { return g_app->window().isVisible() && PPCenter::shared().sidebarIsReady(); }, 60000);
    }
    return *g_app;
}

// Chooses the pane and waits until the window drew its page; the time from the choice to the drawing.
std::optional<double> switchTo(const QString& identifier)
{
    PreferencePaneView& pane = app().contentView().paneView();
    bool drawn = false;
    const QMetaObject::Connection watch = QObject::connect(&app().window(), &lodrin::ui::Window::drawn, [&] {
        const SettingsBundleRef shown = pane.bundle();
        drawn = drawn || (shown && shown->identifier == identifier && pane.showsPaneContent());
    });
    QElapsedTimer timer;
    timer.start();
    PPCenter::shared().select(identifier, nullptr);
    const bool done = waitFor([&] { return drawn; });
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    QObject::disconnect(watch);
    if (!done) return std::nullopt;
    return ms;
}

// Every switch counts (the goal holds for each one, not for their mean): the median and the slowest.
void setSpreadCounters(benchmark::State& state, QList<double> switches)
{
    if (switches.isEmpty()) return;
    state.counters["median_ms"] = benchsupport::median(switches);
    state.counters["max_ms"] = *std::max_element(switches.cbegin(), switches.cend());
}

void BM_PaneSwitchWarm(benchmark::State& state)
{
    const QString panes[] = { QStringLiteral("com.kelvane.Network-Settings.extension"),
        QStringLiteral("com.kelvane.Displays-Settings.extension") };
    app();
    // Both extensions start once before the timing.
    for (const QString& pane : panes)
        if (!switchTo(pane)) {
            state.SkipWithError("the pane was not drawn");
            return;
        }
    int next = 0;
    QList<double> switches;
    for (auto _ : state) {
        const auto ms = switchTo(panes[next]);
        next = 1 - next;
        if (!ms) {
            state.SkipWithError("the pane was not drawn");
            return;
        }
        state.SetIterationTime(*ms / 1000.0);
        switches.append(*ms);
    }
    setSpreadCounters(state, switches);
}

// The floor: a bare Qt window that replaces its page by a new one of ten rows (a label and a control
// each, as the panes' pages have), from the replacement until the new page is painted.
class BarePage : public QWidget {
public:
    explicit BarePage(bool* painted)
        : m_painted(painted)
    {
        auto* rows = new QFormLayout(this);
        for (int row = 0; row < 10; ++row)
            rows->addRow(new QLabel(QStringLiteral("Setting %1").arg(row)), new QCheckBox);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        *m_painted = true;
    }

private:
    bool* m_painted;
};

void BM_BarePageSwitchFloor(benchmark::State& state)
{
    QWidget window;
    window.resize(723, 625);
    auto* layout = new QVBoxLayout(&window);
    bool painted = false;
    QWidget* page = new BarePage(&painted);
    layout->addWidget(page);
    window.show();
    if (!waitFor([&] { return painted; })) {
        state.SkipWithError("the bare page was not painted");
        return;
    }
    QList<double> switches;
    for (auto _ : state) {
        painted = false;
        QElapsedTimer timer;
        timer.start();
        delete page;
        page = new BarePage(&painted);
        layout->addWidget(page);
        if (!waitFor([&] { return painted; })) {
            state.SkipWithError("the bare page was not painted");
            return;
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        switches.append(double(timer.nsecsElapsed()) / 1e6);
    }
    setSpreadCounters(state, switches);
}

} // namespace

BENCHMARK(BM_PaneSwitchWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_BarePageSwitchFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(100);

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_app.reset();
    return 0;
}
