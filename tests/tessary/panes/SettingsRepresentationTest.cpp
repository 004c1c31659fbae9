/*
 * Checks how a settings extension's list of representations is narrowed to one by evaluating
 * predicates against a state dictionary kept in the current-host preferences. The predicate tests
 * run the parser and evaluator alone on text and a map. The others set up a temporary root first,
 * write preferences and a small extension bundle below it, create the representation object and
 * compare its selection, sidebar items and availability. The last test adds the change
 * notification and the process-wide manager, whose entry it has to remove again.
 */
#include "tessary/panes/SettingsRepresentation.h"
#include "tessary/panes/RepresentationPredicate.h"

#include "TempDir.h"
#include "lodrin/core/log/Log.h"
#include "lodrin/core/notify/Notify.h"
#include "lodrin/core/plist/Plist.h"
#include "lodrin/core/prefs/Preferences.h"
#include "lodrin/core/system/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>

using namespace tessary;
using lodrin::prefs::Domain;
using lodrin::prefs::Layer;

namespace {

const QString extID = "com.test.Represented-Settings.extension";

// The standard keys are inserted after the extra ones and so win over entries of the same name in
// more. The other values derive from the name: "A" gives uuid "uuid-A" and icon "com.test.icon.A".
QVariantMap rep(const QString& predicate, const QString& name, QVariantMap more = {})
{
    more.insert("predicate", predicate);
    more.insert("sidebar-name", name);
    more.insert("sidebar-uuid", "uuid-" + name);
    more.insert("sidebar-iconTypeIdentifier", "com.test.icon." + name);
    return more;
}

// A settings extension bundle in the test's root whose settings attributes hold the representations
// (any value) and whose default string table localizes "Name".
lodrin::extensions::SettingsExtension extension(const QVariant& representations)
{
    // Each call gets its own folder (Test1, Test2 and so on), so several bundles can exist within
    // one test. They all share one identifier, which the manager test relies on when a second
    // object replaces the first.
    static int serial = 0;
    const QString folder = lodrin::paths::toReal(QString("/Library/Extensions/Test%1.extension").arg(++serial));
    QDir().mkpath(folder + "/Resources/en.lproj");
    QVariantMap settings;
    // An invalid QVariant leaves the key out altogether, which lets a test tell missing
    // representations from ones of the wrong type.
    if (representations.isValid()) settings.insert("representations", representations);
    const QVariantMap info {
        { "LDBundleIdentifier", extID },
        { "LDBundleExecutable", "ext" },
        { "LDExtension",
            QVariantMap { { "LDExtensionPointIdentifier", "com.kelvane.Settings.extension.ui" },
                { "LDExtensionAttributes", QVariantMap { { "SettingsExtensionAttributes", settings } } } } },
    };
    // EXPECT rather than ASSERT, because the fatal GoogleTest macros return without a value and
    // cannot be used in a function that returns one.
    EXPECT_TRUE(lodrin::plist::writeFileAtomically(folder + "/Info.plist", lodrin::plist::writeXml(info)));
    EXPECT_TRUE(lodrin::plist::writeFileAtomically(folder + "/ext", "#!/bin/sh\n"));
    // setPermissions replaces the whole set, so reading and writing are named along with
    // execution.
    QFile(folder + "/ext").setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_TRUE(lodrin::plist::writeFileAtomically(folder + "/Resources/en.lproj/Localizable.strings",
        lodrin::plist::writeXml(QVariantMap { { "Name", "L10N Name" } })));
    QString error;
    auto ext = lodrin::extensions::SettingsExtension::fromBundlePath(folder, &error);
    EXPECT_TRUE(ext) << error.toStdString();
    return *ext;
}

// Call this only while a TempRoot is alive, as the tests here do. The layer matters: the same
// value written without it is not found as the state.
void setState(const QVariantMap& state)
{
    Domain(SettingsRepresentation::tessaryExtensionsDomainID).setValue("current_state", state, Layer::CurrentHost);
}

// Keeps "nothing selected" apart from "selected but unnamed": the first gives nullopt, the second
// an empty string.
std::optional<QString> selectedName(const SettingsRepresentation& r)
{
    const auto s = r.selectedRepresentation();
    if (!s) return std::nullopt;
    return s->value("sidebar-name").toString();
}

} // namespace

TEST(RepresentationPredicate, EvaluatesTheGrammar)
{
    // Holds one value of each kind the cases compare: string, integer, floating point, boolean,
    // list and nested map. The nested key "in" is also a keyword, so that the "#" escape has
    // something to find.
    const QVariantMap state {
        { "mode", "dark" },
        { "count", qint64(3) },
        { "ratio", 0.5 },
        { "on", true },
        { "tags", QVariantList { "a", "b" } },
        { "nested", QVariantMap { { "level", qint64(2) }, { "in", "x" } } },
    };
    struct Case {
        const char* text;
        bool expected;
    };
    // Precedence is checked by pairs. "on == NO AND count == 3 OR mode == 'dark'" groups as (false
    // AND true) OR true, which is true; with parentheses around the OR it becomes false AND true,
    // which is false. NOT takes the whole comparison after it, so "NOT on == false" is true here.
    // The lower-case "or" shows that keywords need not be in capitals.
    const Case cases[] = {
        { "mode == 'dark'", true },
        { "mode = \"dark\"", true },
        { "mode != 'dark'", false },
        { "mode <> 'light'", true },
        { "count == 3", true },
        { "count == 3.0", true },
        { "count > 2 AND count <= 3", true },
        { "count >= 4 or ratio < 0.75", true },
        { "ratio => 0.5 && ratio =< 0.5", true },
        { "on == YES", true },
        { "on == 1", true }, // Booleans are numbers
        { "on == TRUE AND NOT on == false", true },
        { "!(mode == 'dark')", false },
        { "NOT (count == 3 OR count == 4)", false },
        { "missing == nil", true },
        { "missing != NULL", false },
        { "missing == 0", false }, // nil equals only nil
        { "missing < 1", false },
        { "count == '3'", false }, // kinds differ
        { "mode < 'e'", true }, // strings order
        { "mode > 1", false }, // no order between kinds
        { "'a' IN tags", true },
        { "'c' IN tags", false },
        { "count IN {1, 2, 3}", true },
        { "mode IN {'light', 'auto'}", false },
        { "'ar' IN mode", true }, // substring
        { "count IN mode", false },
        { "nested.level == 2", true },
        { "nested.#in == 'x'", true },
        { "mode.level == nil", true }, // a step into a string gives nil
        { "tags == {'a', 'b'}", true },
        { "a == 1 OR TRUEPREDICATE", true },
        { "FALSEPREDICATE", false },
        { "count == -3 OR ratio == 5e-1", true },
        { "mode == 'it\\'s' OR mode == \"d\\\"\"", false },
        { "  ( ( count==3 ) )  ", true },
        { "mode == 'dark' AND count == 3 OR on == NO", true }, // AND binds tighter than OR
        { "on == NO AND count == 3 OR mode == 'dark'", true },
        { "on == NO AND (count == 3 OR mode == 'dark')", false },
    };
    for (const Case& c : cases) {
        QString error;
        const auto p = RepresentationPredicate::parse(c.text, &error);
        // Parsing is asserted on its own, so an expected false, as with the escaped quotes in
        // "it\'s", cannot be met by a text that merely failed to parse.
        ASSERT_TRUE(p) << c.text << ": " << error.toStdString();
        EXPECT_EQ(p->evaluate(state), c.expected) << c.text;
    }
}

TEST(RepresentationPredicate, RejectsWhatIsOutsideTheGrammar)
{
    // The texts cover incomplete comparisons, open strings and unknown escapes, operators and
    // functions that are not supported, placeholders and variables, unbalanced parentheses,
    // leftover input, chained comparisons and malformed numbers. "count == 3 count == 4" starts
    // with a valid condition, so the parser must insist on reaching the end of the text.
    const char* invalid[] = {
        "",
        "   ",
        "mode",
        "mode ==",
        "== 'dark'",
        "mode == 'dark",
        "mode == 'a\\q'",
        "mode CONTAINS 'a'",
        "mode BEGINSWITH 'd'",
        "ANY tags == 'a'",
        "count + 1 == 4",
        "count == %@",
        "count == $VALUE",
        "length(mode) == 4",
        "(count == 3",
        "count == 3)",
        "count == 3 count == 4",
        "a == 1 == 2",
        "a == 1 AND",
        "NOT",
        "in == 1", // a keyword is no key without "#"
        "a. == 1",
        "a == {1, }",
        "a == {b}",
        "a == 1.2.3",
        "a == 12abc",
        "a == 1e",
        "a === 1",
    };
    for (const char* text : invalid) {
        QString error;
        EXPECT_FALSE(RepresentationPredicate::parse(text, &error)) << text;
        EXPECT_FALSE(error.isEmpty()) << text;
    }
    // Nesting is bounded instead of exhausting the stack.
    const QString deep = QString(5000, '(') + "a == 1" + QString(5000, ')');
    // The error pointer may be left out. With 5000 levels refused here and 20 accepted below, the
    // limit may be moved between those two without breaking this test.
    EXPECT_FALSE(RepresentationPredicate::parse(deep));
    EXPECT_TRUE(RepresentationPredicate::parse(QString(20, '(') + "a == 1" + QString(20, ')')));
}

TEST(RepresentationPredicate, LongChainsNeitherNestNorExhaustTheStack)
{
    // A long list of conditions is no nesting: it parses, evaluates and goes away without recursing
    // once per condition.
    constexpr int terms = 200000;
    const QVariantMap state { { "a", qint64(1) }, { "b", qint64(2) } };
    QStringList conditions;
    for (int i = 0; i < terms; ++i)
        conditions << "a == 1";
    // The deciding condition is placed last. All 200000 conditions before it are true, so an AND
    // can settle the result only after getting through the entire chain.
    const auto allOf = RepresentationPredicate::parse(conditions.join(" AND ") + " AND b == 2");
    ASSERT_TRUE(allOf);
    EXPECT_TRUE(allOf->evaluate(state));
    // Without "b" the last condition compares nil with 2 and fails, which proves that the end of
    // the chain was not dropped.
    EXPECT_FALSE(allOf->evaluate({ { "a", qint64(1) } }));

    // fill overwrites every element and keeps the length. Each condition is now false, so the OR
    // in turn has to go as far as the last one.
    conditions.fill("a == 0");
    const auto anyOf = RepresentationPredicate::parse(conditions.join(" || ") + " || b == 2");
    ASSERT_TRUE(anyOf);
    EXPECT_TRUE(anyOf->evaluate(state));
    EXPECT_FALSE(anyOf->evaluate({ { "a", qint64(1) } }));
}

TEST(SettingsRepresentation, SelectionFromTheState)
{
    // An empty state means that nothing is written. The QVariant inside allows a value that is no
    // dictionary, as in the second case.
    struct Case {
        const char* name;
        std::optional<QVariant> state;
        QVariantList representations;
        std::optional<QString> expected;
    };
    // Where "B" is expected, the unusable representation "A" stands first, so the result shows
    // that the search passes over it instead of stopping there.
    const Case cases[] = {
        { "no state: nothing selected even for an always-true predicate", std::nullopt, { rep("TRUEPREDICATE", "A") },
            std::nullopt },
        { "state of another type", QVariant("mode"), { rep("TRUEPREDICATE", "A") }, std::nullopt },
        { "first of two matches", QVariantMap { { "mode", "x" } },
            { rep("mode == 'x'", "A"), rep("mode IN {'x'}", "B") }, "A" },
        { "no match", QVariantMap { { "mode", "x" } }, { rep("mode == 'y'", "A") }, std::nullopt },
        { "no predicate, then a match", QVariantMap { { "mode", "x" } },
            { QVariantMap { { "sidebar-name", "A" } }, rep("mode == 'x'", "B") }, "B" },
        { "predicate of another type", QVariantMap { { "mode", "x" } },
            { QVariantMap { { "predicate", qint64(1) }, { "sidebar-name", "A" } }, rep("mode == 'x'", "B") }, "B" },
        { "unparsable predicate never matches", QVariantMap { { "mode", "x" } },
            { rep("mode CONTAINS 'x'", "A"), rep("mode == 'x'", "B") }, "B" },
    };
    for (const Case& c : cases) {
        // A new root for each case keeps the state written by one case from being found by the
        // next.
        testsupport::TempRoot root;
        if (c.state)
            Domain(SettingsRepresentation::tessaryExtensionsDomainID)
                .setValue("current_state", *c.state, Layer::CurrentHost);
        const auto r = SettingsRepresentation::create(extension(c.representations));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(selectedName(*r), c.expected) << c.name;
        // Created without a callback, so the object does not listen for changes.
        EXPECT_FALSE(r->followsNotifications());
    }

    // The state must be in the current-host layer.
    testsupport::TempRoot root;
    // Written without naming a layer, so it does not land where the state is looked up. The
    // predicate is always true, hence the empty selection can only be due to the state not being
    // found.
    Domain(SettingsRepresentation::tessaryExtensionsDomainID).setValue("current_state", QVariantMap { { "a", 1 } });
    const auto r = SettingsRepresentation::create(extension(QVariantList { rep("TRUEPREDICATE", "A") }));
    EXPECT_FALSE(r->selectedRepresentation());
    // With nothing selected, both the items and the availability are empty optionals. That is a
    // third outcome beside available and unavailable, and callers have to handle it.
    EXPECT_FALSE(r->sidebarItems());
    EXPECT_FALSE(r->isAvailable());
}

TEST(SettingsRepresentation, PreferenceValuesOverlayTheStatePerRepresentation)
{
    testsupport::TempRoot root;
    // The level is 1 here and 5 in the other domain, so the predicate of "B" tells which of the
    // two values was used.
    setState({ { "mode", "x" }, { "level", qint64(1) } });
    Domain("com.test.other").setValue("level", qint64(5));
    Domain(lodrin::prefs::globalDomainName()).setValue("flavour", "sweet");

    const QVariantList representations {
        // "mode" has no value in com.test.other: removed from this representation's copy only
        rep("mode == 'x'", "A",
            { { "values_from_preferences",
                QVariantList { QVariantMap { { "key", "mode" }, { "domain", "com.test.other" } } } } }),
        // the global domain by default; an element without a key is skipped
        rep("flavour == 'sweet' AND level == 5", "B",
            { { "values_from_preferences",
                QVariantList { QVariantMap { { "domain", "com.test.other" } }, QVariantMap { { "key", "flavour" } },
                    QVariantMap { { "key", "level" }, { "domain", "com.test.other" } } } } }),
    };
    const auto r = SettingsRepresentation::create(extension(representations));
    ASSERT_TRUE(r);
    // "A" fails because its copy has lost "mode", and nil is not 'x'. For "B", "flavour" comes
    // from the global domain and 5 covers the state's level of 1, so both conditions hold.
    EXPECT_EQ(selectedName(*r), "B");

    // Without the overlay values, the second representation no longer holds; the state alone never had them.
    Domain("com.test.other").remove("level");
    // currentRepresentation chooses again from the present preferences without waiting for a
    // notification. "A" still lacks "mode", and "B" no longer finds a level of 5, so nothing is
    // left.
    EXPECT_FALSE(r->currentRepresentation());
}

TEST(SettingsRepresentation, ItemsAndAvailability)
{
    testsupport::TempRoot root;
    // The content does not matter, but a dictionary must be present: without one, even
    // TRUEPREDICATE selects nothing.
    setState({ { "pick", "" } });
    // Replaces whatever predicate came in, so the single representation is always the selected one
    // and the checks below depend only on its other keys. The empty predicate passed to rep is
    // never used.
    const auto make = [](const QVariantMap& selected) {
        auto only = selected;
        only.insert("predicate", "TRUEPREDICATE");
        return SettingsRepresentation::create(extension(QVariantList { only }));
    };
    const QVariantMap complete = rep("", "Name");

    lodrin::log::LogCapture log;
    auto r = make(complete);
    ASSERT_TRUE(r);
    // sidebarName gives the raw name from the representation, while the sidebar item carries the
    // localized "L10N Name".
    EXPECT_EQ(r->sidebarName(), "Name");
    lodrin::extensions::SidebarItem item;
    item.name = "L10N Name";
    item.uuid = "uuid-Name";
    item.iconTypeIdentifier = "com.test.icon.Name";
    EXPECT_EQ(r->sidebarItems(), QList<lodrin::extensions::SidebarItem>({ item }));
    EXPECT_EQ(r->isAvailable(), lodrin::extensions::AvailabilityType::available);
    // A name that the string table lacks is its own localization.
    EXPECT_EQ(make(rep("", "Other"))->sidebarItems()->value(0).name, "Other");
    EXPECT_TRUE(log.contains("currentRep: "));
    EXPECT_TRUE(log.contains(extID.toStdString() + " selectedRepresentation: [\""));

    struct Broken {
        const char* remove;
        const char* message;
    };
    // Each case takes one required key out of an otherwise complete representation, so the logged
    // message can be tied to that key alone.
    const Broken broken[] = {
        { "sidebar-name", "Representation is missing name " },
        { "sidebar-uuid", "Representation is missing uuid " },
        { "sidebar-iconTypeIdentifier", "Representation is missing iconTypeIdentifier " },
    };
    for (const Broken& b : broken) {
        auto selected = complete;
        selected.remove(b.remove);
        // Cleared before each case, so an entry from an earlier case cannot satisfy the checks.
        log.clear();
        r = make(selected);
        // One missing key costs the whole result: there is no list at all, not one with a partly
        // filled item.
        EXPECT_FALSE(r->sidebarItems()) << b.message;
        EXPECT_TRUE(log.contains(b.message)) << b.message;
        EXPECT_TRUE(log.contains(" for " + extID.toStdString())) << b.message;
    }
    // A value that is present but no string is treated like a missing one.
    auto wrongType = complete;
    wrongType.insert("sidebar-uuid", qint64(4));
    EXPECT_FALSE(make(wrongType)->sidebarItems());

    struct Hidden {
        QVariant value;
        lodrin::extensions::AvailabilityType expected;
    };
    const Hidden hidden[] = {
        { true, lodrin::extensions::AvailabilityType::unavailable },
        { false, lodrin::extensions::AvailabilityType::available },
        { "true", lodrin::extensions::AvailabilityType::available }, // a string does not count
    };
    // The representation stays selected in each case, so "hidden" only moves the availability
    // between its two values and does not empty it.
    for (const Hidden& h : hidden) {
        auto selected = complete;
        selected.insert("hidden", h.value);
        EXPECT_EQ(make(selected)->isAvailable(), h.expected) << h.value.toString().toStdString();
    }
}

TEST(SettingsRepresentation, NoRepresentationsNoObject)
{
    testsupport::TempRoot root;
    // The callback is passed so that a successful creation would register with the manager. The
    // last check can then show that a refused creation leaves no entry behind.
    EXPECT_FALSE(SettingsRepresentation::create(extension(QVariant()), [](const auto&) {}));
    EXPECT_FALSE(SettingsRepresentation::create(extension("TRUEPREDICATE")));
    // One element that is no dictionary rejects the entire list, although the other element alone
    // would be usable.
    EXPECT_FALSE(SettingsRepresentation::create(extension(QVariantList { rep("TRUEPREDICATE", "A"), qint64(1) })));
    EXPECT_FALSE(SettingsRepresentationManager::shared().list().contains(extID));
}

TEST(SettingsRepresentation, ChoosesAgainOnEveryChangeNotification)
{
    testsupport::TempRoot root;
    setState({ { "mode", "a" } });
    int calls = 0;
    std::shared_ptr<SettingsRepresentation> notified;
    // The callback holds references to locals of this test, so calls and notified are declared
    // before the object that keeps it.
    auto r = SettingsRepresentation::create(
        extension(QVariantList { rep("mode == 'a'", "A"), rep("mode == 'b'", "B") }), [&](const auto& representation) {
            // The callback runs on the main thread, which is why the plain counter needs no lock.
            EXPECT_TRUE(QThread::currentThread() == qApp->thread());
            notified = representation;
            ++calls;
        });
    ASSERT_TRUE(r);
    EXPECT_EQ(selectedName(*r), "A");
    EXPECT_TRUE(r->followsNotifications());
    // Passing a callback also enters the object in the shared manager, under the extension's
    // identifier.
    EXPECT_EQ(SettingsRepresentationManager::shared().list().value(extID), r);

    // Another process writes the state: only a synchronization lets this one see it.
    const Domain domain(SettingsRepresentation::tessaryExtensionsDomainID);
    // The file is written directly instead of through Domain, so the preferences in this process
    // do not learn of it, as a write by another process would behave.
    ASSERT_TRUE(lodrin::plist::writeFileAtomically(domain.filePath(Layer::CurrentHost),
        lodrin::plist::writeBinary(QVariantMap { { "current_state", QVariantMap { { "mode", "b" } } } })));
    // The file already says "b", yet choosing again still yields "A": re-evaluation alone does not
    // read the file anew.
    EXPECT_EQ(r->currentRepresentation()->value("sidebar-name"), "A");

    auto& center = lodrin::notify::DistributedCenter::shared();
    center.post(SettingsRepresentation::didChangeNotification);
    // Delivery needs the event loop, which qWaitFor keeps running until the count is reached or
    // ten seconds have passed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 1; }, 10000));
    // The same object is handed to the callback with its selection updated in place, so holders of
    // the pointer need not fetch a new one.
    EXPECT_EQ(notified, r);
    EXPECT_EQ(selectedName(*r), "B");

    // Delivered again without a change: notify is still called.
    center.post(SettingsRepresentation::didChangeNotification);
    ASSERT_TRUE(QTest::qWaitFor([&] { return calls == 2; }, 10000));
    EXPECT_EQ(selectedName(*r), "B");

    // A later representation of the same extension replaces the earlier one in the manager.
    auto second
        = SettingsRepresentation::create(extension(QVariantList { rep("TRUEPREDICATE", "C") }), [](const auto&) {});
    // Both objects have the same extension identifier and the manager keeps one entry per
    // identifier, so the later one takes the place of r.
    EXPECT_EQ(SettingsRepresentationManager::shared().list().value(extID), second);
    // The manager outlives the test. An entry left here would break the test that expects none for
    // this identifier if it ran afterwards.
    SettingsRepresentationManager::shared().remove(extID);
    // Drops this second reference so that r, which is declared later and destroyed earlier, lets
    // go of the object while the variables its callback refers to still exist.
    notified.reset();
}
