// The switch from one pane to another in the window: the application in this process on the staged
// default root, offscreen, with real extension processes. Each iteration chooses the other of two
// panes whose extensions already run (warm) and ends when the window has drawn the new pane's page.
#include "tessary/app/ContentView.h"
#include "tessary/app/PreferencePaneView.h"
#include "tessary/app/VelvixApp.h"
#include "tessary/center/PPCenter.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/ui/Window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace tessary;

namespace {

const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);

bool waitFor(const std::function<bool()>& condition, int limitMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

std::unique_ptr<VelvixApp> g_app;

VelvixApp& app()
{
    static QTemporaryDir home;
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
    for (auto _ : state) {
        const auto ms = switchTo(panes[next]);
        next = 1 - next;
        if (!ms) {
            state.SkipWithError("the pane was not drawn");
            return;
        }
        state.SetIterationTime(*ms / 1000.0);
    }
}

} // namespace

BENCHMARK(BM_PaneSwitchWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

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
