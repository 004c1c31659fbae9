#pragma once
// Where the on-device diagnostics live and whether the user and the administrator let them be
// recorded.
//
// Records stay on this machine, in the user's state folder: "$XDG_STATE_HOME/lodrin/diagnostics", or
// "<home>/.local/state/lodrin/diagnostics" when XDG_STATE_HOME is unset, not absolute, or a home of its
// own is given with LODRIN_HOME (so a test home never writes into the real user's state). Nothing is
// ever sent over a network.
//
// Preferences of the domain "org.lodrin.diagnostics":
//   "RecordingEnabled"             Boolean, default true: analytics events and event-stream records
//                                  are written at all.
//   "IncludeThirdPartyIdentifiers" Boolean, default false: events may name panes of other makers;
//                                  otherwise those are written as a fixed token.
// A value false in the managed layer turns the setting off whatever the user chose; a managed true
// never overrides a user's false. Values are read afresh (with a synchronize) at each call.
//
// Thread-safe; reads files, so keep it off the main thread where that matters.
#include <QString>

namespace lodrin::diagnostics {

QString preferencesDomain(); // "org.lodrin.diagnostics"

// The real path of the diagnostics folder (not created here).
QString diagnosticsFolder();

bool isRecordingEnabled();
bool includesThirdPartyIdentifiers();

} // namespace lodrin::diagnostics
