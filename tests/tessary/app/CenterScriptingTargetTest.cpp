// What scripts reach over the pane center: the panes with their embedded panes and without the
// follow-up pane, anchors from the extensions' search items (a personality pane's are its host's),
// the current pane, and selections that cannot be made.
#include "tessary/app/events/CenterScriptingTarget.h"
#include "tessary/center/PPCenter.h"
#include "tessary/panes/PPExtensionBundle.h"
#include "tessary/panes/PersonalityBundle.h"
#include "tessary/panes/SettingsBundleTestAccess.h"

#include "lodrin/core/dispatch/Dispatch.h"

#include "CenterStage.h"
#include "ScopedEnv.h"
#include "ServiceFakes.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <utility>

using tessary::CenterScriptingTarget;
using tessary::ScriptingTarget;

namespace {

const QString kExtensions = QStringLiteral(TESSARY_STAGED_ROOT "/System/Library/Morvex/Extensions/");

// A pane that loads at once and shows nothing (a held one loads when the test says so).
class PlainPane : public tessary::SettingsBundle {
public:
    explicit PlainPane(const QString& identifier)
        : SettingsBundle(identifier, std::nullopt, false)
    {
        tessary::SettingsBundleTestAccess::setIconLabel(*this, identifier);
    }
    bool canLoad() const override { return true; }
    void instantiate(const tessary::OpenBundleArgumentsRef& arguments, std::function<void()> completion) override
    {
        keyStrings.append(arguments ? arguments->keyString.value_or(QString()) : QString());
        if (held)
            heldCompletion = std::move(completion);
        else if (completion)
            completion();
    }
    QStringList keyStrings;
    bool held = false;
    std::function<void()> heldCompletion;
};

std::shared_ptr<tessary::PPExtensionBundle> extension(const QString& folder)
{
    QString error;
    auto pane = tessary::PPExtensionBundle::fromBundlePath(kExtensions + folder, &error);
    EXPECT_TRUE(pane) << error.toStdString();
    return pane;
}

class CenterScriptingTargetTest : public ::testing::Test {
protected:
    CenterScriptingTargetTest()
        : center(options())
        , target(center, { [this] { return sheet; }, [] { return false; } })
    {
    }
    static tessary::PPCenter::Options options()
    {
        tessary::PPCenter::Options o;
        o.startDiscovery = false;
        return o;
    }

    // A home of the test's own: the center keeps the user's choices there.
    testsupport::TempRoot root;
    ScopedEnv stagedRoot { "LODRIN_ROOT", TESSARY_STAGED_ROOT };
    testfakes::FakeServices fakes;
    tessary::PPCenter center;
    bool sheet = false;
    CenterScriptingTarget target;
};

} // namespace

TEST_F(CenterScriptingTargetTest, PanesAndAnchorsAsTheSidebarOffersThem)
{
    const auto followUp = extension("FollowUpSettings.extension");
    const auto privacy = extension("PrivacySecurity.extension");
    const auto family = extension("Family.extension");
    const auto improvements = extension("SecurityImprovements.extension");
    ASSERT_TRUE(followUp && privacy && family && improvements);
    const auto personality = std::make_shared<tessary::PersonalityBundle>(
        family, lodrin::extensions::SidebarItem { "uuid-1", QString("Robin"), {}, {}, {}, {} });
    const auto legacy = std::make_shared<PlainPane>("org.third.legacy");
    center.addPanes({ followUp, privacy, family, personality, legacy });
    // Of the two panes Privacy & Security hosts, only one is held as an embedded pane here.
    testfakes::CenterStage(center).addEmbeddedPane(improvements);

    QStringList identifiers;
    for (const ScriptingTarget::Pane& pane : target.panes())
        identifiers << pane.identifier;
    EXPECT_EQ(identifiers,
        QStringList({ privacy->identifier, improvements->identifier, family->identifier, personality->identifier,
            legacy->identifier }));
    EXPECT_EQ(target.panes().value(3).title, personality->iconLabel().get());

    EXPECT_EQ(target.anchors(privacy->identifier), QStringList({ "Gatekeeper", "LocationServices" }));
    EXPECT_EQ(target.anchors(personality->identifier), QStringList({ "Members", "PurchaseApproval" }));
    EXPECT_EQ(target.anchors(legacy->identifier), QStringList());
    EXPECT_EQ(target.anchors(followUp->identifier), std::nullopt);
    EXPECT_EQ(target.anchors("org.nobody"), std::nullopt);
}

TEST_F(CenterScriptingTargetTest, SelectingFollowsTheCenter)
{
    const auto one = std::make_shared<PlainPane>("org.one");
    const auto off = std::make_shared<PlainPane>("org.off");
    center.addPanes({ one, off });
    center.setPolicyDisabled(off, true);
    center.setSidebarReady(false);
    lodrin::dispatch::drainMainQueue();

    EXPECT_FALSE(target.isPaneShown());
    EXPECT_EQ(target.select("org.nobody", std::nullopt), ScriptingTarget::Selection::noSuchPane);
    EXPECT_EQ(target.select(off->identifier, std::nullopt), ScriptingTarget::Selection::notSelectable);
    EXPECT_EQ(target.select(one->identifier, "Row"), ScriptingTarget::Selection::selected);
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(target.currentPane(), one->identifier);
    EXPECT_EQ(one->keyStrings, QStringList { "Row" });
    EXPECT_TRUE(off->keyStrings.isEmpty());
    // The pane selected is where the user's next clicks count.
    using Report = std::pair<tessary::NavigationMethods, std::optional<QString>>;
    EXPECT_EQ(fakes.analytics.reports, QList<Report>({ { tessary::NavigationMethods::openViaURL, one->identifier } }));

    // A pane counts as shown once the center publishes one.
    int changes = 0;
    auto observation = target.observePaneShown([&] { ++changes; });
    center.bundleDidBeginHosting(one);
    lodrin::dispatch::drainMainQueue();
    EXPECT_TRUE(target.isPaneShown());
    EXPECT_GE(changes, 2);

    // A pane being loaded is the current one while the pane before it is still on screen.
    const auto slow = std::make_shared<PlainPane>("org.slow");
    slow->held = true;
    center.addPanes({ slow });
    EXPECT_EQ(target.select(slow->identifier, std::nullopt), ScriptingTarget::Selection::selected);
    lodrin::dispatch::drainMainQueue();
    ASSERT_TRUE(slow->heldCompletion);
    EXPECT_EQ(target.currentPane(), slow->identifier);
    EXPECT_EQ(center.currentBundleFinal().get(), one);
    // Let go of it when it runs: it holds the pane that holds it.
    std::exchange(slow->heldCompletion, {})();
    lodrin::dispatch::drainMainQueue();
    EXPECT_EQ(target.currentPane(), slow->identifier);
}
