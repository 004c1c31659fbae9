#pragma once
// PPLegacyBundle: the kind of SettingsBundle that stands for a legacy preference pane, a plug-in
// bundle found by the preference-pane loader. It answers the base queries from the loader's bundle,
// checks before loading that the plug-in's library can be loaded at all (canLoad), has the loader
// make the pane object, wraps it in a LegacyPreferencePane, runs the select handshake, and makes the
// detail view that shows the pane's main view.
//
// Instantiation ends in exactly one of two ways: the caller's completion (the pane is ready; called
// on the thread of the pane's answer) or, on every failure, PaneCenterServices::
// bundleDidFailToInstantiate() on the main queue. Failures are logged, and the ones a user must
// know about raise the application alert.
#include "IconStyle.h"
#include "PPBundle.h"

#include <QIcon>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class LDPreferencePane;

namespace lodrin::prefpanes {
class LDPrefPaneBundle;
}

namespace tessary {

class LegacyPreferencePaneView;

// The desktop-search domain of the title entries of every legacy pane.
inline constexpr char kLegacyPaneSearchDomain[] = "com.kelvane.tessary.legacyPane";

class PPLegacyBundle : public SettingsBundle {
    struct Token { };

public:
    // None when the loader's bundle has no identifier or no path.
    static std::shared_ptr<PPLegacyBundle> create(std::shared_ptr<lodrin::prefpanes::LDPrefPaneBundle> ppBundle);
    PPLegacyBundle(Token, std::shared_ptr<lodrin::prefpanes::LDPrefPaneBundle> ppBundle, const QString& identifier);
    ~PPLegacyBundle() override;

    // The plug-in as the loader knows it.
    const std::shared_ptr<lodrin::prefpanes::LDPrefPaneBundle> ppBundle;
    // The pane object the loader made; set by the first instantiation and kept.
    LDPreferencePane* ppObject() const { return m_ppObject; }

    // "LDPrefPaneMinimumWidth" of the plug-in's manifest when it is a number.
    std::optional<double> minimumWidth() const override;
    // The icon at the size of a style: the loader's icon as it is for sidebarAdaptive, else a copy
    // scaled to a square (32, 24, 16, 64, 32, 24, 16 points from sidebarLarge on). None without icon.
    std::optional<QIcon> sizedIcon(IconStyle style) const override;
    // A value of the plug-in's manifest; none without a manifest or the key.
    std::optional<QVariant> infoValue(const QString& key) const;

    bool hasRemoteView() const override;
    QIcon icon() const override;
    bool canLoad() const override;
    bool isSignedByKelvane() const override;
    bool allowsXKelvanePravellURLScheme() const override;
    std::optional<QStringList> urlSchemes() const override;
    bool usesLegacyWidth() const override { return true; }
    bool isLegacyPane() const override { return true; }
    std::optional<QString> legacyBundlePath() const override;
    // Its label, unique identifier "<id>*title", in the legacy panes' domain.
    std::optional<PaneSearchEntry> titleSearchEntry() const override;

    // A legacy pane takes no open arguments; they are ignored.
    void instantiate(const OpenBundleArgumentsRef& arguments, std::function<void()> completion) override;
    void select(std::function<void()> completion) override;
    void didUnselect() override;
    // The detail view (a LegacyPreferencePaneView), made on first use and kept until didUnselect();
    // null until the pane object exists. Its parent, once embedded, owns it.
    QWidget* legacyContentView() override;

    QString description() const;

    struct Outcome;

private:
    void select(const std::shared_ptr<Outcome>& outcome);
    void loaderDidInstantiate(const std::shared_ptr<Outcome>& outcome);
    void releasePaneView();

    LDPreferencePane* m_ppObject = nullptr;
    QPointer<LegacyPreferencePaneView> _paneView;
};

} // namespace tessary
