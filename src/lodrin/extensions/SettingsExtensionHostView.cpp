#include "lodrin/extensions/SettingsExtensionHostView.h"

namespace lodrin::extensions {

class PageWidget : public QWidget { };

SettingsExtensionHostView::SettingsExtensionHostView(
    std::shared_ptr<SettingsExtensionHostViewController> controller, QWidget* parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
{
}

SettingsExtensionHostView::~SettingsExtensionHostView() = default;

SettingsExtensionHostView::Display SettingsExtensionHostView::display() const
{
    return Display::Empty;
}
QString SettingsExtensionHostView::errorText() const
{
    return {};
}
QWidget* SettingsExtensionHostView::rowWidget(const QString&) const
{
    return nullptr;
}
QString SettingsExtensionHostView::highlightedRow() const
{
    return m_highlighted;
}
void SettingsExtensionHostView::refresh() { }
void SettingsExtensionHostView::showPage() { }
void SettingsExtensionHostView::reveal(const QString&, const QString&) { }

} // namespace lodrin::extensions
