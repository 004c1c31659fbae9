// A pane of another maker: quiet hours, a daily time span during which notifications stay silent.
#include "PaneSettings.h"

#include "lodrin/sdk/prefpane/PrefPane.h"

#include <QTimeEdit>

#include <memory>

namespace {

class QuietHoursPane : public legacypanes::SettingsPagePane {
protected:
    std::unique_ptr<legacypanes::SettingsPage> makePage() override
    {
        auto page
            = std::make_unique<legacypanes::SettingsPage>(QString("org.example.QuietHours"), QString("Quiet Hours"),
                QString("Notifications arrive without sound or banner during the hours you choose."));
        auto* enabled = page->addToggle("Enabled", "Keep notifications quiet every day", false);
        auto* from = page->addTime("FromMinutes", "From:", 22 * 60);
        auto* until = page->addTime("UntilMinutes", "Until:", 7 * 60);
        auto* calls = page->addToggle("AllowRepeatedCalls", "Let a second call within three minutes through", true);
        page->onRefresh([enabled, from, until, calls] {
            for (QWidget* w : std::initializer_list<QWidget*> { from, until, calls }) {
                w->setEnabled(enabled->isChecked());
            }
        });
        return page;
    }
};

} // namespace

LD_PREFPANE_EXPORT(QuietHoursPane)
