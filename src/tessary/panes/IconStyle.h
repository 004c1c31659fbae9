#pragma once
// The sizes at which a pane's icon is drawn. The order of the cases is fixed: the legacy pane bundle
// looks its square sizes up by a case's position.
namespace tessary {

enum class IconStyle {
    sidebarAdaptive,
    sidebarLarge,
    sidebarMedium,
    sidebarSmall,
    alert,
    formLarge,
    formMedium,
    formSmall,
};

} // namespace tessary
