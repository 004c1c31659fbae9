#!/usr/bin/env python3
"""Writes the application's string tables (en, de) as XML property lists. Edit the table below, then
run this script; the .strings files are generated from it."""
from xml.sax.saxutils import escape
import os

# key: (English, German). Keys that end in a blank take the pane's name as their one argument ("%@").
# A text that agrees with a number is a dictionary of its forms by plural category ("one", "other", ...).
STRINGS = [
    # Alerts
    ("Preferences Error", "Settings Error", "Fehler in den Einstellungen"),
    ("CouldNotLoad ", "The “%@” settings pane could not be loaded.", "Der Einstellungsbereich „%@“ konnte nicht geladen werden."),
    ("CouldNotLoad_ArchMisMatch ", "“%@” can’t be opened because it was built for another kind of computer.",
     "„%@“ kann nicht geöffnet werden, weil er für einen anderen Computertyp erstellt wurde."),
    ("ERR_LOADING_MISSING_TITLE ", "The “%@” settings pane can’t be found. It may have been moved or deleted.",
     "Der Einstellungsbereich „%@“ wurde nicht gefunden. Er wurde möglicherweise bewegt oder gelöscht."),
    ("PREF_PANE_HIDDEN_TITLE ", "“%@” is not available.", "„%@“ ist nicht verfügbar."),
    ("MDMDisabledSettingsPane", "Your administrator has turned off these settings.",
     "Dein Administrator hat diese Einstellungen deaktiviert."),
    ("PREF_PANE_DISABLED_TITLE ", "“%@” is turned off", "„%@“ ist deaktiviert"),
    ("PREF_PANE_DISABLED_NAV_TITLE", "%@ (Turned Off)", "%@ (deaktiviert)"),
    ("OK", "OK", "OK"),
    ("PANE_QUIT_UNEXPECTEDLY ", "“%@” quit unexpectedly.", "„%@“ wurde unerwartet beendet."),
    ("PANE_DID_NOT_RESPOND ", "“%@” did not respond in time.", "„%@“ hat nicht rechtzeitig reagiert."),
    ("PANE_COULD_NOT_START ", "“%@” could not be started.", "„%@“ konnte nicht gestartet werden."),
    ("PANE_COULD_NOT_BE_SHOWN ", "“%@” could not be shown.", "„%@“ konnte nicht angezeigt werden."),
    ("PANE_CHOOSE_TO_REOPEN ", "Choose “%@” in the sidebar to open it again.",
     "Wähle „%@“ in der Seitenleiste, um den Bereich erneut zu öffnen."),
    # Account sign-in
    ("KELVANEID_SIGN_IN ", "Sign in to use “%@”.", "Melde dich an, um „%@“ zu verwenden."),
    ("KELVANEID_SIGN_IN_TITLE ", "Sign in with your account to use “%@”.",
     "Melde dich mit deinem Account an, um „%@“ zu verwenden."),
    ("KELVANEID_SIGN_IN_ACTION", "Sign In…", "Anmelden …"),
    ("CANCEL", "Cancel", "Abbrechen"),
    # Sidebar
    ("BADGE_AX_LABEL", {"one": "%2$@, %1$ld notification", "other": "%2$@, %1$ld notifications"},
     {"one": "%2$@, %1$ld Mitteilung", "other": "%2$@, %1$ld Mitteilungen"}),
    ("SEARCH_ANCHOR_AX_LABEL", "%1$@, in %2$@", "%1$@, in %2$@"),
    ("Remove “%@” Settings Pane", "Remove “%@” Settings Pane", "Einstellungsbereich „%@“ entfernen"),
    ("SEARCH_SUGGESTIONS", "Suggestions", "Vorschläge"),
    ("Sidebar", "Sidebar", "Seitenleiste"),
    ("No Results for “%@”", "No Results for “%@”", "Keine Ergebnisse für „%@“"),
    ("SEARCH_RESULTS_AX_LABEL", {"one": "%ld result", "other": "%ld results"},
     {"one": "%ld Ergebnis", "other": "%ld Ergebnisse"}),
    ("CLEAR_SEARCH_AX_LABEL", "Clear search", "Suche löschen"),
    ("PREF_PANE_TURNED_OFF_ROW", "Turned off by your administrator", "Von deinem Administrator deaktiviert"),
    ("GENERAL", "General", "Allgemein"),
    # Scripting refusals
    ("SET_CURRENT_PANE_ERR_MODAL", "The settings pane can’t be changed while a dialog is open.",
     "Der Einstellungsbereich kann nicht gewechselt werden, solange ein Dialog geöffnet ist."),
    ("REVEAL_PANE_ERR_MODAL", "The settings pane can’t be shown while a dialog is open.",
     "Der Einstellungsbereich kann nicht angezeigt werden, solange ein Dialog geöffnet ist."),
    ("REVEAL_ANCHOR_ERR_MODAL", "That setting can’t be shown while a dialog is open.",
     "Diese Einstellung kann nicht angezeigt werden, solange ein Dialog geöffnet ist."),
    ("SCRIPT_NO_SUCH_PANE", "No settings pane has the identifier “%@”.",
     "Kein Einstellungsbereich hat die Kennung „%@“."),
    ("SCRIPT_PANE_NOT_SELECTABLE ", "“%@” can’t be shown now.", "„%@“ kann jetzt nicht angezeigt werden."),
    ("SCRIPT_NO_PANE_SHOWN", "No settings pane was shown in time.",
     "Es wurde nicht rechtzeitig ein Einstellungsbereich angezeigt."),
    ("SCRIPT_NOTHING_TO_AUTHORIZE ", "There is nothing to authorize in “%@”.",
     "In „%@“ gibt es nichts zu autorisieren."),
    # Menus ("&" marks the letter that opens a menu or chooses an entry with Alt)
    ("&File", "&File", "&Datei"),
    ("&Quit", "&Quit", "&Beenden"),
    ("&View", "&View", "&Ansicht"),
    ("&Help", "&Help", "&Hilfe"),
    ("About Tessary", "About Tessary", "Über Tessary"),
    ("Back", "Back", "Zurück"),
    ("File a report", "File a report", "Bericht senden"),
    ("Forward", "Forward", "Vorwärts"),
    ("Search", "Search", "Suchen"),
    ("Lodrin Help", "Lodrin Help", "Lodrin-Hilfe"),
    ("User Manual", "User Manual", "Benutzerhandbuch"),
    ("Lodrin Support", "Lodrin Support", "Lodrin-Support"),
    ("%@ Specifications", "%@ Specifications", "Technische Daten: %@"),
    ("Hardware Support", "Hardware Support", "Hardware-Support"),
    # Installing legacy panes
    ("Install", "Install", "Installieren"),
    ("Cancel", "Cancel", "Abbrechen"),
    ("Replace", "Replace", "Ersetzen"),
    ("Install for this user only", "Install for this user only", "Nur für diesen Benutzer installieren"),
    ("Install for all users on this computer", "Install for all users on this computer",
     "Für alle Benutzer dieses Computers installieren"),
    ("PrefPane_INSTALL_ASSISTANT_CAPTION", "Do you want to install the “%@” settings pane?",
     "Möchtest du den Einstellungsbereich „%@“ installieren?"),
    ("PrefPane_INSTALL_ASSISTANT_CAPTION_A", "Do you want to install the “%@” settings pane for all users of this computer?",
     "Möchtest du den Einstellungsbereich „%@“ für alle Benutzer dieses Computers installieren?"),
    ("PrefPane_INSTALL_ASSISTANT_EXISTS_TITLE", "This settings pane is already installed. Do you want to replace it?",
     "Dieser Einstellungsbereich ist bereits installiert. Möchtest du ihn ersetzen?"),
    ("PrefPane_INSTALL_ASSISTANT_EXISTS_TITLE_1", "An older version of this settings pane is installed. Do you want to replace it?",
     "Eine ältere Version dieses Einstellungsbereichs ist installiert. Möchtest du sie ersetzen?"),
    ("PrefPane_INSTALL_ASSISTANT_EXISTS_TITLE_2", "A newer version of this settings pane is installed. Do you want to replace it with the older one?",
     "Eine neuere Version dieses Einstellungsbereichs ist installiert. Möchtest du sie durch die ältere ersetzen?"),
    ("PrefPane_INSTALL_ASSISTANT_MIN_VERS_TITLE", "This settings pane needs a newer version of Lodrin.",
     "Dieser Einstellungsbereich benötigt eine neuere Lodrin-Version."),
    ("PrefPane_INSTALL_ASSISTANT_KELVANE_CONFLICT_TITLE ", "“%@” is part of the system and can’t be replaced.",
     "„%@“ gehört zum System und kann nicht ersetzt werden."),
    ("PrefPane_INSTALL_ASSISTANT_KELVANE_CONFLICT_DESC ", "The system’s own copy of “%@” stays in use.",
     "Die Kopie des Systems von „%@“ bleibt in Gebrauch."),
    ("PrefPane_INSTALL_ASSISTANT_MIN_VERS_DESC", "It needs Lodrin %1$@ or later; this computer has Lodrin %2$@.",
     "Er benötigt Lodrin %1$@ oder neuer; dieser Computer hat Lodrin %2$@."),
    ("INSTALL_FOR_ALL_USERS_NOT_AUTHORIZED",
     "Settings panes for all users can only be installed or removed with an administrator’s password.",
     "Einstellungsbereiche für alle Benutzer können nur mit dem Passwort eines Administrators installiert oder entfernt werden."),
    ("ScreenEffect_INSTALL_ASSISTANT_CAPTION", "Do you want to install the “%@” screen effect?",
     "Möchtest du den Bildschirmeffekt „%@“ installieren?"),
    ("ScreenEffect_INSTALL_ASSISTANT_CAPTION_A", "Do you want to install the “%@” screen effect for all users of this computer?",
     "Möchtest du den Bildschirmeffekt „%@“ für alle Benutzer dieses Computers installieren?"),
    ("ScreenEffect_INSTALL_ASSISTANT_EXISTS_TITLE", "This screen effect is already installed. Do you want to replace it?",
     "Dieser Bildschirmeffekt ist bereits installiert. Möchtest du ihn ersetzen?"),
    ("ScreenEffect_INSTALL_ASSISTANT_EXISTS_TITLE_1", "An older version of this screen effect is installed. Do you want to replace it?",
     "Eine ältere Version dieses Bildschirmeffekts ist installiert. Möchtest du sie ersetzen?"),
    ("ScreenEffect_INSTALL_ASSISTANT_EXISTS_TITLE_2", "A newer version of this screen effect is installed. Do you want to replace it with the older one?",
     "Eine neuere Version dieses Bildschirmeffekts ist installiert. Möchtest du sie durch die ältere ersetzen?"),
    ("ScreenEffect_INSTALL_ASSISTANT_MIN_VERS_TITLE", "This screen effect needs a newer version of Lodrin.",
     "Dieser Bildschirmeffekt benötigt eine neuere Lodrin-Version."),
    ("ScreenEffect_INSTALL_ASSISTANT_KELVANE_CONFLICT_TITLE ", "“%@” is part of the system and can’t be replaced.",
     "„%@“ gehört zum System und kann nicht ersetzt werden."),
    ("ScreenEffect_INSTALL_ASSISTANT_KELVANE_CONFLICT_DESC ", "The system’s own copy of “%@” stays in use.",
     "Die Kopie des Systems von „%@“ bleibt in Gebrauch."),
    ("ScreenEffect_INSTALL_ASSISTANT_MIN_VERS_DESC", "It needs Lodrin %1$@ or later; this computer has Lodrin %2$@.",
     "Er benötigt Lodrin %1$@ oder neuer; dieser Computer hat Lodrin %2$@."),
    # Bug-report drafts (internal builds)
    ("File Trekko against Appearance pane or Tessary App?", "File Trekko against Appearance pane or Tessary App?",
     "Trekko für den Bereich „Erscheinungsbild“ oder für die App Tessary erstellen?"),
    ("File Trekko against %@ or Settings Search bar?", "File Trekko against %@ or Settings Search bar?",
     "Trekko für „%@“ oder für die Suche der Einstellungen erstellen?"),
    ("Appearance", "Appearance", "Erscheinungsbild"),
    ("Settings App", "Settings App", "Einstellungen-App"),
    ("Current pane", "Current pane", "Aktueller Bereich"),
    ("Search bar", "Search bar", "Suchfeld"),
    # The platform layer's widgets, which translate their texts with tr(): keyed by the English text as
    # the code writes it, with Qt's placeholders ("%1"). Qt's own texts are looked up the same way (the
    # "Cancel" above is a question's Cancel).
    ("No settings to show.", "No settings to show.", "Keine Einstellungen zum Anzeigen."),
    ("Loading", "Loading", "Wird geladen"),
    ("Loading “%1”…", "Loading “%1”…", "„%1“ wird geladen …"),
    ("Back to %1", "Back to %1", "Zurück zu %1"),
    ("The settings extension did not respond in time.", "The settings extension did not respond in time.",
     "Die Einstellungserweiterung hat nicht rechtzeitig reagiert."),
    ("The settings extension quit unexpectedly.", "The settings extension quit unexpectedly.",
     "Die Einstellungserweiterung wurde unerwartet beendet."),
    ("The settings extension could not be started.", "The settings extension could not be started.",
     "Die Einstellungserweiterung konnte nicht gestartet werden."),
    ("Choose it again to reopen it.", "Choose it again to reopen it.",
     "Wähle den Bereich erneut, um ihn wieder zu öffnen."),
    ("“%1” could not be shown.", "“%1” could not be shown.", "„%1“ konnte nicht angezeigt werden."),
    # Quitting while a pane is busy
    ("QUIT_REFUSED_TITLE ", "Tessary can’t quit while “%@” is still busy.",
     "Tessary kann nicht beendet werden, solange „%@“ noch beschäftigt ist."),
    ("QUIT_REFUSED_PANE", "“%1$@”: %2$@", "„%1$@“: %2$@"),
]


def write(language, index):
    here = os.path.dirname(os.path.abspath(__file__))
    path = os.path.join(here, "app", "Resources", language + ".lproj", "Localizable.strings")
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<!-- Generated by resources/strings.py; edit the table there. -->\n')
        f.write('<plist version="1.0">\n<dict>\n')
        for row in sorted(STRINGS, key=lambda r: r[0]):
            f.write("\t<key>%s</key>\n" % escape(row[0]))
            text = row[index]
            if isinstance(text, dict):
                f.write("\t<dict>\n")
                for category, form in text.items():
                    f.write("\t\t<key>%s</key>\n\t\t<string>%s</string>\n" % (escape(category), escape(form)))
                f.write("\t</dict>\n")
            else:
                f.write("\t<string>%s</string>\n" % escape(text))
        f.write("</dict>\n</plist>\n")


if __name__ == "__main__":
    keys = [r[0] for r in STRINGS]
    assert len(keys) == len(set(keys)), "duplicate key"
    write("en", 1)
    write("de", 2)
