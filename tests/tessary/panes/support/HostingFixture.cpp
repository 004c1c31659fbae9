/*
 * Prepares bundles that run the real test extension and drives them through the shared host
 * controller. A test calls makePane to write and register a bundle, host to start it and wait,
 * then press and shownText to act on the page and read it. The fixture's fake center records
 * beginnings and failures, which host watches to learn the outcome.
 */
#include "HostingFixture.h"

#include "FixtureBundles.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/extensions/SettingsExtensionAccessoryView.h"
#include "lodrin/extensions/SettingsPage.h"

#include <QFile>
#include <QTest>

#include <atomic>
#include <stdexcept>

#include <sys/stat.h>

namespace hostingfixtures {

using namespace tessary;

QString testExtensionExecutable()
{
    const QString path = fixtures::testExtensionPath();
    return QFile::exists(path) ? path : QString();
}

lodrin::extensions::SettingsExtension makeHostedExtension(const testsupport::TempRoot& root, const QString& stem,
    const QString& mode, const QByteArray& configuration, const QVariantMap& attributes)
{
    // Starts at 0 and is raised before use, so the first stem "Echo" becomes "com.test.Echo1". The
    // count is shared by all tests in the process.
    static std::atomic<int> counter { 0 };
    const QString identifier = QStringLiteral("com.test.%1%2").arg(stem).arg(++counter);
    const QString path = panefixtures::writeExtension(root, { identifier, attributes });
    if (!mode.isEmpty()) {
        const QString executable = testExtensionExecutable();
        if (executable.isEmpty()) throw std::runtime_error("the test extension was not built");
        const QString target = path + QStringLiteral("/bin/extension");
        QFile::remove(target);
        if (!QFile::copy(executable, target)) throw std::runtime_error("test extension not copied");
        ::chmod(QFile::encodeName(target).constData(), 0755);
        QFile conf(path + QStringLiteral("/Resources/fixture.conf"));
        if (!conf.open(QIODevice::WriteOnly)) throw std::runtime_error("fixture.conf not written");
        // The mode comes first on its own line, and the caller's configuration follows byte for
        // byte, so it must bring its own line breaks.
        conf.write("mode=" + mode.toUtf8() + '\n' + configuration);
        conf.close();
        ::chmod(QFile::encodeName(conf.fileName()).constData(), 0644);
    }
    QString error;
    auto ext = lodrin::extensions::SettingsExtension::fromBundlePath(path, &error);
    if (!ext) throw std::runtime_error("hosted extension not opened: " + error.toStdString());
    return *ext;
}

HostingTest::HostingTest()
{
    // Done in the constructor's body, when both members exist. The center keeps a plain pointer to
    // undo, which the fixture owns.
    center.undo = &undo;
}

HostingTest::~HostingTest()
{
    // Runs before the members are destroyed, so hosting ends and queued work finishes while the
    // root, fakes and undo manager still exist. Draining comes last to catch work queued by the
    // two calls above.
    lodrin::extensions::SettingsExtensionHostViewController::shared()->endHosting();
    lodrin::extensions::SettingsExtensionAccessoryView::setResolver(nullptr);
    lodrin::dispatch::drainMainQueue();
}

std::shared_ptr<PPExtensionBundle> HostingTest::makePane(const QString& stem, const QString& mode)
{
    auto pane = std::make_shared<PPExtensionBundle>(makeHostedExtension(root, stem, mode));
    center.registered.insert(pane->identifier, pane);
    return pane;
}

bool HostingTest::host(const std::shared_ptr<PPExtensionBundle>& pane, const OpenBundleArgumentsRef& arguments)
{
    bool ready = false;
    // Failures of earlier calls stay in the list, so only growth beyond this count ends the wait
    // early.
    const qsizetype failures = center.failures.size();
    pane->instantiate(arguments, [&] { ready = true; });
    if (!QTest::qWaitFor([&] { return ready || center.failures.size() > failures; }, waitLimit)) return false;
    if (!ready) return false;
    // Readiness alone is not enough: the center must also have seen this pane begin. Each wait has
    // its own limit of 15 s, so a call can take up to about 30 s.
    return QTest::qWaitFor([&] { return center.began.contains(pane); }, waitLimit);
}

void HostingTest::press(const QString& rowId, const QString& pageId)
{
    lodrin::extensions::PageAction action;
    action.kind = lodrin::extensions::PageAction::Kind::Pressed;
    action.pageId = pageId;
    action.rowId = rowId;
    lodrin::extensions::SettingsExtensionHostViewController::shared()->sendAction(action);
}

QString HostingTest::shownText(
    const lodrin::extensions::SettingsExtensionHostViewController& controller, const QString& rowId)
{
    const auto* page = controller.currentPage();
    const auto* row = page ? page->row(rowId) : nullptr;
    // A missing page, a missing row and a row without text all give an empty string, so an empty
    // answer does not prove that the row exists.
    return row ? row->text.value_or(QString()) : QString();
}

} // namespace hostingfixtures
