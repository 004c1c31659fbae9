#pragma once
// Sidebar representations: alternative ways in which an extension appears in the sidebar, chosen by
// the state of the system instead of by asking the extension.
//
// An extension declares them in its settings attribute "representations": a list of dictionaries, in
// order of preference, each with these keys:
//
//   "predicate"                string  a condition (RepresentationPredicate.h) on the state; a
//                                      representation without one, or whose text does not parse,
//                                      is never selected (the parse error is logged once)
//   "values_from_preferences"  list    dictionaries with "key" (string) and "domain" (string, default
//                                      the global domain): preference values laid over the state
//                                      before the condition is tested; a key without a value removes
//                                      the state's value
//   "hidden"                   Boolean true: the extension is not available while this is selected
//   "sidebar-name"             string  localization key of the sidebar name
//   "sidebar-uuid"             string  uuid of the sidebar item
//   "sidebar-iconTypeIdentifier" string content type of the item's icon
//
// The state is the dictionary "current_state" of the preference domain
// "com.kelvane.tessary.extensions" (current-host layer). The first representation whose condition holds
// is selected; without a state nothing is. The selection is made again, and the notify operation
// called, each time the distributed notification "com.kelvane.tessary.extensions.didchange" arrives.
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lodrin/core/notify/Notify.h"
#include "lodrin/extensions/SettingsExtension.h"
#include "lodrin/extensions/SidebarItem.h"
#include "tessary/panes/RepresentationPredicate.h"

namespace tessary {

class SettingsRepresentation : public std::enable_shared_from_this<SettingsRepresentation> {
public:
    inline static const QString tessaryExtensionsDomainID = QStringLiteral("com.kelvane.tessary.extensions");
    inline static const QString stateKey = QStringLiteral("current_state");
    inline static const QString didChangeNotification = QStringLiteral("com.kelvane.tessary.extensions.didchange");

    using Notify = std::function<void(const std::shared_ptr<SettingsRepresentation>&)>;

    // None when the extension declares no list of representation dictionaries. With a notify operation
    // the representation follows the change notification (notify is then called on the main thread
    // after each delivery, whether or not the selection changed) and enters
    // SettingsRepresentationManager::shared(); without one it stays as first selected.
    static std::shared_ptr<SettingsRepresentation> create(
        const lodrin::extensions::SettingsExtension& ext, Notify notify = {});

    ~SettingsRepresentation();
    SettingsRepresentation(const SettingsRepresentation&) = delete;
    SettingsRepresentation& operator=(const SettingsRepresentation&) = delete;

    const QString& identifier() const { return m_identifier; }
    const QList<QVariantMap>& representations() const { return m_representations; }
    const lodrin::extensions::SettingsExtension& ext() const { return m_ext; }
    // Whether the notification registration is in place.
    bool followsNotifications() const { return m_notifToken.isActive(); }

    // Thread-safe reads of the current selection.
    std::optional<QVariantMap> selectedRepresentation() const;
    // "sidebar-name" of the selection when it is a string (not localized).
    std::optional<QString> sidebarName() const;
    // None when nothing is selected or the selection lacks a name (or the extension a bundle), a uuid
    // or an icon type (each logged); otherwise exactly one item, its name localized in the bundle's
    // default string table.
    std::optional<QList<lodrin::extensions::SidebarItem>> sidebarItems() const;
    // None when nothing is selected; unavailable when the selection is hidden; available otherwise.
    std::optional<lodrin::extensions::AvailabilityType> isAvailable() const;

    // The representation that the preferences select now (what a notification stores).
    std::optional<QVariantMap> currentRepresentation() const;

    // Textual form of an optional selection for the log: "nil" or ["key": value, ...].
    static QString describe(const std::optional<QVariantMap>& representation);

private:
    SettingsRepresentation(const lodrin::extensions::SettingsExtension& ext, QList<QVariantMap> representations);
    void setSelected(std::optional<QVariantMap> selection);
    void didReceiveChange();
    bool matches(qsizetype index, const QVariantMap& state) const;

    const QString m_identifier;
    const lodrin::extensions::SettingsExtension m_ext;
    const QList<QVariantMap> m_representations;
    // Parsed conditions, one per representation; none when missing or unparsable.
    std::vector<std::optional<RepresentationPredicate>> m_predicates;
    Notify m_notify;
    lodrin::notify::Observation m_notifToken;

    mutable std::mutex m_mutex;
    std::optional<QVariantMap> m_selectedRepresentation;
};

// Every representation that follows the change notification, by extension identifier.
class SettingsRepresentationManager {
public:
    static SettingsRepresentationManager& shared();

    QHash<QString, std::shared_ptr<SettingsRepresentation>> list() const;
    // A later representation for the same identifier replaces the earlier one.
    void insert(const std::shared_ptr<SettingsRepresentation>& representation);
    // Drops a representation (it stops following the notification once nothing else holds it).
    void remove(const QString& identifier);

private:
    SettingsRepresentationManager() = default;
    mutable std::mutex m_mutex;
    QHash<QString, std::shared_ptr<SettingsRepresentation>> m_list;
};

} // namespace tessary
