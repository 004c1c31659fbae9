#pragma once
// Hosting real extensions in the pane-model tests: bundles that run the test extension built with
// the SDK (tests/lodrin/extensions/fixtures/TestExtension.cpp), with the service fakes installed.
#include "ExtensionBundleFixture.h"
#include "ServiceFakes.h"

#include "tessary/panes/PPExtensionBundle.h"

#include "lodrin/extensions/SettingsExtensionHostViewController.h"
#include "lodrin/ui/UndoManager.h"

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace hostingfixtures {

constexpr int waitLimit = 15000;

// The test extension's executable in the build; empty when it was not built.
QString testExtensionExecutable();

// A bundle under the system folder that runs the test extension in `mode` (see its header); with an
// empty mode the bundle's executable is a stand-in that exits at once. Each call makes a new
// identifier from `stem`, so processes of earlier tests never answer for it. `configuration` adds
// lines to the extension's fixture.conf, `attributes` settings attributes to its manifest.
lodrin::extensions::SettingsExtension makeHostedExtension(const testsupport::TempRoot& root, const QString& stem,
    const QString& mode = QStringLiteral("normal"), const QByteArray& configuration = {},
    const QVariantMap& attributes = {});

// A temporary root with the fakes installed and an undo manager as the window's. At the end the
// shared host view controller stops hosting and the main queue is drained.
class HostingTest : public ::testing::Test {
protected:
    HostingTest();
    ~HostingTest() override;

    // An extension pane for a hosted extension, registered with the fake center.
    std::shared_ptr<tessary::PPExtensionBundle> makePane(
        const QString& stem, const QString& mode = QStringLiteral("normal"));
    // Instantiates and waits until the pane is ready and hosted; false when it failed.
    bool host(const std::shared_ptr<tessary::PPExtensionBundle>& pane,
        const tessary::OpenBundleArgumentsRef& arguments = nullptr);
    // Presses a button row of the page shown by the shared controller.
    static void press(const QString& rowId, const QString& pageId = QStringLiteral("root"));
    // The text of a row of the page a controller shows.
    static QString shownText(
        const lodrin::extensions::SettingsExtensionHostViewController& controller, const QString& rowId);

    testsupport::TempRoot root;
    testfakes::FakeServices fakes;
    testfakes::FakePaneCenter& center = fakes.center;
    testfakes::FakeApp& app = fakes.app;
    testfakes::FakeHistory& history = fakes.history;
    testfakes::FakeAnalytics& analytics = fakes.analytics;
    lodrin::ui::UndoManager undo;
};

} // namespace hostingfixtures
