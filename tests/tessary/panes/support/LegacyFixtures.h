#pragma once
// Legacy pane bundles for the pane-model tests, made in a temporary root from the fixture plug-ins
// (tests/tessary/panes/fixtures).
#include "tessary/panes/PPLegacyBundle.h"

#include "ServiceFakes.h"

#include "TempDir.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// Skips a test while the fixture plug-ins are not built (the fixtures folder is not part of the
// build), saying so; with the fixtures built, the test runs.
#define LEGACY_FIXTURES_OR_SKIP()                                                                                      \
    if (!QFile::exists(legacyfixtures::library("legacy_fixture_pane")))                                                \
    GTEST_SKIP() << "the legacy fixture panes are not built: "                                                         \
                 << legacyfixtures::library("legacy_fixture_pane").toStdString()

namespace legacyfixtures {

// The built fixture library of a target ("legacy_fixture_pane", ...).
QString library(const QString& target);

// Makes "/Library/PreferencePanes/<name>.prefPane" with a manifest (identifier `identifier`,
// executable "<name>.so", plus `manifest`; a null QVariant removes a key) and a copy of `library`
// (none when empty). Returns the bundle's real path.
QString makePane(const testsupport::TempRoot& root, const QString& name, const QString& identifier,
    const QString& library, const QVariantMap& manifest = {});

// The legacy bundle of a pane folder, or null.
std::shared_ptr<tessary::PPLegacyBundle> open(const QString& realPath);

// The pane center and the application shell, installed while they live.
using FakeCenter = testfakes::Installed<testfakes::FakePaneCenter>;
using FakeApp = testfakes::Installed<testfakes::FakeApp>;

// The outcome of one instantiation, seen from its caller.
struct Instantiation {
    int completions = 0;
};

// Instantiates the bundle, runs `afterCall` right after the call returned (the pane object exists
// then), and lets the main queue run until the pane center heard of the outcome (or 5 s passed);
// then drains once more to catch a second report.
std::shared_ptr<Instantiation> instantiate(
    tessary::PPLegacyBundle& bundle, testfakes::FakePaneCenter& center, const std::function<void()>& afterCall = {});

// The main view's "calls" property of the bundle's pane object.
QStringList calls(const tessary::PPLegacyBundle& bundle);
// Sets one answer of the fixture pane (see LegacyFixturePane.cpp).
void setFixture(const tessary::PPLegacyBundle& bundle, const QString& key, const QVariant& value);

} // namespace legacyfixtures
