#ifndef NOLU_TRANSLATIONS_H
#define NOLU_TRANSLATIONS_H

#include <QLocale>

class QCoreApplication;

// Installs the program's texts in the first of the locale's languages that
// has a translation, and Qt's own (standard buttons) where the system has
// them. English, the source language, needs nothing and is the fallback.
// Returns whether a translation of the program was installed.
bool installTranslations(QCoreApplication &application, const QLocale &locale = QLocale::system());

#endif // NOLU_TRANSLATIONS_H
