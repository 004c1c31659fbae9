// Drawing hosted pages: the time from a page's data arriving at the host view controller to the host
// view having built, laid out and painted it (offscreen). The goal is one frame (16 ms) for a page of
// 200 rows.
//
//   bench_lodrin_extension_hosting   (rows: 10, 50 and 200)
//
// BM_FirstPageDrawn is a cold first page: a new host view for a hosted page of 200 rows, built, laid out
// and painted. BM_BarePageDrawn is its floor in the same run: a plain Qt page of the same rows (the
// same widgets in the same layouts, nothing else). Compare the time columns.
#include "FixtureBundles.h"
#include "TempDir.h"

#include "lodrin/extensions/SettingsExtensionHostView.h"
#include "lodrin/extensions/SettingsExtensionHostViewController.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QSlider>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

using namespace lodrin::extensions;

namespace {

struct NoDelegate final : SettingsHostDelegate {
    void updateTitlebar(const TitlebarConfiguration&) override { }
    void switchTo(const QString&, const std::optional<QString>&) override { }
    void displayScene(const QString&, const QString&, const std::optional<QString>&, std::function<void(bool)>) override
    {
    }
    void signal(const QString&) override { }
    void signal(const QString&, const QString&) override { }
    void updateAccessoryView(const QString&, const QString&, const std::optional<QByteArray>&) override { }
    void navigationStackDidChange(const NavigationToken&) override { }
    void navigationTitleDidChange(const std::optional<QString>&) override { }
    void navigationSubtitleDidChange(const std::optional<QString>&) override { }
    void requestNavigationPathsFromHistory(std::function<void(QList<SettingsNavigationPath>)> reply) override
    {
        reply({});
    }
    void removeNavigation(const QList<SettingsNavigationPath>&) override { }
};

// A temporary root whose system extensions folder receives the benchmark's bundles.
struct Root {
    testsupport::TempRoot root;
    const QString folder = root.mkdir(QStringLiteral("/System/Library/Morvex/Extensions"));
};

void waitFor(const std::function<bool()>& done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// A hosted fixture extension whose page "big" has the given number of rows, and a view of it.
struct Hosted {
    explicit Hosted(int rows)
    {
        // Navigating as fast as the loop can is no flood here.
        ProcessOptions options = manager.options();
        options.floodLimit = 1000000;
        manager.setOptions(options);
        fixtures::BundleRecipe bundleRecipe { root.folder, QStringLiteral("Big"), QStringLiteral("com.bench.big") };
        bundleRecipe.extraConfig = QStringLiteral("bigRows=%1\n").arg(rows);
        extension = SettingsExtension::fromBundlePath(fixtures::writeBundle(bundleRecipe));
        controller = std::make_shared<SettingsExtensionHostViewController>(&manager);
        // Connected before the view, so it runs first: the moment the data arrived.
        QObject::connect(controller.get(), &SettingsExtensionHostViewController::pagesChanged, [this] {
            arrived.start();
            ++changes;
        });
        view = std::make_unique<SettingsExtensionHostView>(controller);
        view->resize(800, 900);
        view->show();
        // Connected after the view: the view has built or updated the page; now lay out and paint it.
        QObject::connect(controller.get(), &SettingsExtensionHostViewController::pagesChanged, [this] {
            if (!view) return;
            (void)view->grab();
            drawnNs = arrived.nsecsElapsed();
        });
        controller->beginHosting(*extension, std::make_shared<NoDelegate>(), {},
            [this](std::shared_ptr<SettingsPrivateProtocol> o) { object = std::move(o); });
        waitFor([this] { return object != nullptr; });
    }

    // Navigates and waits until the view has drawn the result; answers the seconds it took.
    double navigate(const QStringList& path)
    {
        if (controller->pageStack().size() == path.size() && controller->currentPage()->id == path.last()) return 0;
        const int before = changes;
        object->setNavigationWithPath(SettingsNavigationPath(path));
        waitFor([&] { return changes > before && controller->currentPage()->id == path.last(); });
        return drawnNs / 1e9;
    }

    Root root;
    ExtensionProcessManager manager;
    std::optional<SettingsExtension> extension;
    std::shared_ptr<SettingsExtensionHostViewController> controller;
    std::unique_ptr<SettingsExtensionHostView> view;
    std::shared_ptr<SettingsPrivateProtocol> object;
    QElapsedTimer arrived;
    qint64 drawnNs = 0;
    int changes = 0;
};

// A new page: built, laid out and painted from scratch.
void BM_NewPageDrawn(benchmark::State& state)
{
    Hosted hosted(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        hosted.navigate({ QStringLiteral("root") });
        state.SetIterationTime(hosted.navigate({ QStringLiteral("root"), QStringLiteral("big") }));
    }
    state.counters["rows"] = static_cast<double>(hosted.controller->currentPage()->rowCount());
}
BENCHMARK(BM_NewPageDrawn)->Arg(10)->Arg(50)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// A cold first page: a new view shows the hosted page of the given rows, built, laid out and painted.
// The figure is that first frame; "all_rows_ms" is the time until every row is built and shown (the
// rows below the window come in later turns of the event loop).
void BM_FirstPageDrawn(benchmark::State& state)
{
    Hosted hosted(static_cast<int>(state.range(0)));
    hosted.navigate({ QStringLiteral("root"), QStringLiteral("big") });
    hosted.view.reset();
    const QString lastRow = QStringLiteral("row:big%1").arg(state.range(0) - 1);
    double allRows = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto view = std::make_unique<SettingsExtensionHostView>(hosted.controller);
        view->resize(800, 900);
        view->show();
        (void)view->grab();
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        for (QWidget* last = nullptr; !last || !last->isVisible(); last = view->findChild<QWidget*>(lastRow))
            QCoreApplication::processEvents();
        allRows += timer.nsecsElapsed() / 1e6;
        view.reset();
        QCoreApplication::processEvents();
    }
    state.counters["rows"] = static_cast<double>(hosted.controller->currentPage()->rowCount());
    state.counters["all_rows_ms"] = allRows / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstPageDrawn)->Arg(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// The floor: the rows of the fixture's page "big" as a plain Qt page in a scroll area.
void BM_BarePageDrawn(benchmark::State& state)
{
    const int rowCount = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto window = std::make_unique<QWidget>();
        auto* outer = new QVBoxLayout(window.get());
        auto* scroll = new QScrollArea(window.get());
        scroll->setWidgetResizable(true);
        outer->addWidget(scroll);
        auto* page = new QWidget;
        auto* layout = new QVBoxLayout(page);
        for (int g = 0; g * 10 < rowCount; ++g) {
            layout->addWidget(new QLabel(QStringLiteral("Group %1").arg(g), page));
            auto* frame = new QFrame(page);
            frame->setFrameShape(QFrame::StyledPanel);
            auto* rows = new QVBoxLayout(frame);
            for (int r = g * 10; r < std::min(rowCount, g * 10 + 10); ++r) {
                auto* row = new QWidget(frame);
                auto* line = new QHBoxLayout(row);
                line->addWidget(new QLabel(QStringLiteral("Row %1").arg(r), row), 1);
                switch (r % 5) {
                case 0:
                    line->addWidget(new QCheckBox(row));
                    break;
                case 1: {
                    auto* box = new QComboBox(row);
                    box->addItems({ QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three") });
                    line->addWidget(box);
                    break;
                }
                case 2:
                    line->addWidget(new QSlider(Qt::Horizontal, row));
                    break;
                case 3:
                    line->addWidget(new QLineEdit(row));
                    break;
                default:
                    line->addWidget(new QLabel(QStringLiteral("value"), row));
                    break;
                }
                rows->addWidget(row);
            }
            layout->addWidget(frame);
            layout->addWidget(new QLabel(QStringLiteral("Footer %1").arg(g), page));
        }
        scroll->setWidget(page);
        window->resize(800, 900);
        window->show();
        (void)window->grab();
        state.PauseTiming();
        window.reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BarePageDrawn)->Arg(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// A value of the shown page changed: the widgets are updated in place and the page painted again.
void BM_ChangedPageDrawn(benchmark::State& state)
{
    Hosted hosted(static_cast<int>(state.range(0)));
    hosted.navigate({ QStringLiteral("root"), QStringLiteral("big") });
    bool on = false;
    for (auto _ : state) {
        on = !on;
        const int before = hosted.changes;
        hosted.controller->sendAction(
            PageAction { PageAction::Kind::Toggled, QStringLiteral("big"), QStringLiteral("big0"), on });
        waitFor([&] { return hosted.changes > before; });
        state.SetIterationTime(hosted.drawnNs / 1e9);
    }
}
BENCHMARK(BM_ChangedPageDrawn)->Arg(50)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
