// Real extension processes built with the SDK: services, delegates, faults and process lifetime.
#include "FixtureBundles.h"
#include "TempDir.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/extensions/ExtensionQuery.h"
#include "lodrin/extensions/Protocol.h"
#include "lodrin/extensions/SettingsService.h"

#include <QCborArray>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace lodrin::extensions;
using namespace std::chrono_literals;
using fixtures::BundleRecipe;

namespace {

const QString systemFolder = QStringLiteral("/System/Library/Morvex/Extensions");
constexpr int waitLimit = 10000;
constexpr std::chrono::milliseconds requestLimit = 4000ms;

struct Delegate : SettingsHostServiceProvider {
    QList<QList<SidebarItem>> sidebarUpdates;
    QList<bool> availabilityUpdates;
    QList<std::pair<QString, std::optional<QString>>> openedTransactions;
    int closedTransactions = 0;

    void updateSidebarWithItems(const QList<SidebarItem>& items) override { sidebarUpdates.append(items); }
    void updateAvailabilityWithAvailable(bool available) override { availabilityUpdates.append(available); }
    void openTransactionWithReason(const QString& reason, const std::optional<QString>& description) override
    {
        openedTransactions.append({ reason, description });
    }
    void closeTransaction() override { ++closedTransactions; }
};

// Collects the answers of one request, to check there is exactly one.
template <class T> struct Answers {
    QList<Result<T>> received;
    std::function<void(Result<T>)> handler()
    {
        return [this](Result<T> r) {
            EXPECT_EQ(QThread::currentThread(), qApp->thread());
            received.append(std::move(r));
        };
    }
    bool arrived() const { return !received.isEmpty(); }
};

class ExtensionProcesses : public ::testing::Test {
protected:
    ExtensionProcesses()
    {
        // Short enough for the cases that wait for them, long enough for a start under the sanitizers
        // on a loaded machine (over a second seen).
        ProcessOptions options;
        options.requestTimeout = requestLimit;
        options.startTimeout = 3000ms;
        options.initialBackoff = 100ms;
        manager = std::make_unique<ExtensionProcessManager>(options);
    }

    SettingsExtension install(
        const QString& name, const QString& mode = QStringLiteral("normal"), const QString& extra = {})
    {
        BundleRecipe bundleRecipe { root.mkdir(systemFolder), name, QStringLiteral("com.test.") + name.toLower(), mode,
            extra };
        const QString path = fixtures::writeBundle(bundleRecipe);
        QString error;
        std::optional<SettingsExtension> ext = SettingsExtension::fromBundlePath(path, &error);
        EXPECT_TRUE(ext) << error.toStdString();
        return *ext;
    }

    testsupport::TempRoot root;
    std::unique_ptr<ExtensionProcessManager> manager;
};

} // namespace

// The whole road: discovery among malformed neighbours, a real process, questions, answers and
// messages from the extension.
TEST_F(ExtensionProcesses, DiscoveredExtensionAnswersAndTalksToItsDelegate)
{
    install(QStringLiteral("Generic"), QStringLiteral("normal"), QStringLiteral("transaction=1\navailable=3\n"));
    QDir().mkpath(root.real(systemFolder + QStringLiteral("/Broken.extension")));
    BundleRecipe outside { root.real(systemFolder), QStringLiteral("Outside"), QStringLiteral("com.test.outside") };
    outside.executable = QStringLiteral("/bin/true");
    fixtures::writeBundle(outside);

    const QList<ExtensionIdentity> identities
        = ExtensionQuery(QString::fromLatin1(SettingsExtension::UIExtensionPointIdentifier)).run();
    ASSERT_EQ(identities.size(), 1);
    const SettingsExtension ext(identities.first());

    Delegate delegate;
    SettingsService service(ext, &delegate, manager.get());
    Answers<QList<SidebarItem>> items;
    Answers<AvailabilityType> availability;
    Answers<QList<SidebarSection>> sections;
    service.getSidebarItems(items.handler());
    service.isAvailable(availability.handler());
    service.getSidebarSections(sections.handler());
    // Never inside the caller's own call.
    EXPECT_FALSE(items.arrived());

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return items.arrived() && availability.arrived() && sections.arrived(); }, waitLimit));
    ASSERT_TRUE(items.received[0].ok()) << items.received[0].error().description().toStdString();
    ASSERT_EQ(items.received[0].value().size(), 2);
    EXPECT_EQ(items.received[0].value()[1],
        (SidebarItem {
            QStringLiteral("two"), QStringLiteral("Two"), {}, QByteArray("PNG"), QStringLiteral("public.folder"), 3 }));
    ASSERT_TRUE(availability.received[0].ok());
    EXPECT_EQ(availability.received[0].value(), AvailabilityType::unavailable);
    ASSERT_TRUE(sections.received[0].ok());
    EXPECT_EQ(sections.received[0].value()[0].label, QStringLiteral("Section"));

    // The transaction it opens on connecting reaches the delegate.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.openedTransactions.isEmpty(); }, waitLimit));
    EXPECT_EQ(delegate.openedTransactions[0].first, QStringLiteral("Saving"));
    EXPECT_EQ(delegate.openedTransactions[0].second, QStringLiteral("writing settings"));

    // The host knows which process is on the other end.
    const std::optional<PeerInfo> peer = service.peer();
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->identifier, QStringLiteral("com.test.generic"));
    EXPECT_GT(peer->pid, 0);
    EXPECT_EQ(peer->bundlePath, ext.bundle()->path());
    EXPECT_TRUE(peer->capabilities.contains(QStringLiteral("openURL")));

    // A URL goes in; the extension answers and pushes an update and a closed transaction.
    Answers<bool> opened;
    service.openURL(QUrl(QStringLiteral("x-test:hello")), opened.handler());
    ASSERT_TRUE(QTest::qWaitFor([&] { return opened.arrived() && delegate.closedTransactions > 0; }, waitLimit));
    EXPECT_TRUE(opened.received[0].ok() && opened.received[0].value());
    ASSERT_EQ(delegate.sidebarUpdates.size(), 1);
    EXPECT_EQ(delegate.sidebarUpdates[0][0].name, QStringLiteral("x-test:hello"));
    EXPECT_EQ(manager->launchCount(ext.id()), 1);

    // Nothing marks that no second answer is coming (it would come from the process worker at any
    // time): the test gives one room to arrive before it counts.
    QTest::qWait(100);
    EXPECT_EQ(items.received.size(), 1);
    EXPECT_EQ(availability.received.size(), 1);
    EXPECT_EQ(opened.received.size(), 1);
}

// Each misbehaving extension: a clear error within the time limit, exactly one answer, and a
// well-behaved extension still answers afterwards.
TEST_F(ExtensionProcesses, HostileExtensionsFailTheirRequestsAndTheHostKeepsWorking)
{
    struct Case {
        const char* mode;
        ErrorCode expected;
    };
    const Case cases[] = {
        { "crash-at-start", ErrorCode::ProcessExited },
        { "crash-mid-request", ErrorCode::ProcessExited },
        { "never-reply", ErrorCode::TimedOut },
        { "garbage", ErrorCode::ProtocolViolation },
        { "oversized", ErrorCode::ProtocolViolation },
        { "wrong-identifier", ErrorCode::HandshakeFailed },
        { "bad-version", ErrorCode::HandshakeFailed },
        { "silent", ErrorCode::HandshakeFailed },
    };
    const SettingsExtension good = install(QStringLiteral("Good"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const SettingsExtension bad
            = install(QString::fromLatin1(c.mode).remove(QLatin1Char('-')), QString::fromLatin1(c.mode));
        SettingsService service(bad, nullptr, manager.get());
        Answers<QList<SidebarItem>> answers;
        service.getSidebarItems(answers.handler());
        // The error's code says which limit or fault ended the request.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.arrived(); }, waitLimit));
        ASSERT_FALSE(answers.received[0].ok());
        EXPECT_EQ(answers.received[0].error().code, c.expected)
            << answers.received[0].error().description().toStdString();
        EXPECT_EQ(answers.received[0].error().extensionIdentifier, bad.id());
        EXPECT_FALSE(manager->peer(bad.id()));

        SettingsService healthy(good, nullptr, manager.get());
        Answers<AvailabilityType> after;
        healthy.isAvailable(after.handler());
        ASSERT_TRUE(QTest::qWaitFor([&] { return after.arrived(); }, waitLimit));
        EXPECT_TRUE(after.received[0].ok());
        // A second answer to the bad request would come from the process worker at any time; nothing
        // marks its absence, so it gets a moment before the count.
        QTest::qWait(20);
        EXPECT_EQ(answers.received.size(), 1);
    }
}

// A request its extension never answers ends at its time limit, counted from the call on the dispatch
// clock, which the test moves: the limit is far beyond the test's own waits, so only that clock can reach it.
TEST_F(ExtensionProcesses, AnUnansweredRequestEndsAtItsTimeLimitAndStopsTheProcess)
{
    lodrin::dispatch::ManualClock clock;
    ProcessOptions options = manager->options();
    options.requestTimeout = 1h;
    manager->setOptions(options);
    const SettingsExtension hanging = install(QStringLiteral("Hanging"), QStringLiteral("never-reply"));
    const SettingsExtension good = install(QStringLiteral("Good"));
    SettingsService service(hanging, nullptr, manager.get());
    Answers<QList<SidebarItem>> answers;
    service.getSidebarItems(answers.handler());
    ASSERT_TRUE(QTest::qWaitFor([&] { return manager->peer(hanging.id()).has_value(); }, waitLimit));

    clock.advance(options.requestTimeout - 1ms);
    // An answer to a later question has come through the manager's thread and the main queue after
    // anything the limit started there.
    SettingsService healthy(good, nullptr, manager.get());
    Answers<AvailabilityType> later;
    healthy.isAvailable(later.handler());
    ASSERT_TRUE(QTest::qWaitFor([&] { return later.arrived(); }, waitLimit));
    EXPECT_FALSE(answers.arrived()) << "ended before its time limit";

    clock.advance(1ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.arrived(); }, waitLimit)) << "not ended at its time limit";
    ASSERT_FALSE(answers.received[0].ok());
    EXPECT_EQ(answers.received[0].error().code, ErrorCode::TimedOut)
        << answers.received[0].error().description().toStdString();
    EXPECT_FALSE(manager->peer(hanging.id()));
}

// An executable file that the system cannot run: the request fails as a launch failure naming the
// reason, no process is left behind, and the next request tries again.
TEST_F(ExtensionProcesses, AnExecutableThatCannotRunFailsItsRequestsAsALaunchFailure)
{
    const SettingsExtension broken = install(QStringLiteral("Broken"));
    const QString executable = *broken.bundle()->executablePath();
    ASSERT_TRUE(QFile::remove(executable));
    QFile text(executable);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("neither a program nor a script\n");
    text.close();
    ASSERT_TRUE(text.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    SettingsService service(broken, nullptr, manager.get());
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        Answers<AvailabilityType> answers;
        service.isAvailable(answers.handler());
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers.arrived(); }, waitLimit));
        ASSERT_FALSE(answers.received[0].ok());
        EXPECT_EQ(answers.received[0].error().code, ErrorCode::LaunchFailed);
        EXPECT_TRUE(answers.received[0].error().message.contains(QLatin1String("could not be started")))
            << answers.received[0].error().message.toStdString();
        EXPECT_FALSE(manager->peer(broken.id()));
    }
}

// While starts are held, a question does not start its extension's process but a hosting does; the
// question is answered once the hold ends.
TEST_F(ExtensionProcesses, HeldStartsLetOnlyAHostingStartUntilReleased)
{
    const SettingsExtension asked = install(QStringLiteral("Asked"));
    const SettingsExtension shown = install(QStringLiteral("Shown"));
    std::shared_ptr<void> hold = manager->holdStarts();
    std::optional<Result<QCborMap>> items;
    manager->request(asked, QStringLiteral("getSidebarItems"), {}, [&items](Result<QCborMap> r) { items = r; });
    std::optional<Result<QCborMap>> hosting;
    manager->request(shown, QString::fromLatin1(lodrin::extensions::protocol::method::BeginHosting),
        { { QStringLiteral("hosting"), 1 } }, [&hosting](Result<QCborMap> r) { hosting = r; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return hosting.has_value(); }, waitLimit));
    EXPECT_EQ(manager->launchCount(shown.id()), 1);
    QTest::qWait(100);
    EXPECT_FALSE(items.has_value());
    EXPECT_EQ(manager->launchCount(asked.id()), 0);

    hold.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return items.has_value(); }, waitLimit));
    ASSERT_TRUE(items->ok()) << items->error().description().toStdString();
    EXPECT_EQ(manager->launchCount(asked.id()), 1);
}

TEST_F(ExtensionProcesses, SecondAnswerAndFloodStopTheProcessAndNothingIsDeliveredTwice)
{
    const SettingsExtension twice = install(QStringLiteral("Twice"), QStringLiteral("reply-twice"));
    Delegate delegate;
    SettingsService service(twice, &delegate, manager.get());
    Answers<QList<SidebarItem>> answers;
    service.getSidebarItems(answers.handler());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers.arrived(); }, waitLimit));
    EXPECT_TRUE(answers.received[0].ok());
    // The duplicate answer ends the process.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->peer(twice.id()); }, waitLimit));
    // The worker posted every delivery before it stopped the process.
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(answers.received.size(), 1);

    const SettingsExtension flood = install(QStringLiteral("Flood"), QStringLiteral("flood"));
    SettingsService flooded(flood, &delegate, manager.get());
    Answers<AvailabilityType> floodAnswer;
    flooded.isAvailable(floodAnswer.handler());
    ASSERT_TRUE(QTest::qWaitFor([&] { return floodAnswer.arrived(); }, waitLimit));
    ASSERT_FALSE(floodAnswer.received[0].ok());
    EXPECT_EQ(floodAnswer.received[0].error().code, ErrorCode::ProtocolViolation);
    // At most the flood limit's worth of events got through before the process was stopped; the worker
    // posted them before the error.
    lodrin::dispatch::drainMainQueue();
    EXPECT_LE(delegate.availabilityUpdates.size(), manager->options().floodLimit);

    // Requests of the extension count too: each costs the main thread a turn, answered or not.
    const SettingsExtension asking = install(QStringLiteral("Asking"), QStringLiteral("flood-requests"));
    int served = 0;
    std::shared_ptr<void> server = manager->serve(asking.id(),
        [&served](const PeerInfo&, const QString&, const QCborMap&, ExtensionProcessManager::Responder respond) {
            ++served;
            respond(Result<QCborMap>(QCborMap()));
            return true;
        });
    SettingsService askingService(asking, nullptr, manager.get());
    Answers<AvailabilityType> askingAnswer;
    askingService.isAvailable(askingAnswer.handler());
    ASSERT_TRUE(QTest::qWaitFor([&] { return askingAnswer.arrived(); }, waitLimit));
    ASSERT_FALSE(askingAnswer.received[0].ok());
    EXPECT_EQ(askingAnswer.received[0].error().code, ErrorCode::ProtocolViolation)
        << askingAnswer.received[0].error().description().toStdString();
    lodrin::dispatch::drainMainQueue();
    EXPECT_LE(served, manager->options().floodLimit);
}

// Texts and lists in the extension's messages are bounded like those of its pages.
TEST(ExtensionEvents, TextsAndListsOverTheLimitsAreMalformed)
{
    const QString atLimit(protocol::limits::MaxTextLength, QLatin1Char('x'));
    const QString over = atLimit + QLatin1Char('x');
    auto body = [](std::initializer_list<std::pair<const char*, QCborValue>> fields) {
        QCborMap map;
        map.insert(QStringLiteral("hosting"), 1);
        for (const auto& [key, value] : fields)
            map.insert(QLatin1String(key), value);
        return map;
    };
    namespace e = protocol::event;
    const QString switchTo = QString::fromLatin1(e::SwitchTo);
    EXPECT_TRUE(isWellFormedEvent(switchTo, body({ { "target", atLimit } })));
    EXPECT_FALSE(isWellFormedEvent(switchTo, body({ { "target", over } })));
    EXPECT_FALSE(isWellFormedEvent(switchTo, body({ { "target", QStringLiteral("t") }, { "arguments", over } })));
    EXPECT_FALSE(isWellFormedEvent(QString::fromLatin1(e::OpenTransactionWithReason), body({ { "reason", over } })));
    EXPECT_FALSE(isWellFormedEvent(
        QString::fromLatin1(e::RevealAnchor), body({ { "page", over }, { "row", QStringLiteral("r") } })));
    QCborArray paths;
    for (int i = 0; i <= protocol::limits::MaxListCount; ++i)
        paths.append(QCborArray { QStringLiteral("root") });
    EXPECT_FALSE(isWellFormedEvent(QString::fromLatin1(e::RemoveNavigationWithPaths), body({ { "paths", paths } })));
    paths.removeLast();
    EXPECT_TRUE(isWellFormedEvent(QString::fromLatin1(e::RemoveNavigationWithPaths), body({ { "paths", paths } })));
}

// The extension's process inherits its end of the connection and nothing else of the application,
// not even a descriptor that was opened without close-on-exec.
TEST_F(ExtensionProcesses, ProcessInheritsOnlyItsConnection)
{
    const int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    const SettingsExtension ext = install(QStringLiteral("Fds"), QStringLiteral("report-fds"));
    std::optional<Result<QCborMap>> answer;
    manager->request(ext, QStringLiteral("getSidebarItems"), {}, [&answer](Result<QCborMap> r) { answer = r; });
    const bool arrived = QTest::qWaitFor([&] { return answer.has_value(); }, waitLimit);
    ::close(leaky);
    ASSERT_TRUE(arrived);
    ASSERT_TRUE(answer->ok()) << answer->error().description().toStdString();
    EXPECT_TRUE(answer->value().value(QStringLiteral("extra")).toArray().isEmpty())
        << QCborValue(answer->value().value(QStringLiteral("extra"))).toDiagnosticNotation().toStdString();
}

TEST_F(ExtensionProcesses, RestartsAfterACrashButBacksOffFromACrashLoop)
{
    // Crashes once, then works: the next request starts it again.
    const SettingsExtension once = install(QStringLiteral("Once"), QStringLiteral("crash-once"));
    SettingsService service(once, nullptr, manager.get());
    Answers<QList<SidebarItem>> first;
    service.getSidebarItems(first.handler());
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.arrived(); }, waitLimit));
    EXPECT_EQ(first.received[0].error().code, ErrorCode::ProcessExited);
    Answers<QList<SidebarItem>> second;
    service.getSidebarItems(second.handler());
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.arrived(); }, waitLimit));
    EXPECT_TRUE(second.received[0].ok());
    EXPECT_EQ(manager->launchCount(once.id()), 2);

    // A crash loop: with a long back-off, requests made meanwhile do not start the process again.
    // The first request waits for the crash, however long the start takes; those made during the
    // back-off then time out quickly.
    ProcessOptions options = manager->options();
    options.initialBackoff = 60s;
    manager->setOptions(options);
    const SettingsExtension loop = install(QStringLiteral("Loop"), QStringLiteral("crash-at-start"));
    SettingsService looping(loop, nullptr, manager.get());
    Answers<AvailabilityType> crash;
    looping.isAvailable(crash.handler());
    ASSERT_TRUE(QTest::qWaitFor([&] { return crash.arrived(); }, waitLimit));
    EXPECT_EQ(crash.received[0].error().code, ErrorCode::ProcessExited);
    options.requestTimeout = 300ms;
    manager->setOptions(options);
    for (int i = 0; i < 5; ++i) {
        Answers<AvailabilityType> later;
        looping.isAvailable(later.handler());
        ASSERT_TRUE(QTest::qWaitFor([&] { return later.arrived(); }, waitLimit));
        EXPECT_EQ(later.received[0].error().code, ErrorCode::TimedOut);
    }
    EXPECT_EQ(manager->launchCount(loop.id()), 1);
}

TEST_F(ExtensionProcesses, IdleProcessesEndAndKeepAliveOrTransactionsHoldThem)
{
    ProcessOptions options = manager->options();
    options.idleTimeout = 150ms;
    manager->setOptions(options);
    const SettingsExtension ext = install(QStringLiteral("Idle"));
    SettingsService service(ext, nullptr, manager.get());

    std::shared_ptr<void> hold = manager->keepAlive(ext.id());
    Answers<AvailabilityType> a;
    service.isAvailable(a.handler());
    ASSERT_TRUE(QTest::qWaitFor([&] { return a.arrived(); }, waitLimit));
    const qint64 pid = service.peer()->pid;
    // Several idle periods pass while the token is held. The manager's idle timer runs on real time,
    // and what is checked is that nothing happens: only letting the time pass shows it.
    QTest::qWait(600);
    ASSERT_TRUE(service.peer());
    EXPECT_EQ(service.peer()->pid, pid);

    hold.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service.peer(); }, waitLimit));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ::kill(pid, 0) != 0; }, waitLimit)); // the process is gone

    // Idleness is not a fault: the next request starts it again at once.
    Answers<AvailabilityType> b;
    service.isAvailable(b.handler());
    ASSERT_TRUE(QTest::qWaitFor([&] { return b.arrived(); }, waitLimit));
    EXPECT_TRUE(b.received[0].ok());
    EXPECT_EQ(manager->launchCount(ext.id()), 2);
}

TEST_F(ExtensionProcesses, StoppingAProcessWithAnOpenTransactionClosesIt)
{
    const SettingsExtension ext
        = install(QStringLiteral("Tx"), QStringLiteral("normal"), QStringLiteral("transaction=1\n"));
    Delegate delegate;
    SettingsService service(ext, &delegate, manager.get());
    Answers<AvailabilityType> a;
    service.isAvailable(a.handler());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !delegate.openedTransactions.isEmpty(); }, waitLimit));
    manager->stop(ext.id());
    ASSERT_TRUE(QTest::qWaitFor([&] { return delegate.closedTransactions == 1; }, waitLimit));
}

// Discovery looks at where a system bundle lies and at its manifest; the rest of the bundle is checked
// when its extension is to start, and one that fails is never started.
TEST_F(ExtensionProcesses, ASystemBundleWhoseContentOthersMayWriteIsListedButNeverStarted)
{
    const SettingsExtension sound = install(QStringLiteral("Sound"));
    const SettingsExtension loose = install(QStringLiteral("Loose"));
    const SettingsExtension open = install(QStringLiteral("Open"));
    const auto allowWrites = [](const QString& file) {
        ASSERT_TRUE(QFile::setPermissions(file, QFile::permissions(file) | QFileDevice::WriteGroup));
    };
    allowWrites(loose.bundle()->path() + QStringLiteral("/Resources/fixture.conf"));
    allowWrites(open.bundle()->path() + QStringLiteral("/Info.plist"));

    const QList<ExtensionIdentity> identities
        = ExtensionQuery(QString::fromLatin1(SettingsExtension::UIExtensionPointIdentifier)).run();
    QHash<QString, bool> listed;
    for (const ExtensionIdentity& identity : identities) {
        ASSERT_TRUE(identity.trust());
        listed.insert(identity.bundleIdentifier(), identity.trust()->trusted);
    }
    EXPECT_EQ(listed, (QHash<QString, bool> { { sound.id(), true }, { loose.id(), true }, { open.id(), false } }));

    for (const SettingsExtension& ext : { sound, loose }) {
        SCOPED_TRACE(ext.id().toStdString());
        std::optional<Result<QCborMap>> answer;
        manager->request(ext, QStringLiteral("getSidebarItems"), {}, [&answer](Result<QCborMap> r) { answer = r; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, waitLimit));
        if (ext.id() == sound.id()) {
            EXPECT_TRUE(answer->ok());
            EXPECT_EQ(manager->launchCount(ext.id()), 1);
            continue;
        }
        ASSERT_FALSE(answer->ok());
        EXPECT_EQ(answer->error().code, ErrorCode::InvalidBundle);
        EXPECT_TRUE(answer->error().description().contains(QStringLiteral("fixture.conf")))
            << answer->error().description().toStdString();
        EXPECT_EQ(manager->launchCount(ext.id()), 0);
    }
}
