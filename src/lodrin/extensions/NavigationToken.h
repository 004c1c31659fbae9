#pragma once
// Navigation inside a hosted extension: opaque paths, the token an extension reports for its current
// page, and its title-bar configuration.
#include <QByteArray>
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

// The page an extension shows, as it reports it whenever its navigation stack changes.
struct NavigationToken {
    std::optional<QString> title;
    bool hasPushedContent = false;
    std::optional<SettingsNavigationPath> navigationPath;
    // The page's icon, for the application's history: a text naming it (a content type, "image_asset:"
    // and an image of the extension's bundle, or a "file:" URL inside that bundle) and encoded image
    // data (PNG or SVG). The application decides what it takes of either.
    std::optional<QString> icon;
    std::optional<QByteArray> iconData;

    bool operator==(const NavigationToken&) const = default;

    // The pane's first page: nothing is pushed on it.
    bool isRoot() const { return !hasPushedContent; }
    // Whether both tokens stand for the same place: their paths are equal, or both have none.
    bool hasSamePath(const NavigationToken& other) const { return navigationPath == other.navigationPath; }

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
