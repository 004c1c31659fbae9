// A pane of another maker: quiet hours, a daily time span during which notifications stay silent.
#include "PaneSettings.h"

#include "lodrin/sdk/prefpane/PrefPane.h"

#include <QTimeEdit>

#include <memory>

namespace {

using legacypanes::localized;

// Builds a form of two switches and two times, each bound to a key of the pane's preference
// domain; the base class loads, refreshes and shows it.
class QuietHoursPane : public legacypanes::SettingsPagePane {
protected:
    std::unique_ptr<legacypanes::SettingsPage> makePage() override
    {
        auto page
            = std::make_unique<legacypanes::SettingsPage>(QString("org.example.QuietHours"), localized("Quiet Hours"),
                localized("Notifications arrive without sound or banner during the hours you choose."));
        auto* enabled = page->addToggle("Enabled", localized("Keep notifications quiet every day"), false);
        // Minutes after midnight: 22 * 60 = 1320 shows as 22:00 and 420 below as 07:00, so the
        // default span crosses midnight.
        auto* from = page->addTime("FromMinutes", localized("From:"), 22 * 60);
        auto* until = page->addTime("UntilMinutes", localized("Until:"), 7 * 60);
        auto* calls
            = page->addToggle("AllowRepeatedCalls", localized("Let a second call within three minutes through"), true);
        // Also runs after each write, so flipping the switch enables or greys out the rest at
        // once.
        page->onRefresh([enabled, from, until, calls] {
            // The element type is spelled out because the pointers' types differ and none could be
            // deduced.
            for (QWidget* w : std::initializer_list<QWidget*> { from, until, calls }) {
                w->setEnabled(enabled->isChecked());
            }
        });
        return page;
    }
};

} // namespace

LD_PREFPANE_EXPORT(QuietHoursPane)
