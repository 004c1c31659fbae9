/*
 * Makes legacy pane bundles from built plug-ins, opens them and runs them against a fake pane
 * center. The usual path is library, makePane, open and instantiate; after that, calls and
 * setFixture talk to the plug-in through dynamic properties of its main view. Those two need the
 * pane object, which instantiation creates.
 */
#include "LegacyFixtures.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/prefpanes/LDPrefPaneBundle.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace legacyfixtures {

QString library(const QString& target)
{
    // The fixtures are built next to this test binary.
    return QCoreApplication::applicationDirPath() + "/fixtures/" + target + ".so";
}

QString makePane(const testsupport::TempRoot& root, const QString& name, const QString& identifier,
    const QString& library, const QVariantMap& manifest)
{
    const QString bundle = "/Library/PreferencePanes/" + name + ".prefPane";
    QVariantMap info {
        { "LDBundleIdentifier", identifier },
        { "LDBundleName", name },
        { "LDBundleVersion", "1.0" },
        { "LDBundleExecutable", name + ".so" },
    };
    // The caller's entries win over the defaults. For example, "LDBundleVersion" set to "2.0"
    // replaces "1.0", while an invalid QVariant under that key drops it from the manifest.
    for (auto it = manifest.begin(); it != manifest.end(); ++it) {
        if (it.value().isValid()) {
            info.insert(it.key(), it.value());
        } else {
            info.remove(it.key());
        }
    }
    root.writeFile(bundle + "/Info.plist", lodrin::plist::writeXml(info));
    if (!library.isEmpty()) {
        const QString target = root.real(bundle + "/" + name + ".so");
        // QFile::copy does not replace an existing file, so a plug-in left by an earlier call with
        // the same name is removed first.
        QFile::remove(target);
        QFile::copy(library, target);
    }
    return root.real(bundle);
}

std::shared_ptr<tessary::PPLegacyBundle> open(const QString& realPath)
{
    return tessary::PPLegacyBundle::create(lodrin::prefpanes::LDPrefPaneBundle::open(realPath, false));
}

std::shared_ptr<Instantiation> instantiate(
    tessary::PPLegacyBundle& bundle, testfakes::FakePaneCenter& center, const std::function<void()>& afterCall)
{
    // The completion holds its own reference to the result, so a call that arrives after this
    // function has returned still counts safely.
    auto result = std::make_shared<Instantiation>();
    // Beginnings and failures are summed, so either outcome ends the wait. With two beginnings and
    // one failure already recorded, the wait ends once the sum exceeds 3.
    const auto before = center.began.size() + center.failures.size();
    bundle.instantiate(nullptr, [result] { ++result->completions; });
    if (afterCall) afterCall();
    // The callers check what came; a wait that ends empty-handed is their failure to report.
    (void)QTest::qWaitFor([&] { return center.began.size() + center.failures.size() > before; }, 5000);
    lodrin::dispatch::drainMainQueue();
    return result;
}

QStringList calls(const tessary::PPLegacyBundle& bundle)
{
    // An empty list can mean that no pane object exists as well as that nothing was called.
    return bundle.ppObject() ? bundle.ppObject()->mainView()->property("calls").toStringList() : QStringList();
}

void setFixture(const tessary::PPLegacyBundle& bundle, const QString& key, const QVariant& value)
{
    if (!bundle.ppObject()) {
        ADD_FAILURE() << "the pane object of " << bundle.identifier.toStdString() << " was not made";
        return;
    }
    QWidget* page = bundle.ppObject()->mainView();
    // The property hands out a copy of the map, so it is changed and stored back whole. Answers
    // set earlier under other keys are kept.
    auto settings = page->property("settings").toMap();
    settings.insert(key, value);
    page->setProperty("settings", settings);
}

} // namespace legacyfixtures
