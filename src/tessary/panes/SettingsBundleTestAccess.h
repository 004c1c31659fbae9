#pragma once
// SettingsBundleTestAccess: sets the values of a pane that, in the application, only its kind sets
// (its labels and icon, the titles its extension reports, its pane object, its subpane), so that tests
// of the pane model and of its readers can stage a pane in any state. The application never includes
// this header.
#include "PPBundle.h"
#include "PPExtensionBundle.h"

#include <memory>
#include <optional>

namespace tessary {

class SettingsBundleTestAccess {
public:
    static void setObject(SettingsBundle& pane, std::shared_ptr<PreferencePane> object)
    {
        pane.m_object = std::move(object);
    }
    static void setIconLabel(SettingsBundle& pane, const QString& label) { pane.m_iconLabel = label; }
    static void setIconSubLabel(SettingsBundle& pane, const std::optional<QString>& label)
    {
        pane.m_iconSubLabel = label;
    }
    static void setIsIcon(SettingsBundle& pane, const std::optional<QString>& icon) { pane.m_isIcon = icon; }
    static void setNavigationTitle(SettingsBundle& pane, const QString& title) { pane.m_navigationTitle = title; }
    static void setNavigationTitlePrimary(SettingsBundle& pane, const std::optional<QString>& title)
    {
        pane.m_navigationTitlePrimary = title;
    }
    static void setNavigationSubTitle(SettingsBundle& pane, const std::optional<QString>& subtitle)
    {
        pane.m_navigationSubTitle = subtitle;
    }
    static void setNavigationSubtitleAttributed(SettingsBundle& pane, const std::optional<QString>& subtitle)
    {
        pane.m_navigationSubtitleAttributed = subtitle;
    }
    static void setTitlebarConfiguration(
        SettingsBundle& pane, const std::optional<lodrin::extensions::TitlebarConfiguration>& configuration)
    {
        pane.m_titlebarConfiguration = configuration;
    }
    static void setAccessoryView(SettingsBundle& pane, QWidget* view)
    {
        pane.m_accessoryView = QPointer<QWidget>(view);
    }
    static void setSubpaneView(SettingsBundle& pane, QWidget* view) { pane.m_subpaneView = QPointer<QWidget>(view); }
    static void setSubpaneExtensionViewController(
        SettingsBundle& pane, std::shared_ptr<lodrin::extensions::SettingsExtensionHostViewController> controller)
    {
        pane.m_subpaneExtensionViewController = std::move(controller);
    }
    static void setCurrentNavigationToken(
        PPExtensionBundle& pane, const std::optional<lodrin::extensions::NavigationToken>& token)
    {
        pane.m_currentNavigationToken = token;
    }
};

} // namespace tessary
