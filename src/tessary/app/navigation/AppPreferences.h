#pragma once
// The application's own preference domain and the values of it that the window and its menus read.
//
// Main thread.
#include <QString>

namespace tessary {

inline const QString appPreferenceDomain = QStringLiteral("com.kelvane.pravell");
// Whether the bug-report button is offered on internal builds; default true.
inline const QString enableTTKKey = QStringLiteral("enableTTK");

bool enableTTK();
void setEnableTTK(bool enabled);

// Whether this build shows the internal user interface of the application (its bug-report switch and
// button).
bool hasInternalUI();

} // namespace tessary
