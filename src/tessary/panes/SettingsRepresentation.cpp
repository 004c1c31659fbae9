/*
 * Chooses which of an extension's declared sidebar forms applies now and derives the sidebar item,
 * name and availability from that choice. Conditions are parsed once at construction; a selection
 * pass reads the state from the preferences, overlays further values per candidate and takes the
 * first whose condition holds. The result is stored under a mutex, and the sidebar readers work on
 * a copy of it. With a notify operation, a distributed notification repeats the pass on the main
 * thread, and a process-wide manager keeps the object alive.
 */
#include "SettingsRepresentation.h"

#include "ExtensionAttributes.h"
#include "tessary/panes/shared/AppLog.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/prefs/Preferences.h"

#include <QStringList>

namespace tessary {

namespace {

const QString predicateKey = QStringLiteral("predicate");
const QString valuesFromPreferencesKey = QStringLiteral("values_from_preferences");
const QString hiddenKey = QStringLiteral("hidden");
const QString sidebarNameKey = QStringLiteral("sidebar-name");
const QString sidebarUUIDKey = QStringLiteral("sidebar-uuid");
const QString sidebarIconKey = QStringLiteral("sidebar-iconTypeIdentifier");

// Recurses into lists and dictionaries; dictionary entries come out in key order because
// QVariantMap is sorted. For example, n = [1, "a"] and hidden = true give ["hidden": true, "n":
// [1, "a"]]. An empty dictionary prints as [:] to stay distinct from an empty list, []. Quotes
// inside strings are not escaped, so the text cannot be parsed back reliably.
QString describeValue(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::UnknownType:
        return QStringLiteral("nil");
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::QString:
        return QLatin1Char('"') + v.toString() + QLatin1Char('"');
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QVariant& e : v.toList())
            parts.append(describeValue(e));
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = v.toMap();
        if (map.isEmpty()) return QStringLiteral("[:]");
        QStringList parts;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            parts.append(QLatin1Char('"') + it.key() + QStringLiteral("\": ") + describeValue(it.value()));
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    default:
        return v.toString();
    }
}

std::optional<QVariantMap> readState()
{
    const lodrin::prefs::Domain domain(SettingsRepresentation::tessaryExtensionsDomainID);
    return attributeAs<QVariantMap>(
        domain.layerValue(SettingsRepresentation::stateKey, lodrin::prefs::Layer::CurrentHost));
}

} // namespace

SettingsRepresentation::SettingsRepresentation(
    const lodrin::extensions::SettingsExtension& ext, QList<QVariantMap> representations)
    : m_identifier(ext.id())
    , m_ext(ext)
    , m_representations(std::move(representations))
{
    m_predicates.reserve(m_representations.size());
    for (const QVariantMap& representation : m_representations) {
        std::optional<RepresentationPredicate> predicate;
        if (const auto text = attributeValue<QString>(representation, predicateKey)) {
            QString error;
            predicate = RepresentationPredicate::parse(*text, &error);
            if (!predicate)
                AppLog::shared().error(QStringLiteral("Representation predicate of %1 cannot be parsed (%2): %3")
                                           .arg(m_identifier, error, *text));
        }
        // Pushed even when empty, since matches() uses one index for both lists. If the second of
        // three texts fails to parse, slot 1 stays empty and slot 2 still belongs to the third
        // representation.
        m_predicates.push_back(std::move(predicate));
    }
}

SettingsRepresentation::~SettingsRepresentation() = default;

std::shared_ptr<SettingsRepresentation> SettingsRepresentation::create(
    const lodrin::extensions::SettingsExtension& ext, Notify notify)
{
    auto representations = attributeValue<QList<QVariantMap>>(
        ext.settingsAttributes(), QString::fromLatin1(attributeKeys::representations));
    if (!representations) return nullptr;

    std::shared_ptr<SettingsRepresentation> self(new SettingsRepresentation(ext, std::move(*representations)));
    // The first selection is made before any observer exists, so the caller gets a ready object;
    // notify is not called for it.
    self->setSelected(self->currentRepresentation());
    AppLog::shared().log(
        self->identifier() + QStringLiteral(" selectedRepresentation: ") + describe(self->selectedRepresentation()));

    if (!notify) return self;
    self->m_notify = std::move(notify);

    // The callback holds only a weak pointer: the object owns the observation through
    // m_notifToken, and a strong capture would let the object keep itself alive through its own
    // callback.
    std::weak_ptr<SettingsRepresentation> weak = self;
    self->m_notifToken = lodrin::notify::DistributedCenter::shared().addObserver(
        didChangeNotification, [weak](const lodrin::notify::DistributedNotification&) {
            if (auto strong = weak.lock()) strong->didReceiveChange();
        });
    // Without a registration the object is still returned and usable, but it keeps its first
    // selection and stays out of the manager.
    if (!self->m_notifToken.isActive()) {
        AppLog::shared().error(QStringLiteral("notify_register_queue error ") + QString::number(1u));
        return self;
    }
    SettingsRepresentationManager::shared().insert(self);
    return self;
}

void SettingsRepresentation::didReceiveChange()
{
    // The synchronization runs on a global queue, away from the main thread; the selection and
    // notify then run on the main queue. Both steps carry a weak pointer, so an object released in
    // between is skipped. Deliveries are not merged: each one queues its own pass, which reads the
    // preferences as they are when it runs.
    std::weak_ptr<SettingsRepresentation> weak = weak_from_this();
    lodrin::dispatch::globalAsync(lodrin::dispatch::Priority::Default, [weak] {
        // Let the next read see what other processes wrote.
        lodrin::prefs::Domain(tessaryExtensionsDomainID).synchronize();
        lodrin::dispatch::mainAsync([weak] {
            auto self = weak.lock();
            if (!self) return;
            self->setSelected(self->currentRepresentation());
            AppLog::shared().log(self->identifier() + QStringLiteral(" selectedRepresentation: ")
                + describe(self->selectedRepresentation()));
            if (self->m_notify) self->m_notify(self);
        });
    });
}

bool SettingsRepresentation::matches(qsizetype index, const QVariantMap& state) const
{
    const auto& predicate = m_predicates[size_t(index)];
    if (!predicate) return false;
    const QVariantMap& representation = m_representations[index];

    // The overlay goes into a copy, so one candidate's preference values do not reach the next
    // candidate's test. Overlays apply in list order, the last one for a key winning. With state
    // {mode: 1} and an overlay for mode whose preference is unset, mode is removed and the
    // condition "mode == nil" holds.
    QVariantMap copy = state;
    const auto overlays = attributeValue<QList<QVariantMap>>(representation, valuesFromPreferencesKey);
    for (const QVariantMap& overlay : overlays.value_or(QList<QVariantMap> {})) {
        const auto key = attributeValue<QString>(overlay, QStringLiteral("key"));
        if (!key) continue;
        const QString domainName
            = attributeValue<QString>(overlay, QStringLiteral("domain")).value_or(lodrin::prefs::globalDomainName());
        const QVariant value = lodrin::prefs::Domain(domainName).value(*key);
        if (value.isValid())
            copy.insert(*key, value);
        else
            copy.remove(*key);
    }
    return predicate->evaluate(copy);
}

std::optional<QVariantMap> SettingsRepresentation::currentRepresentation() const
{
    const auto state = readState();
    if (!state) return std::nullopt;
    // With conditions that give false, true, true, the second representation is returned and the
    // third is not evaluated.
    for (qsizetype i = 0; i < m_representations.size(); ++i)
        if (matches(i, *state)) return m_representations[i];
    return std::nullopt;
}

void SettingsRepresentation::setSelected(std::optional<QVariantMap> selection)
{
    std::lock_guard lock(m_mutex);
    m_selectedRepresentation = std::move(selection);
}

std::optional<QVariantMap> SettingsRepresentation::selectedRepresentation() const
{
    std::lock_guard lock(m_mutex);
    return m_selectedRepresentation;
}

std::optional<QString> SettingsRepresentation::sidebarName() const
{
    const auto selected = selectedRepresentation();
    if (!selected) return std::nullopt;
    return attributeValue<QString>(*selected, sidebarNameKey);
}

std::optional<QList<lodrin::extensions::SidebarItem>> SettingsRepresentation::sidebarItems() const
{
    // One copy serves the whole method, so name, uuid and icon come from the same selection even
    // if a notification replaces it meanwhile.
    const auto selected = selectedRepresentation();
    if (!selected) return std::nullopt;
    // Each failed check returns at once, so a selection lacking both uuid and icon logs only the
    // uuid.
    const auto fail = [&](const char* text) {
        AppLog::shared().error(QString::fromLatin1(text) + describe(selected) + QStringLiteral(" for ") + m_identifier);
        return std::nullopt;
    };
    const auto name = attributeValue<QString>(*selected, sidebarNameKey);
    const auto& bundle = m_ext.bundle();
    if (!name || !bundle) return fail("Representation is missing name ");
    const auto uuid = attributeValue<QString>(*selected, sidebarUUIDKey);
    if (!uuid) return fail("Representation is missing uuid ");
    const auto icon = attributeValue<QString>(*selected, sidebarIconKey);
    if (!icon) return fail("Representation is missing iconTypeIdentifier ");
    lodrin::extensions::SidebarItem item;
    item.uuid = *uuid;
    item.name = bundle->localizedString(*name, *name);
    item.iconTypeIdentifier = *icon;
    return QList<lodrin::extensions::SidebarItem> { item };
}

std::optional<lodrin::extensions::AvailabilityType> SettingsRepresentation::isAvailable() const
{
    AppLog::shared().info(QString());
    const auto selected = selectedRepresentation();
    if (!selected) return std::nullopt;
    AppLog::shared().log(QStringLiteral("currentRep: ") + describe(selected));
    if (attributeValue<bool>(*selected, hiddenKey).value_or(false))
        return lodrin::extensions::AvailabilityType::unavailable;
    return lodrin::extensions::AvailabilityType::available;
}

QString SettingsRepresentation::describe(const std::optional<QVariantMap>& representation)
{
    return representation ? describeValue(*representation) : QStringLiteral("nil");
}

SettingsRepresentationManager& SettingsRepresentationManager::shared()
{
    static auto* instance = new SettingsRepresentationManager;
    return *instance;
}

QHash<QString, std::shared_ptr<SettingsRepresentation>> SettingsRepresentationManager::list() const
{
    // The returned copy holds owning pointers, so a representation removed meanwhile lives at
    // least as long as that copy.
    std::lock_guard lock(m_mutex);
    return m_list;
}

void SettingsRepresentationManager::insert(const std::shared_ptr<SettingsRepresentation>& representation)
{
    if (!representation) return;
    std::lock_guard lock(m_mutex);
    m_list.insert(representation->identifier(), representation);
}

void SettingsRepresentationManager::remove(const QString& identifier)
{
    // Declared outside the locked block so that the reference is released after the mutex is free;
    // if it was the last one, the destructor does not run under the lock. An unknown identifier
    // yields a null pointer and changes nothing.
    std::shared_ptr<SettingsRepresentation> dropped;
    {
        std::lock_guard lock(m_mutex);
        dropped = m_list.take(identifier);
    }
}

} // namespace tessary
