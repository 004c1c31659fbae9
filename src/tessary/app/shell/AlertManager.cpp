/*
 * Keeps the title, message and flag of the application alert, writing them through a helper that
 * skips equal values; both show() forms set the texts before the flag, so whoever reacts to the
 * flag finds the new texts.
 */
#include "AlertManager.h"

#include "tessary/panes/Localization.h"

namespace tessary {

namespace {

template <class T> void assign(lodrin::reactive::Published<T>& field, const T& value)
{
    if (field.get() != value) field = value;
}

} // namespace

AlertManager& AlertManager::shared()
{
    static auto* instance = new AlertManager;
    return *instance;
}

void AlertManager::setPresented(bool presented)
{
    assign(m_isPresented, presented);
}

void AlertManager::setTitle(const QString& title)
{
    assign(m_title, title);
}

void AlertManager::setDescription(const std::optional<QString>& description)
{
    assign(m_description, description);
}

void AlertManager::show(
    const QString& title, const std::optional<QString>& description, const SettingsBundleRef& bundle)
{
    setTitle(title);
    // An explicit description wins even when a bundle is given; the last branch clears the message
    // left by an earlier alert.
    if (description)
        setDescription(description);
    else if (bundle)
        setDescription(localizedString(QStringLiteral("CouldNotLoad "), { bundle->iconLabel().get() }));
    else
        setDescription(std::nullopt);
    setPresented(true);
}

void AlertManager::show(const std::optional<QString>& errorDescription)
{
    setTitle(localizedString(QStringLiteral("Preferences Error")));
    setDescription(errorDescription);
    setPresented(true);
}

} // namespace tessary
