/*
 * Orders labels, keeps the rows of each section and reads the layout that sections are built from.
 * A section's make() turns a layout dictionary into rows through the builder it is given, and
 * add() later offers it a pane, which goes to a waiting row or gets a new one. Part of a section's
 * rows may be pending: content() makes them at first need, while item() and firstAvailableItem()
 * avoid that where they can. Callers that defer sorting in add() have to call sortPending()
 * afterwards, or new rows stay at the end.
 */
#include "Sidebar.h"

#include "Cache.h"

#include "tessary/panes/AppResources.h"
#include "tessary/panes/shared/FeatureFlags.h"

#include "lodrin/core/dispatch/Dispatch.h"
#include "lodrin/core/plist/Plist.h"

#include <QCollator>
#include <QHash>
#include <QLocale>

#include <algorithm>
#include <utility>
#include <vector>

namespace tessary {

namespace {

const QString kOrderedContent = QStringLiteral("ordered_content");
const QString kSortableContent = QStringLiteral("sortable_content");
const QString kCatchAll = QStringLiteral("catch_all");

// The collator of label order, made for the user's locale on first use. The C locale orders by
// code unit (capitals first, digits one by one); its users get the common order of every language.
const QCollator& collator()
{
    static const QCollator instance = [] {
        const QLocale user;
        QCollator c { user.language() == QLocale::C ? QLocale(QLocale::English) : user };
        c.setCaseSensitivity(Qt::CaseInsensitive);
        // Runs of digits compare as numbers, so "Pane 2" comes before "Pane 10".
        c.setNumericMode(true);
        // Made ready here (the locale's collation data is loaded on first use), so that it is never
        // changed once shared.
        c.compare(QStringLiteral("a"), QStringLiteral("b"));
        return c;
    }();
    return instance;
}

} // namespace

// -------------------------------------------------------------------------------------------------
// Label order

int compareLabels(const QString& a, const QString& b)
{
    return collator().compare(a, b);
}

QCollatorSortKey labelSortKey(const QString& label)
{
    // A large sidebar is sorted again with each change of its panes: a label's key is made once.
    constexpr qsizetype maxKeys = 8192;
    // Each thread has its own map, so no lock is needed.
    thread_local QHash<QString, QCollatorSortKey> keys;
    if (const auto known = keys.constFind(label); known != keys.constEnd()) return *known;
    // At 8192 labels the whole map is emptied, so that labels no longer in use cannot pile up.
    // Keys are returned as copies, and those already handed out stay valid.
    if (keys.size() >= maxKeys) keys.clear();
    return *keys.insert(label, collator().sortKey(label));
}

// Makes the collator ahead of time, so that the first sort does not have to wait for the locale's
// collation data.
void prepareLabelOrder()
{
    collator();
}

void sortByLabel(QList<PPSiderbarItemRef>& rows)
{
    sortByLabel(rows, [](const PPSiderbarItemRef& row) { return row->label(); });
}

// -------------------------------------------------------------------------------------------------
// Sections

PPSiderbarSectionRef PPSiderbarSection::make()
{
    return std::make_shared<PPSiderbarSection>();
}

PPSiderbarSectionRef PPSiderbarSection::make(const QVariantMap& dictionary, const RowBuilder& rows)
{
    auto section = make();
    const QVariant catchAll = dictionary.value(kCatchAll);
    // Only a real boolean counts: a number 1 or a string "true" leaves the section an ordinary
    // one.
    section->catchAll = catchAll.typeId() == QMetaType::Bool && catchAll.toBool();
    QList<PPSiderbarItemRef> content;
    if (const QVariant ordered = dictionary.value(kOrderedContent); ordered.typeId() == QMetaType::QVariantList)
        content = rows(ordered.toList(), true);
    if (const QVariant sortable = dictionary.value(kSortableContent); sortable.typeId() == QMetaType::QVariantList) {
        QList<PPSiderbarItemRef> sorted = rows(sortable.toList(), false);
        // Only the sortable part is sorted, and it follows the ordered part. With labels equal to
        // identifiers, ordered [c, a] and sortable [d, b] give c, a, b, d.
        sortByLabel(sorted);
        content.append(sorted);
    }
    section->setContent(std::move(content));
    return section;
}

PPSiderbarSectionRef PPSiderbarSection::make(
    const lodrin::extensions::SidebarSection& from, const SettingsBundleRef& bundle)
{
    auto section = make();
    section->name = from.label;
    QList<PPSiderbarItemRef> content;
    for (const auto& item : from.items) {
        auto row = PPSiderbarItem::make(item.uuid);
        // Every row of the extension's own items stands for the extension, so that it is shown and
        // follows the pane's state.
        row->attach(bundle);
        // This comes after attach(), which may have copied the item the pane itself stands for
        // into the row; the values of this row's own item have to replace them.
        row->update(item);
        content.append(row);
    }
    section->setContent(std::move(content));
    return section;
}

const QList<PPSiderbarItemRef>& PPSiderbarSection::content() const
{
    if (m_more) {
        // m_more is emptied before the rows are made, so the pending rows are appended once, even
        // if making them led back here.
        const auto more = std::exchange(m_more, nullptr);
        m_content.append(more->make());
        m_ids.reset();
    }
    return m_content;
}

void PPSiderbarSection::setContent(QList<PPSiderbarItemRef> content)
{
    setContent(std::move(content), nullptr);
}

void PPSiderbarSection::setContent(QList<PPSiderbarItemRef> content, std::shared_ptr<const PendingRows> more)
{
    m_content = std::move(content);
    // An empty set of pending rows is stored as null, so a set m_more means that there are rows
    // still to make.
    m_more = more && more->size() > 0 ? std::move(more) : nullptr;
    m_ids.reset();
}

bool PPSiderbarSection::hasRow(const QString& id) const
{
    if (!m_ids) {
        m_ids.emplace();
        for (const auto& row : content())
            ++(*m_ids)[row->id];
    }
    return m_ids->value(id) > 0;
}

void PPSiderbarSection::inserted(const PPSiderbarItemRef& row)
{
    if (m_ids) ++(*m_ids)[row->id];
}

PPSiderbarItemRef PPSiderbarSection::firstAvailableItem() const
{
    const auto available = [](const PPSiderbarItemRef& row) { return row->isAvailable(); };
    // Pending rows are made only when no row made so far is shown.
    const auto it = std::find_if(m_content.cbegin(), m_content.cend(), available);
    if (it != m_content.cend() || !m_more) return it == m_content.cend() ? nullptr : *it;
    const auto& rows = content();
    const auto found = std::find_if(rows.cbegin(), rows.cend(), available);
    return found == rows.cend() ? nullptr : *found;
}

bool PPSiderbarSection::add(const SettingsBundleRef& bundle, bool deferSort)
{
    if (!bundle) return false;
    const QString& id = bundle->identifier;

    // A catch-all section answers true for every non-null pane; the attempts further down are for
    // the other sections.
    if (catchAll) {
        if (hasRow(id)) {
            // A row of the layout (or from the cache) is waiting for this pane: it takes it.
            for (const auto& row : std::as_const(m_content)) {
                if (row->insert(bundle)) break;
            }
            return true;
        }
        m_content.append(PPSiderbarItem::make(id, bundle));
        inserted(m_content.last());
        if (deferSort) {
            // Sorting after each pane of a large batch would sort the whole list again every time.
            // The new row stays at the end until sortPending() runs.
            m_sortPending = true;
        } else {
            sortByLabel(m_content);
        }
        return true;
    }

    // A section that stands for this pane alone.
    if (m_content.size() == 1 && m_content.first()->id == id) {
        // A pane with items of its own is not attached to the single row. That row stays as it is
        // until the answer to the request replaces the content.
        if (bundle->providesOwnSidebarItems()) {
            embedOwnItems(bundle);
        } else {
            m_content.first()->attach(bundle);
        }
        return true;
    }

    // insert() is also true for a row that already holds its pane, so offering a pane twice adds
    // no second row.
    for (const auto& row : std::as_const(m_content)) {
        if (row->insert(bundle)) return true;
    }

    const auto host = std::find_if(m_content.cbegin(), m_content.cend(),
        [&](const PPSiderbarItemRef& row) { return row->id == bundle->hostIdentifier; });
    if (host != m_content.cend()) {
        auto row = PPSiderbarItem::make(id, bundle);
        row->fixedOrder = (*host)->fixedOrder;
        if (row->fixedOrder) {
            // The new row goes directly before its host: [a, host, b] becomes [a, p, host, b], and
            // a further pane q of that host lands between p and host. The rows built from the
            // cache have the same order, with the host last.
            m_content.insert(host - m_content.cbegin(), row);
            inserted(row);
        } else {
            insertSorted(row);
        }
        return true;
    }
    return false;
}

void PPSiderbarSection::sortPending()
{
    if (!m_sortPending) return;
    m_sortPending = false;
    sortByLabel(m_content);
}

void PPSiderbarSection::embedOwnItems(const SettingsBundleRef& bundle)
{
    const std::weak_ptr<PPSiderbarSection> weak = weak_from_this();
    // The section may be gone when the answer comes, hence the weak reference; the pane is
    // captured strongly and lives at least as long as the request's closure.
    bundle->requestSidebarSections([weak, bundle](const QList<lodrin::extensions::SidebarSection>& sections) {
        // The answer comes on the main thread; the rows are made here as well.
        const auto self = weak.lock();
        if (!self) return;
        bundle->embedIntoSidebar();
        // An empty answer leaves the present rows in place, although the pane has been told by
        // then that it is embedded.
        if (sections.isEmpty()) return;
        // Only the first published section is used, and only its rows: the section made here is
        // temporary and its name is not taken over. The callback runs after the replacement, so it
        // sees the new rows.
        self->setContent(make(sections.first(), bundle)->content());
        if (self->contentReplaced) self->contentReplaced(*self);
    });
}

void PPSiderbarSection::insertSorted(const PPSiderbarItemRef& item)
{
    const QString label = item->label();
    qsizetype at = m_content.size();
    for (qsizetype i = 0; i < m_content.size(); ++i) {
        const auto& row = m_content.at(i);
        // Fixed rows are passed over, whatever their label. With a fixed Z followed by A and C, a
        // new B passes Z and A and goes in before C, at index 2. Equal labels do not stop the
        // search, so a newcomer follows its equals.
        if (row->fixedOrder) continue;
        if (compareLabels(row->label(), label) > 0) {
            at = i;
            break;
        }
    }
    m_content.insert(at, item);
    inserted(item);
}

std::pair<PPSiderbarItemRef, qsizetype> PPSiderbarSection::item(const QString& withIdentifier) const
{
    for (qsizetype i = 0; i < m_content.size(); ++i) {
        if (m_content.at(i)->id == withIdentifier) return { m_content.at(i), i };
    }
    // Pending rows are made only when one of them has the identifier.
    const qsizetype pending = m_more ? m_more->indexOf(withIdentifier) : -1;
    // When nothing is found the index is the row count, one past the last row, pending rows
    // included.
    if (pending < 0) return { nullptr, rowCount() };
    // Worked out before content() appends the pending rows and m_content grows: three rows made
    // and pending index 2 give 5.
    const qsizetype at = m_content.size() + pending;
    return { content().at(at), at };
}

bool PPSiderbarSection::operator==(const PPSiderbarSection& other) const
{
    // Comparing the counts first avoids making pending rows for sections that differ in length
    // anyway.
    if (rowCount() != other.rowCount()) return false;
    content();
    other.content();
    // Copies of a QList share their data until one is changed, so the same data pointer and size
    // mean the same rows without looking at any.
    if (m_content.constData() == other.m_content.constData() && m_content.size() == other.m_content.size()) return true;
    if (m_content.size() != other.m_content.size()) return false;
    for (qsizetype i = 0; i < m_content.size(); ++i) {
        if (m_content.at(i) != other.m_content.at(i) && !(*m_content.at(i) == *other.m_content.at(i))) return false;
    }
    return true;
}

// Sections are compared by their rows, not by pointer alone, so two separately built lists can be
// equal.
bool operator==(const QList<PPSiderbarSectionRef>& a, const QList<PPSiderbarSectionRef>& b)
{
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i) != b.at(i) && !(*a.at(i) == *b.at(i))) return false;
    }
    return true;
}

// For identifier "a.b" the rows "a.b" and "a.b*1" match, while "a.bc" and "a.b*1:x" do not. The
// length is tested first, which keeps at() within the string.
bool rowMatches(const QString& rowId, const QString& identifier)
{
    if (identifier.isEmpty()) return false;
    if (rowId == identifier) return true;
    return rowId.size() > identifier.size() && rowId.at(identifier.size()) == QLatin1Char('*')
        && rowId.startsWith(identifier) && !rowId.contains(QLatin1Char(':'));
}

PPSiderbarItemRef findSidebarItem(
    const std::optional<QString>& identifier, bool matchingPrefix, const QList<PPSiderbarSectionRef>& sections)
{
    if (!identifier) return nullptr;
    if (matchingPrefix) {
        // The first match in display order wins, so a "*" row that stands before the exact one is
        // returned. Reading content() also makes the pending rows of each section visited, which
        // the exact search below does only for the section that has the row.
        for (const auto& section : sections) {
            for (const auto& row : section->content()) {
                if (rowMatches(row->id, *identifier)) return row;
            }
        }
    }
    for (const auto& section : sections) {
        if (auto row = section->item(*identifier).first) return row;
    }
    return nullptr;
}

// -------------------------------------------------------------------------------------------------
// The layout resource

namespace sidebarlayout {

QString resourceName()
{
    return isEnabled(FeatureFlags::newTopLevelOrder) ? QStringLiteral("Sidebar124") : QStringLiteral("Sidebar");
}

QString resourcePath()
{
    return appResourcePath(resourceName(), QStringLiteral("plist"));
}

std::optional<QList<QVariantMap>> read(const QString& path)
{
    const auto root = lodrin::plist::readFile(path);
    if (!root || root->typeId() != QMetaType::QVariantList) return std::nullopt;
    QList<QVariantMap> sections;
    for (const QVariant& element : root->toList()) {
        // One element of the wrong type rejects the whole layout, so the caller never gets part of
        // one.
        if (element.typeId() != QMetaType::QVariantMap) return std::nullopt;
        sections.append(element.toMap());
    }
    return sections;
}

QList<PPSiderbarItemRef> rows(const QVariantList& identifiers, bool fixedOrder, const SidebarCache& cache)
{
    QList<PPSiderbarItemRef> result;
    for (const QVariant& element : identifiers) {
        if (element.typeId() != QMetaType::QString) continue;
        const QString id = element.toString();
        auto row = PPSiderbarItem::make(id);
        row->_cachedItem = cache.cachedItem(id);
        // Personality rows are added only when the identifier has no cached entry of its own, and
        // they go before its row: cached keys k1 and k2 under "p" give k1, k2, p.
        if (!row->_cachedItem) {
            for (const auto& [key, cached] : cache.personalityEntries(id)) {
                auto sub = PPSiderbarItem::make(key);
                sub->_cachedItem = cached;
                sub->fixedOrder = fixedOrder;
                result.append(sub);
            }
        }
        // Rows start out as fixed, so sortable ones must be marked here; otherwise insertSorted()
        // would pass over them.
        row->fixedOrder = fixedOrder;
        result.append(row);
    }
    return result;
}

} // namespace sidebarlayout

} // namespace tessary
