/*
 * Stands in for a settings host in tests by turning each delegate call into one line of text, so
 * that a test can check what was sent and in what order. The calls share one message list, with
 * navigation tokens and the end of hosting also kept as values. Calls that expect an answer get it
 * from fields that the test sets beforehand, through a callback run before the call returns.
 */
#pragma once
#include "lodrin/extensions/ExtensionError.h"
#include "lodrin/extensions/NavigationToken.h"
#include "lodrin/extensions/SettingsHostDelegate.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <optional>

namespace fixtures {

// A host delegate that records every message, in order, as text ("switchTo <target> <arguments>",
// "title <title>", "didEndHosting", ...). displayScene answers `sceneAnswer` at once; history
// questions are answered with `historyPaths`.
struct RecordingHostDelegate : lodrin::extensions::SettingsHostDelegate {
    QStringList messages;
    QList<lodrin::extensions::NavigationToken> tokens;
    // Empty both before hosting ends and after an end without an error; `ended` tells the two
    // apart.
    std::optional<lodrin::extensions::ExtensionError> endError;
    int ended = 0;
    QList<lodrin::extensions::SettingsNavigationPath> historyPaths;
    bool sceneAnswer = true;

    // Matches the start of a message, not a whole word: "title" also finds "titlebar ...", while
    // "title " with its space does not.
    bool has(const QString& prefix) const
    {
        return std::any_of(messages.begin(), messages.end(), [&](const QString& m) { return m.startsWith(prefix); });
    }

    void updateTitlebar(const lodrin::extensions::TitlebarConfiguration& c) override
    {
        // Absent fields are written as empty text, so a missing title and an empty one read the
        // same here. Passing all four texts to one arg() call keeps a "%2" inside a title from
        // being replaced.
        messages << QStringLiteral("titlebar %1 %2 %3 %4")
                        .arg(c.title.value_or(QString()), c.subtitle.value_or(QString()),
                            c.imageSymbols.value_or(QStringList()).join(QLatin1Char(',')),
                            c.imageLabels.value_or(QStringList()).join(QLatin1Char(',')));
    }
    void switchTo(const QString& target, const std::optional<QString>& arguments) override
    {
        messages << QStringLiteral("switchTo %1 %2").arg(target, arguments.value_or(QStringLiteral("<none>")));
    }
    void displayScene(const QString& scene, const QString& extension, const std::optional<QString>& title,
        std::function<void(bool)> completion) override
    {
        messages << QStringLiteral("displayScene %1 %2 %3").arg(scene, extension, title.value_or(QString()));
        // Runs inside the caller's own call, after the message is recorded, so the caller must be
        // ready for the answer before displayScene returns.
        completion(sceneAnswer);
    }
    void signal(const QString& milestone) override { messages << QStringLiteral("signal %1").arg(milestone); }
    void signal(const QString& extensionID, const QString& milestone) override
    {
        messages << QStringLiteral("signalExtension %1 %2").arg(extensionID, milestone);
    }
    void updateAccessoryView(
        const QString& extension, const QString& scene, const std::optional<QByteArray>& data) override
    {
        messages << QStringLiteral("accessory %1 %2 %3")
                        .arg(extension, scene, data ? QString::fromUtf8(*data) : QStringLiteral("<none>"));
    }
    void registerUndoAction(const QString& label, const QString& uuid, const QString& url) override
    {
        // Only the presence of a uuid is recorded, which keeps the expected text independent of
        // its value.
        messages << QStringLiteral("undo %1 %2 %3")
                        .arg(label, uuid.isEmpty() ? QStringLiteral("<none>") : QStringLiteral("uuid"), url);
    }
    void removeAllUndoActions() override { messages << QStringLiteral("removeAllUndoActions"); }
    void navigationStackDidChange(const lodrin::extensions::NavigationToken& token) override
    {
        // Token and message are added together, so tokens[i] belongs to the i-th "navigation "
        // message.
        tokens << token;
        messages << QStringLiteral("navigation ") + token.description();
    }
    void navigationTitleDidChange(const std::optional<QString>& title) override
    {
        messages << QStringLiteral("title %1").arg(title.value_or(QStringLiteral("<none>")));
    }
    void navigationSubtitleDidChange(const std::optional<QString>& subtitle) override
    {
        messages << QStringLiteral("subtitle %1").arg(subtitle.value_or(QStringLiteral("<none>")));
    }
    void didBeginHosting() override { messages << QStringLiteral("didBeginHosting"); }
    void didEndHosting(const std::optional<lodrin::extensions::ExtensionError>& error) override
    {
        ++ended;
        // A repeated end overwrites the earlier error, while the count and the messages keep each
        // end.
        endError = error;
        messages << QStringLiteral("didEndHosting");
    }
    void requestNavigationPathsFromHistory(
        std::function<void(QList<lodrin::extensions::SettingsNavigationPath>)> reply) override
    {
        messages << QStringLiteral("requestNavigationPaths");
        reply(historyPaths);
    }
    void removeNavigation(const QList<lodrin::extensions::SettingsNavigationPath>& paths) override
    {
        QStringList text;
        for (const lodrin::extensions::SettingsNavigationPath& p : paths)
            text << p.description();
        // An empty list still leaves a message, "removeNavigation " with nothing after the space.
        messages << QStringLiteral("removeNavigation ") + text.join(QLatin1Char(','));
    }
};

} // namespace fixtures
