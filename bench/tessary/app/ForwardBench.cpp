// A second start handing its deep link to the running Tessary: from the start of a second
// `tessary x-kelvane.pravell:<pane>` process to the running instance drawing that pane (its "PaneShown"
// signpost), each time after a script has shown another pane of the staged default root. Beside it, the floor: a
// program that only connects to the session bus and makes one call to the running instance, from its
// start to its end. Both run against one Tessary on a virtual X display (Xvfb) when one can be
// started, offscreen otherwise, with a private session bus and a home of its own.
//
// Figures are manual times; the counter second_exit_ms is when the second start had ended.
#include "ProcessProbe.h"
#include "Rounds.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <memory>

using namespace testsupport;
using benchsupport::loadAverage;
using benchsupport::median;

namespace {

const QString kStagedRoot = QStringLiteral(TESSARY_STAGED_ROOT);
const QString kTessary = QStringLiteral(TESSARY_EXECUTABLE);
const QString kBusCallFloor = QStringLiteral(TESSARY_BUS_CALL_FLOOR);
// The pane the link names (one that takes links from other programs), and the one a script shows
// before each start, outside the measured time.
const QString kLinkedPane = QStringLiteral("com.kelvane.Network-Settings.extension");
const QString kOtherPane = QStringLiteral("com.kelvane.Displays-Settings.extension");
constexpr int kLimitMs = 60000;

// The running Tessary and what every process of the benchmark runs with.
class Session {
public:
    Session()
    {
        if (!m_home.isValid()) return;
        m_display = VirtualDisplay::start();
        m_bus = PrivateSessionBus::start();
        if (!m_bus) {
            m_error = QStringLiteral("dbus-daemon is needed");
            return;
        }
        QDir(m_home.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(
            m_home.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        m_environment = QProcessEnvironment::systemEnvironment();
        for (const QString& key : m_environment.keys())
            if (key.startsWith(QLatin1String("LODRIN_")) || key.startsWith(QLatin1String("XDG_")))
                m_environment.remove(key);
        m_environment.insert(QStringLiteral("LODRIN_ROOT"), kStagedRoot);
        m_environment.insert(QStringLiteral("LODRIN_HOME"), m_home.path());
        m_environment.insert(QStringLiteral("HOME"), m_home.path());
        m_environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("runtime")));
        m_environment.insert(QStringLiteral("LODRIN_SIGNPOSTS"), signpostFile());
        m_environment.insert(QStringLiteral("LODRIN_LOG_LEVEL"), QStringLiteral("error"));
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus->address());
        if (m_display) {
            m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            m_environment.insert(QStringLiteral("DISPLAY"), m_display->name());
        } else {
            m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        }

        m_tessary.setProcessEnvironment(m_environment);
        m_tessary.setStandardOutputFile(QProcess::nullDevice());
        m_tessary.setStandardErrorFile(QProcess::nullDevice());
        m_tessary.start(kTessary, {});
        if (!m_tessary.waitForStarted(10000)) {
            m_error = QStringLiteral("tessary did not start");
            return;
        }
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < kLimitMs && m_tessary.state() == QProcess::Running
            && !findSignpost(
                signposts(), QStringLiteral("AppLaunch"), QStringLiteral("event"), QStringLiteral("pane drawn")))
            QThread::msleep(10);
        if (m_tessary.state() != QProcess::Running)
            m_error = QStringLiteral("tessary ended");
        else if (waited.elapsed() >= kLimitMs)
            m_error = QStringLiteral("tessary drew no pane in time");
        // Its launch settles (the delayed start-up, the search index) before anything is measured.
        QThread::msleep(3000);
    }
    ~Session()
    {
        if (m_tessary.state() == QProcess::NotRunning) return;
        ::kill(pid_t(m_tessary.processId()), SIGTERM);
        if (!m_tessary.waitForFinished(20000)) m_tessary.kill();
    }

    const QString& error() const { return m_error; }
    bool runsOffscreen() const { return !m_display; }
    QString signpostFile() const { return m_home.filePath(QStringLiteral("signposts.jsonl")); }
    QList<Signpost> signposts() const { return readSignposts(signpostFile()); }

    // Has the running Tessary show `pane` through its scripting interface; whether it did.
    bool showByScript(const QString& pane)
    {
        QDBusConnection bus = QDBusConnection::connectToBus(m_bus->address(), QStringLiteral("bench"));
        QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("com.kelvane.pravell"),
            QStringLiteral("/com/kelvane/pravell/Scripting"), QStringLiteral("com.kelvane.pravell.Scripting"),
            QStringLiteral("SetCurrentPane"));
        message.setArguments({ pane });
        return bus.call(message, QDBus::Block, kLimitMs).type() == QDBusMessage::ReplyMessage;
    }

    // Runs a program to its end; its start and end on the signposts' clock, or none when it failed.
    std::optional<std::pair<qint64, qint64>> run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(m_environment);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        const qint64 startNs = monotonicNanoseconds();
        process.start(program, arguments);
        if (!process.waitForFinished(kLimitMs) || process.exitStatus() != QProcess::NormalExit
            || process.exitCode() != 0)
            return std::nullopt;
        return std::make_pair(startNs, monotonicNanoseconds());
    }

private:
    QTemporaryDir m_home;
    std::unique_ptr<VirtualDisplay> m_display;
    std::unique_ptr<PrivateSessionBus> m_bus;
    QProcessEnvironment m_environment;
    QProcess m_tessary;
    QString m_error;
};

Session& session()
{
    static Session instance;
    return instance;
}

// The first "PaneShown" signpost of the pane written at or after `sinceNs`.
std::optional<qint64> paneShownAt(const QString& pane, qint64 sinceNs)
{
    for (const Signpost& signpost : session().signposts()) {
        if (signpost.name == QLatin1String("PaneShown") && signpost.message == pane && signpost.timestampNs >= sinceNs)
            return signpost.timestampNs;
    }
    return std::nullopt;
}

// Polls the signposts until `pane` is drawn after `sinceNs`; when, or none after the time limit.
std::optional<qint64> waitForPaneShown(const QString& pane, qint64 sinceNs)
{
    std::optional<qint64> drawnNs;
    QElapsedTimer waited;
    waited.start();
    while (!(drawnNs = paneShownAt(pane, sinceNs)) && waited.elapsed() < kLimitMs)
        QThread::msleep(2);
    return drawnNs;
}

void BM_SecondStartToPaneDrawn(benchmark::State& state)
{
    if (!session().error().isEmpty()) {
        state.SkipWithError(session().error().toStdString().c_str());
        return;
    }
    double exitMs = 0;
    int turn = 0;
    for (auto _ : state) {
        ++turn;
        // Away from the linked pane first, untimed: the link has to switch panes.
        const qint64 awayNs = monotonicNanoseconds();
        if (!session().showByScript(kOtherPane) || !waitForPaneShown(kOtherPane, awayNs)) {
            state.SkipWithError("the other pane was not shown");
            return;
        }
        const QString pane = kLinkedPane;
        const auto ran = session().run(kTessary, { QStringLiteral("x-kelvane.pravell:") + pane });
        if (!ran) {
            state.SkipWithError("the second start failed");
            return;
        }
        const std::optional<qint64> drawnNs = waitForPaneShown(pane, ran->first);
        if (!drawnNs) {
            state.SkipWithError("the pane was not drawn in time");
            return;
        }
        state.SetIterationTime(double(*drawnNs - ran->first) / 1e9);
        exitMs += double(ran->second - ran->first) / 1e6;
    }
    state.counters["second_exit_ms"] = turn ? exitMs / turn : 0;
}

void BM_BusCallFloor(benchmark::State& state)
{
    if (!session().error().isEmpty()) {
        state.SkipWithError(session().error().toStdString().c_str());
        return;
    }
    for (auto _ : state) {
        const auto ran = session().run(kBusCallFloor, {});
        if (!ran) {
            state.SkipWithError("the bus call failed");
            return;
        }
        state.SetIterationTime(double(ran->second - ran->first) / 1e9);
    }
}

// Interleaved rounds: the floor and a second start once each per round; each figure of a round divided
// by the floor of the same round, and the median of those ratios reported (as a table and counters).
// The figures: the second start's whole run (exec to its end, as the floor's) and exec to the pane
// drawn in the running instance.
void BM_ForwardRounds(benchmark::State& state)
{
    if (!session().error().isEmpty()) {
        state.SkipWithError(session().error().toStdString().c_str());
        return;
    }
    QList<double> floors, exits, drawn, exitRatios, drawnRatios;
    const QString loadBefore = loadAverage();
    for (auto _ : state) {
        for (int round = 0; round < benchsupport::rounds(); ++round) {
            const qint64 awayNs = monotonicNanoseconds();
            if (!session().showByScript(kOtherPane) || !waitForPaneShown(kOtherPane, awayNs)) {
                state.SkipWithError("the other pane was not shown");
                return;
            }
            const auto floor = session().run(kBusCallFloor, {});
            const auto ran = session().run(kTessary, { QStringLiteral("x-kelvane.pravell:") + kLinkedPane });
            if (!floor || !ran) {
                state.SkipWithError("the bus call or the second start failed");
                return;
            }
            const std::optional<qint64> drawnNs = waitForPaneShown(kLinkedPane, ran->first);
            if (!drawnNs) {
                state.SkipWithError("the pane was not drawn in time");
                return;
            }
            const double floorMs = double(floor->second - floor->first) / 1e6;
            floors << floorMs;
            exits << double(ran->second - ran->first) / 1e6;
            drawn << double(*drawnNs - ran->first) / 1e6;
            exitRatios << exits.last() / floorMs;
            drawnRatios << drawn.last() / floorMs;
        }
        state.SetIterationTime(median(exits) / 1000.0);
    }
    std::printf("\nForwarding, %lld interleaved rounds (load before %s, after %s); ms: min / median / max; ratio: "
                "median (min-max) of the per-round ratios to the floor\n",
        static_cast<long long>(floors.size()), qPrintable(loadBefore), qPrintable(loadAverage()));
    const auto line = [](const char* name, QList<double> values, QList<double> ratios) {
        std::sort(values.begin(), values.end());
        std::sort(ratios.begin(), ratios.end());
        std::printf("%-22s %6.1f / %6.1f / %6.1f", name, values.first(), median(values), values.last());
        if (!ratios.isEmpty()) std::printf("  %5.2f (%4.2f-%4.2f)", median(ratios), ratios.first(), ratios.last());
        std::printf("\n");
    };
    line("floor (bus call)", floors, {});
    line("second start, exit", exits, exitRatios);
    line("second start, drawn", drawn, drawnRatios);
    std::fflush(stdout);
    state.counters["floor_ms"] = median(floors);
    state.counters["exit_ms"] = median(exits);
    state.counters["drawn_ms"] = median(drawn);
    state.counters["exit_ratio"] = median(exitRatios);
    state.counters["drawn_ratio"] = median(drawnRatios);
}

} // namespace

BENCHMARK(BM_ForwardRounds)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BusCallFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SecondStartToPaneDrawn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (session().runsOffscreen()) std::printf("Xvfb is not installed: the programs run offscreen\n");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
