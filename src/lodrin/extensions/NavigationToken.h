#pragma once
// Navigation inside a hosted extension: opaque paths, the token an extension reports for its current
// page, and its title-bar configuration.
#include <QCborValue>
#include <QString>
#include <QStringList>

#include <compare>
#include <optional>

namespace lodrin::extensions {

// A place in an extension's navigation. Opaque to the application, which stores, compares and passes
// paths back; the extension that made it reads its components.
class SettingsNavigationPath {
public:
    SettingsNavigationPath() = default;
    explicit SettingsNavigationPath(QStringList components)
        : m_components(std::move(components))
    {
    }

    const QStringList& components() const { return m_components; }
    bool isRoot() const { return m_components.isEmpty(); }

    bool operator==(const SettingsNavigationPath& other) const { return m_components == other.m_components; }
    std::strong_ordering operator<=>(const SettingsNavigationPath& other) const;

    // "SettingsNavigationPath(/a/b)"
    QString description() const;

    QCborValue toCbor() const;
    static std::optional<SettingsNavigationPath> fromCbor(const QCborValue& value);

private:
    QStringList m_components;
};

struct NavigationToken {
    std::optional<QString> title;
    bool hasPushedContent = false;
    std::optional<SettingsNavigationPath> navigationPath;

    bool operator==(const NavigationToken&) const = default;

    // "NavigationToken(title: T, hasPushedContent: false, path: /a/b)"
    QString description() const;

    QCborValue toCbor() const;
    static std::optional<NavigationToken> fromCbor(const QCborValue& value);
};

struct TitlebarConfiguration {
    std::optional<QString> title;
    std::optional<QString> subtitle;
    std::optional<QStringList> imageSymbols;
    std::optional<QStringList> imageLabels;

    bool operator==(const TitlebarConfiguration&) const = default;

    QCborValue toCbor() const;
    static std::optional<TitlebarConfiguration> fromCbor(const QCborValue& value);
};

} // namespace lodrin::extensions
