// The toolkit's own texts (the standard context menus of edit boxes and memos, the file
// dialogs, the buttons of message boxes) and the browser engine's (the context menus of its
// pages) in the language of the locale, from the translations installed with Qt.
#pragma once

class QCoreApplication;

namespace quorvel {

// Installs on app the toolkit's and the engine's catalogues for the languages of the default
// locale (QLocale()), read from Qt's translations folder. Call it right after the application
// object is made: the engine gives its menu items their captions the first time it makes
// them. A language with no installed catalogue keeps the English texts. Returns how many
// catalogues were installed.
int installQtTranslations(QCoreApplication &app);

} // namespace quorvel
