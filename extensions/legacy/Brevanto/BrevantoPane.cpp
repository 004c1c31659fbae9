// The maker's link-conditions pane: slows down and degrades this computer's network traffic on purpose,
// so developers can see how their programs behave on poor connections. The pane keeps the chosen
// profile and the values of the custom profile; the shaping itself is done by the system's network
// service, which reads the same domain.
#include "PaneSettings.h"

#include "lodrin/sdk/prefpane/PrefPane.h"

#include <QComboBox>
#include <QSpinBox>

#include <memory>

namespace {

using legacypanes::localized;

class BrevantoPane : public legacypanes::SettingsPagePane {
public:
    void revealElementForKey(const QString& key) override
    {
        if (QWidget* control = mainView()->findChild<QWidget*>(key)) control->setFocus();
    }

protected:
    std::unique_ptr<legacypanes::SettingsPage> makePage() override
    {
        auto page = std::make_unique<legacypanes::SettingsPage>(QString("com.kelvane.Brevanto"), QString("Brevanto"),
            localized("Makes this computer's network connections slower and less reliable on purpose, to "
                      "try programs under poor conditions. Turn it off when you are done."));
        page->addToggle("Enabled", localized("Degrade network connections"), false);
        auto* profile = page->addChoice("Profile", localized("Profile:"),
            {
                { "slow-mobile", localized("Slow mobile") },
                { "busy-mobile", localized("Busy mobile") },
                { "home-broadband", localized("Home broadband") },
                { "lossy-link", localized("Lossy link") },
                { "custom", localized("Custom") },
            },
            "home-broadband");
        auto* down = page->addNumber("DownlinkKbps", localized("Downlink:"), 1, 1000000, 20000, " kbit/s");
        auto* up = page->addNumber("UplinkKbps", localized("Uplink:"), 1, 1000000, 5000, " kbit/s");
        auto* delay = page->addNumber("DelayMs", localized("Added delay:"), 0, 10000, 40, " ms");
        auto* loss = page->addNumber("PacketLossPercent", localized("Packets dropped:"), 0, 100, 0, " %");
        // The numbers are the profile's own except for the custom profile, which the user edits.
        page->onRefresh([profile, down, up, delay, loss] {
            const bool custom = profile->currentData().toString() == "custom";
            for (QSpinBox* spin : { down, up, delay, loss }) {
                spin->setEnabled(custom);
            }
        });
        return page;
    }
};

} // namespace

LD_PREFPANE_EXPORT(BrevantoPane)
