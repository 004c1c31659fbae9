/*
 * Checks how an extension's settings attributes are read out of loosely typed variant maps.
 * settingsAttribute starts from the whole identity and looks one level down, while attributeValue,
 * isAttributeTrue, legacyIdentifiers and allowsTerminationWhenModal take the attribute dictionary
 * itself. A typed read gives a value only when the stored variant has the right shape all the way
 * down, whereas the yes-or-no questions always have an answer to fall back on.
 */
#include "tessary/panes/ExtensionAttributes.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

QVariantMap identity(const QVariantMap& settings)
{
    return { { "SettingsExtensionAttributes", settings } };
}

} // namespace

TEST(ExtensionAttributes, LookupOnTheIdentity)
{
    // No settings attributes, or ones of another type, read as an empty dictionary.
    EXPECT_FALSE(settingsAttribute<QString>({}, "alt_name"));
    EXPECT_FALSE(settingsAttribute<QString>({ { "SettingsExtensionAttributes", "alt_name" } }, "alt_name"));
    // The key has to sit inside the settings attributes; the same key at the top level of the
    // identity is not considered.
    EXPECT_FALSE(settingsAttribute<QString>({ { "alt_name", "Top level" } }, "alt_name"));
    EXPECT_EQ(settingsAttribute<QString>(identity({ { "alt_name", "Name" } }), "alt_name"), "Name");
}

TEST(ExtensionAttributes, ConversionsRejectMalformedValues)
{
    // "mixedList", "badScenes" and "badReps" each put a good element next to a bad one, to show
    // that the whole value is refused and not just the bad part.
    const QVariantMap settings {
        { "string", "text" },
        { "number", qint64(3) },
        { "list", QVariantList { "a", "b" } },
        { "mixedList", QVariantList { "a", qint64(1) } },
        { "singleAlias", "alias" },
        { "scenes", QVariantMap { { "one", QVariantMap { { "label", "One" }, { "image_asset", "img" } } } } },
        { "badScenes",
            QVariantMap {
                { "one", QVariantMap { { "label", "One" } } }, { "two", QVariantMap { { "label", qint64(2) } } } } },
        { "sceneNotDict", QVariantMap { { "one", "One" } } },
        { "reps", QVariantList { QVariantMap { { "predicate", "a == 1" } } } },
        { "badReps", QVariantList { QVariantMap {}, "x" } },
    };
    const auto ok = attributeValue<QString>(settings, "string");
    EXPECT_EQ(ok, "text");
    // QVariant itself would turn the number 3 into the string "3", so the read has to check the
    // stored type before it converts.
    EXPECT_FALSE(attributeValue<QString>(settings, "number"));
    EXPECT_FALSE(attributeValue<QString>(settings, "list"));
    EXPECT_FALSE(attributeValue<QString>(settings, "missing"));

    EXPECT_EQ(attributeValue<QStringList>(settings, "list"), QStringList({ "a", "b" }));
    EXPECT_FALSE(attributeValue<QStringList>(settings, "mixedList")); // fails as a whole
    EXPECT_FALSE(attributeValue<QStringList>(settings, "singleAlias")); // a string is not a list

    const auto scenes = attributeValue<SceneDescriptions>(settings, "scenes");
    ASSERT_TRUE(scenes);
    EXPECT_EQ(scenes->value("one").value("image_asset"), "img");
    EXPECT_FALSE(attributeValue<SceneDescriptions>(settings, "badScenes")); // one number spoils every scene
    EXPECT_FALSE(attributeValue<SceneDescriptions>(settings, "sceneNotDict"));

    EXPECT_EQ(attributeValue<QList<QVariantMap>>(settings, "reps")->size(), 1);
    EXPECT_FALSE(attributeValue<QList<QVariantMap>>(settings, "badReps"));
    EXPECT_FALSE(attributeValue<QList<QVariantMap>>(settings, "list"));
}

TEST(ExtensionAttributes, BooleansCountOnlyWhenPresentAndTrue)
{
    struct Case {
        QVariant value;
        bool expected;
    };
    // Numbers count as true when they are not zero, fractions included. A plain QVariant::toBool()
    // would also accept the string "true", which has to read as false here.
    const Case cases[] = {
        { true, true },
        { false, false },
        { qint64(1), true },
        { qint64(0), false },
        { 0.5, true },
        { 0.0, false },
        { "true", false }, // a string is not a Boolean
        { QVariantList { true }, false },
        { QVariant(), false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(isAttributeTrue({ { "hasPersonalities", c.value } }, "hasPersonalities"), c.expected)
            << c.value.toString().toStdString();
    EXPECT_FALSE(isAttributeTrue({}, "hasPersonalities"));
}

TEST(ExtensionAttributes, LegacyIdentifiersAndTerminationBehaviour)
{
    const QString key = "legacyBundleIdentifier";
    struct Case {
        QVariant value;
        QStringList expected;
    };
    // One number in a list discards the good identifiers beside it, so "com.a" with 1 gives
    // nothing, just as the string list read above fails as a whole.
    const Case cases[] = {
        { "com.kelvane.preference.sound", { "com.kelvane.preference.sound" } },
        { "", { "" } }, // a single string counts whatever it holds
        { QVariantList { "com.a", "", "com.b" }, { "com.a", "com.b" } }, // empty strings of a list are skipped
        { QVariantList { "com.a", qint64(1) }, {} },
        { qint64(7), {} },
    };
    for (const Case& c : cases)
        EXPECT_EQ(legacyIdentifiers({ { key, c.value } }, key), c.expected);
    EXPECT_TRUE(legacyIdentifiers({}, key).isEmpty());

    const QString behaviour = "AppTerminationWhenModalBehavior";
    // Of these values only the exact lower-case "default" forbids termination. Another spelling,
    // another type or a missing key allows it.
    EXPECT_FALSE(allowsTerminationWhenModal({ { behaviour, "default" } }));
    EXPECT_TRUE(allowsTerminationWhenModal({ { behaviour, "Default" } }));
    EXPECT_TRUE(allowsTerminationWhenModal({ { behaviour, qint64(0) } }));
    EXPECT_TRUE(allowsTerminationWhenModal({}));
}
