// The maker's older network pane. The network settings extension has taken its place; the pane stays
// on the system for files and links that still name it, and the settings application leaves it out of
// its list.
#include "PaneSettings.h"

#include "lodrin/sdk/prefpane/PrefPane.h"

#include <memory>

namespace {

using legacypanes::localized;

class NetworkPane : public legacypanes::SettingsPagePane {
protected:
    std::unique_ptr<legacypanes::SettingsPage> makePage() override
    {
        auto page = std::make_unique<legacypanes::SettingsPage>(
            QString("com.kelvane.preference.network"), localized("Network"), QString());
        page->addToggle("AskToJoinNetworks", localized("Ask to join new networks"), true);
        auto* method = page->addChoice("ConfigureIPv4", localized("Configure IPv4:"),
            {
                { "dhcp", localized("Using DHCP") },
                { "manual", localized("Manually") },
                { "off", localized("Off") },
            },
            "dhcp");
        auto* address = page->addText("IPv4Address", localized("IP address:"), "192.0.2.10");
        page->addText("SearchDomains", localized("Search domains:"), "example.net");
        page->onRefresh([method, address] { address->setEnabled(method->currentData().toString() == "manual"); });
        return page;
    }
};

} // namespace

LD_PREFPANE_EXPORT(NetworkPane)
