#pragma once
// A place inside an extension's pane that search can reach: titles per localization, an anchor, and
// keywords per localization.
#include <QCborValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace lodrin::extensions {

class SettingsSearchItem {
public:
    // An item with one title and one keyword list, both in one localization.
    SettingsSearchItem(const QString& title, const QString& localization, std::optional<QString> searchAnchor,
        const QStringList& keywords);

    // Localization -> title.
    const QMap<QString, QString>& titles() const { return m_titles; }
    std::optional<QString> title(const QString& localization) const;
    const std::optional<QString>& searchAnchor() const { return m_searchAnchor; }
    // One entry per keyword position; each maps a localization to the keyword in that localization.
    const QList<QMap<QString, QString>>& keywords() const { return m_keywords; }

    void setTitle(const QString& title, const QString& localization);
    // Sets the keyword at the position in the localization; the list grows when the position is past its end.
    void setKeyword(const QString& keyword, int index, const QString& localization);

    bool operator==(const SettingsSearchItem&) const = default;

    QCborValue toCbor() const;
    static std::optional<SettingsSearchItem> fromCbor(const QCborValue& value);

private:
    SettingsSearchItem() = default;

    QMap<QString, QString> m_titles;
    std::optional<QString> m_searchAnchor;
    QList<QMap<QString, QString>> m_keywords;
};

} // namespace lodrin::extensions
